#include "service/ui/NetNastr.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

#include "service/NetSettingsFile.h"
#include "shell/app/MessageBoxes.h"

namespace lorvex::service {

namespace {

const char* const kSection = "NetNastr";
const char* const kCaption = "Сетевые настройки прибора.";
const char* const kMaroon = "color: #800000;";
const char* const kRed = "color: #ff0000;";

const char* const kHelp[] = {
    "1)<Считать>: Прочитать настройки прибора(удаленно).",
    "2)<Разрешить редактирование>: Изменение настроек.",
    "3)<Сохранить>: Запись измененных настроек в прибор (удаленно).",
    "4)<Вкладка \"Сервера\">",
    "  Основные сервера: 1 и 2, альтернативные: 1(3) и 2(4).",
    "  Прибор передает на альтернативные сервера при потере связи с основными.",
    "4.1)<Разрешить 1 сервер>: прибор работает с сервером 1.",
    "4.2)<IP - Cервер 1>: адрес сервера 1.",
    "4.3)<Порт>: порт сервера 1.",
    "4.3)<Разрешить 2 сервер>: прибор работает с сервером 2.",
    "4.4)<IP - Cервер 2>: адрес сервера 2.",
    "4.5)<Порт>: порт сервера 2.",
    "4.6)<Разрешить 1(3) сервер>: альтернативный сервер 1(3).",
    "4.7)<IP - Cервер 1(3)>: адрес сервера 1(3).",
    "4.8)<Порт>: порт сервера 1(3).",
    "4.9)<Разрешить 2(4) сервер>: альтернативный сервер 2(4).",
    "4.10)<IP - Cервер 2(4)>: адрес сервера 2(4).",
    "4.11)<Порт>: порт сервера 2(4).",
    "4.12)<ПЦН - 2>: второй пульт централизованного наблюдения.",
    "4.13)<Пультовый номер>: номер прибора в АРМ (N1/N2/N3).",
    "5)<Вкладка \"Ethernet\">",
    "5.1)<МАС-адрес>: задается при изготовлении прибора.",
    "5.2)<DHCP>: прибор получает адрес от сети, поля адресов не действуют.",
    "5.3)<IP - прибора, Маска, Шлюз, DNS, Порт>: сетевые настройки прибора.",
    "5.4)<WEB и ping>: доступ к WEB-странице прибора и ответ на ping.",
    "  После настройки прибора рекомендуется выключить.",
    "5.5)<Разрешить прогр.прибора(конфиг.)>: удаленная настройка прибора.",
    "  Выключается с клавиатуры прибора. Включается только с клавиатуры прибора.",
    "5)<Вкладка \"GSM\">",
    "6.1)<SIM 1>: работа через SIM карту 1.",
    "6.2)<APN 1 SIM>: точка доступа SIM карты 1.",
    "6.3)<SIM 2>: работа через SIM карту 2.",
    "6.4)<APN 2 SIM>: точка доступа SIM карты 2.",
    "6.5)<Приоритет SIM 1>: после отказа SIM 1 прибор работает через SIM 2",
    "  и каждые 40 минут пытается вернуться на SIM 1.",
    "6.6)<Запрос баланса>: своя строка запроса баланса для SIM карты,",
    "  например *100#.",
    "6.7)<Баланс ежемесячно>: автоматический запрос баланса раз в месяц.",
    "-------------------------------------------------------------",
    "Внимание! Необдуманное изменение настроек",
    "может привести к потере связи с прибором.",
    "-------------------------------------------------------------",
};

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string S(const QLineEdit* e) { return e->text().toStdString(); }

// The lines a procedure writes go to the exchange's message pane.
class TLinesOf final : public IServiceMessages {
 public:
  explicit TLinesOf(TServiceExchange& exchange) : exchange_(exchange) {}
  void Message(std::string_view line) override { exchange_.Message(line); }

 private:
  TServiceExchange& exchange_;
};

}  // namespace

QStringList TNetNastr::HelpLines() {
  QStringList lines;
  for (const char* l : kHelp) lines << QString::fromUtf8(l);
  return lines;
}

TNetNastr::TNetNastr(TServiceExchange& exchange, TSettingsFile& ini, bool manufacturer,
                     std::string dataDir, IProcedureProgress* bar, QWidget* parent)
    : QWidget(parent, Qt::Window),
      exchange_(exchange),
      ini_(ini),
      manufacturer_(manufacturer),
      dataDir_(std::move(dataDir)),
      model_(exchange, bar) {
  setObjectName("NetNastr");
  setWindowTitle(QString::fromUtf8(kCaption));
  Build();
  setGeometry(ini_.ReadInt(kSection, "Left", kDefaultLeft), ini_.ReadInt(kSection, "Top", kDefaultTop),
              ini_.ReadInt(kSection, "Width", kDefaultWidth),
              ini_.ReadInt(kSection, "Height", kDefaultHeight));
  for (std::size_t i = 0; i < oldMac_.size(); ++i)
    oldMac_[i] = static_cast<uint8_t>(ini_.ReadInt(kSection, "OldMacAddr_" + std::to_string(i), 0));
  open_ = true;
  Label22->clear();
  Memo1->setPlainText(HelpLines().join('\n'));
  chooser_ = [this](bool save, const QString& folder, const QString& name) {
    return save ? QFileDialog::getSaveFileName(this, QString(), folder + "/" + name, "*.dat")
                : QFileDialog::getOpenFileName(this, QString(), folder + "/" + name, "*.dat");
  };
}

void TNetNastr::Build() {
  auto* root = new QVBoxLayout(this);
  auto* menu = new QMenuBar(this);
  auto* file = menu->addMenu(QString::fromUtf8("Файл"));
  FileRead = file->addAction(QString::fromUtf8("Считать"));
  FileRead->setObjectName("FileRead");
  FileSave = file->addAction(QString::fromUtf8("Сохранить"));
  FileSave->setObjectName("FileSave");
  root->setMenuBar(menu);

  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(name);
    return b;
  };
  auto box = [this](const char* name, const char* caption) {
    auto* c = new QCheckBox(QString::fromUtf8(caption), this);
    c->setObjectName(name);
    return c;
  };
  auto edit = [this](const char* name, int maxLength = 32767) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
  };
  auto label = [this](const char* name, const char* caption) {
    auto* l = new QLabel(QString::fromUtf8(caption), this);
    l->setObjectName(name);
    return l;
  };

  auto* top = new QHBoxLayout;
  ButtonReadWEB = button("ButtonReadWEB", "Считать");
  ButtonWriteWEB = button("ButtonWriteWEB", "Сохранить");
  SpeedButton2 = button("SpeedButton2", "?");
  CheckBoxEdit = box("CheckBoxEdit", "Разрешить редактирование");
  Label22 = label("Label22", "");
  for (QWidget* w : std::initializer_list<QWidget*>{ButtonReadWEB, ButtonWriteWEB, SpeedButton2,
                                                   CheckBoxEdit, Label22})
    top->addWidget(w);
  root->addLayout(top);
  Label13 = label("Label13", "Внимание! Необдуманное изменение");
  Label14 = label("Label14", "настроек-может привести к потере ");
  Label15 = label("Label15", "связи с прибором.");
  for (QLabel* l : {Label13, Label14, Label15}) {
    l->setStyleSheet(kRed);
    root->addWidget(l);
  }
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  root->addWidget(Memo1);

  panel = new QTabWidget(this);
  panel->setObjectName("panel");
  root->addWidget(panel, 1);

  // "Сервера"
  auto* servers = new QWidget;
  auto* sg = new QGridLayout(servers);
  CheckEnServ1 = box("CheckEnServ1", "Разрешить 1 сервер");
  CheckEnServ2 = box("CheckEnServ2", "Разрешить 2 сервер");
  CheckEnServ3 = box("CheckEnServ3", "Разрешить 1(3) сервер");
  CheckEnServ4 = box("CheckEnServ4", "Разрешить 2(4) сервер");
  Edit8 = edit("Edit8", 15);
  IpServ2 = edit("IpServ2", 15);
  Edit1 = edit("Edit1", 15);
  Edit21 = edit("Edit21", 15);
  Edit9 = edit("Edit9", 5);
  PortServ2 = edit("PortServ2", 5);
  Edit11 = edit("Edit11", 5);
  Edit22 = edit("Edit22", 5);
  const char* ipCaptions[] = {"  IP - Cервер 1: ", " IP - Cервер 2: ", " IP - Cервер 1(3):",
                              " IP - Cервер 2(4):"};
  QCheckBox* enables[] = {CheckEnServ1, CheckEnServ2, CheckEnServ3, CheckEnServ4};
  QLineEdit* ips[] = {Edit8, IpServ2, Edit1, Edit21};
  QLineEdit* ports[] = {Edit9, PortServ2, Edit11, Edit22};
  for (int i = 0; i < 4; ++i) {
    sg->addWidget(enables[i], i, 0);
    sg->addWidget(new QLabel(QString::fromUtf8(ipCaptions[i]), servers), i, 1);
    sg->addWidget(ips[i], i, 2);
    sg->addWidget(ports[i], i, 3);
  }
  PCN_2 = box("PCN_2", "ПЦН - 2");
  sg->addWidget(PCN_2, 4, 0);
  Edit10 = edit("Edit10", 11);
  sg->addWidget(Edit10, 4, 2);
  Reset = button("Reset", "Reset");
  sg->addWidget(Reset, 5, 0);
  sg->addWidget(new QLabel(QString::fromUtf8(" Удаленный пересброс прибора."), servers), 5, 1, 1, 3);
  panel->addTab(servers, QString::fromUtf8("Сервера"));

  // "Ethernet"
  auto* ether = new QWidget;
  auto* eg = new QGridLayout(ether);
  Edit2 = edit("Edit2", 15);
  Edit5 = edit("Edit5", 15);
  Edit4 = edit("Edit4", 15);
  Edit6 = edit("Edit6", 15);
  Edit7 = edit("Edit7", 15);
  Edit3 = edit("Edit3", 5);
  edtHost = edit("edtHost", 17);
  const std::pair<const char*, QLineEdit*> etherRows[] = {
      {" IP - прибора: ", Edit2}, {" Маска подсети: ", Edit5}, {" Шлюз: ", Edit4},
      {" Основная DNS:", Edit6},  {" Дополнит. DNS: ", Edit7}, {" Порт прибора: ", Edit3},
      {" МАС-адрес: ", edtHost}};
  int row = 0;
  for (const auto& [caption, e] : etherRows) {
    eg->addWidget(new QLabel(QString::fromUtf8(caption), ether), row, 0);
    eg->addWidget(e, row++, 1);
  }
  CheckBox1 = box("CheckBox1", "DHCP");
  CheckBox2 = box("CheckBox2", "Разрешить WEB и ping");
  CheckBox3 = box("CheckBox3", "Разрешить прогр.прибора(конфиг.) ");
  CheckBoxWriteMac = box("CheckBoxWriteMac", "Разрешить запись MAC");
  for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBoxWriteMac}) eg->addWidget(c, row++, 0, 1, 2);
  auto* macRow = new QHBoxLayout;
  ButtonReadOldMac = button("ButtonReadOldMac", "Read old MAC");
  ButtonMacPlus = button("ButtonMacPlus", "+1");
  ButtonMacMinus = button("ButtonMacMinus", "-1");
  ButtonMacCurrent = button("ButtonMacCurrent", "Присвоить теущий");
  for (QPushButton* b : {ButtonReadOldMac, ButtonMacPlus, ButtonMacMinus, ButtonMacCurrent}) {
    macRow->addWidget(b);
    b->hide();
  }
  eg->addLayout(macRow, row++, 0, 1, 2);
  panel->addTab(ether, "Ethernet");

  // "GSM"
  auto* gsm = new QWidget;
  auto* gg = new QGridLayout(gsm);
  CheckBox6 = box("CheckBox6", "Разрешить SIM 1");
  CheckBox7 = box("CheckBox7", "APN SIM 1");
  Edit14 = edit("Edit14", 24);
  CheckBoxPriorSIM1 = box("CheckBoxPriorSIM1", "Приоритет SIM 1");
  CheckBox5 = box("CheckBox5", "");
  Label25 = label("Label25", "Свой запрос баланса SIM 1");
  Edit17 = edit("Edit17", 10);
  Label27 = label("Label27", "Запрос баланса SIM 1:");
  CheckEnGsmGprs2 = box("CheckEnGsmGprs2", "Разрешить SIM 2");
  CheckEnIpn2 = box("CheckEnIpn2", "APN SIM 2");
  Ipn2 = edit("Ipn2", 24);
  CheckBox8 = box("CheckBox8", "");
  Label29 = label("Label29", "Свой запрос баланса SIM 2");
  Edit18 = edit("Edit18", 10);
  Label28 = label("Label28", "Запрос баланса SIM 2:");
  CheckBoxBalMon = box("CheckBoxBalMon", "Запрос баланса ежемесячно");
  gg->addWidget(CheckBox6, 0, 0);
  gg->addWidget(CheckBox7, 1, 0);
  gg->addWidget(new QLabel(QString::fromUtf8("APN 1 SIM:"), gsm), 1, 1);
  gg->addWidget(Edit14, 1, 2);
  gg->addWidget(CheckBoxPriorSIM1, 2, 0);
  gg->addWidget(CheckBox5, 3, 0);
  gg->addWidget(Label25, 3, 1);
  gg->addWidget(Label27, 4, 1);
  gg->addWidget(Edit17, 4, 2);
  gg->addWidget(CheckEnGsmGprs2, 5, 0);
  gg->addWidget(CheckEnIpn2, 6, 0);
  gg->addWidget(new QLabel(QString::fromUtf8("APN 2 SIM:"), gsm), 6, 1);
  gg->addWidget(Ipn2, 6, 2);
  gg->addWidget(CheckBox8, 7, 0);
  gg->addWidget(Label29, 7, 1);
  gg->addWidget(Label28, 8, 1);
  gg->addWidget(Edit18, 8, 2);
  gg->addWidget(CheckBoxBalMon, 9, 0, 1, 3);
  panel->addTab(gsm, "GSM");

  // "SMS сервис"
  auto* smsPage = new QWidget;
  auto* mg = new QGridLayout(smsPage);
  CheckSMSzvukPriem = box("CheckSMSzvukPriem", "Звук при приеме SMS");
  CheckSMSTimePriem = box("CheckSMSTimePriem", "Время в SMS");
  CheckSMSOnly = box("CheckSMSOnly", "Разрешить прибору \"Автономную работу\"");
  CheckPrznVzSn = box("CheckPrznVzSn", "Вз./Сн. только после Тр.сообщ.");
  mg->addWidget(CheckSMSzvukPriem, 0, 0, 1, 2);
  mg->addWidget(CheckSMSTimePriem, 0, 2, 1, 2);
  mg->addWidget(CheckSMSOnly, 1, 0, 1, 2);
  mg->addWidget(CheckPrznVzSn, 1, 2, 1, 2);
  mg->addWidget(new QLabel(QString::fromUtf8("Тр."), smsPage), 2, 1);
  mg->addWidget(new QLabel(QString::fromUtf8("Вз/Сн."), smsPage), 2, 2);
  mg->addWidget(new QLabel(QString::fromUtf8("Проч."), smsPage), 2, 3);
  for (int p = 0; p < 3; ++p) {
    const std::string n = std::to_string(p + 1);
    EditSMSN[p] = edit(("EditSMSN_" + n).c_str(), 10);
    CheckSMS_TrPrd[p] = box(("CheckSMS_TrPrd_" + n).c_str(), "");
    CheckSMS_VzSnPrd[p] = box(("CheckSMS_VzSnPrd_" + n).c_str(), "");
    CheckSMS_ProchPrd[p] = box(("CheckSMS_ProchPrd_" + n).c_str(), "");
    auto* phone = new QHBoxLayout;
    phone->addWidget(new QLabel("+7", smsPage));
    phone->addWidget(EditSMSN[p]);
    mg->addLayout(phone, 3 + p, 0);
    mg->addWidget(CheckSMS_TrPrd[p], 3 + p, 1);
    mg->addWidget(CheckSMS_VzSnPrd[p], 3 + p, 2);
    mg->addWidget(CheckSMS_ProchPrd[p], 3 + p, 3);
  }
  Label43 = label("Label43", "");
  Label44 = label("Label44", "");
  mg->addWidget(Label43, 6, 0, 1, 4);
  mg->addWidget(Label44, 7, 0, 1, 4);
  Label21 = label("Label21", " Домен - NTP сервера : ");
  Edit12 = edit("Edit12", 24);
  Label45 = label("Label45", "(точного времени). ");
  Label46 = label("Label46", " Временной регион : ");
  Edit13 = edit("Edit13", 2);
  Label47 = label("Label47", "(Москва-3 рег.) ");
  Label30 = label("Label30", "Сервер по умолчанию ");
  Edit15 = edit("Edit15", 24);
  ButtonSetNtp = button("ButtonSetNtp", "Установить");
  mg->addWidget(Label21, 8, 0);
  mg->addWidget(Edit12, 8, 1, 1, 2);
  mg->addWidget(Label45, 8, 3);
  mg->addWidget(Label46, 9, 0);
  mg->addWidget(Edit13, 9, 1);
  mg->addWidget(Label47, 9, 2);
  mg->addWidget(Label30, 10, 0);
  mg->addWidget(Edit15, 10, 1, 1, 2);
  mg->addWidget(ButtonSetNtp, 10, 3);
  panel->addTab(smsPage, QString::fromUtf8("SMS сервис"));

  // Input filters.
  for (QLineEdit* e : {Edit2, Edit4, Edit5, Edit6, Edit7, Edit8, IpServ2, Edit1, Edit21})
    Filter(e, TEditKind::Address);
  for (QLineEdit* e : {Edit3, Edit9, PortServ2, Edit11, Edit22}) Filter(e, TEditKind::Port);
  Filter(edtHost, TEditKind::Mac);
  Filter(Edit10, TEditKind::Console);
  Filter(Edit14, TEditKind::Apn);
  Filter(Ipn2, TEditKind::Apn);
  Filter(Edit12, TEditKind::NtpServer);
  Filter(Edit15, TEditKind::NtpServer);
  Filter(Edit17, TEditKind::BalanceQuery);
  Filter(Edit18, TEditKind::BalanceQuery);
  Filter(Edit13, TEditKind::Region);
  for (QLineEdit* e : EditSMSN) Filter(e, TEditKind::Phone);

  connect(ButtonReadWEB, &QPushButton::clicked, this, [this] { OnRead(); });
  connect(ButtonWriteWEB, &QPushButton::clicked, this, [this] { OnWrite(); });
  connect(SpeedButton2, &QPushButton::clicked, this, [this] { Memo1->setVisible(!Memo1->isVisible()); });
  connect(CheckBoxEdit, &QCheckBox::toggled, this, [this](bool on) { ApplyEditing(on); });
  connect(Reset, &QPushButton::clicked, this, [this] {
    model_.Restart();
  });
  connect(ButtonSetNtp, &QPushButton::clicked, this, [this] { Edit12->setText(Edit15->text()); });
  connect(FileRead, &QAction::triggered, this, [this] { OnFileRead(); });
  connect(FileSave, &QAction::triggered, this, [this] { OnFileSave(); });
  // The programming permission is switched on only at the device.
  connect(CheckBox3, &QCheckBox::clicked, this, [this](bool checked) {
    if (checked) CheckBox3->setChecked(false);
  });
  for (QCheckBox* c : {CheckBox1, CheckEnServ1, CheckEnServ2, CheckEnServ3, CheckEnServ4, PCN_2, CheckBox6,
                       CheckBox7, CheckEnGsmGprs2, CheckEnIpn2, CheckBox5, CheckBox8, CheckBoxWriteMac})
    connect(c, &QCheckBox::toggled, this, [this] { Refresh(); });
  connect(CheckSMSOnly, &QCheckBox::toggled, this, [this] { ShowNtpControls(); });
  connect(ButtonReadOldMac, &QPushButton::clicked, this, [this] { SetWorkingMac(oldMac_); });
  connect(ButtonMacPlus, &QPushButton::clicked, this, [this] { SetWorkingMac(MacStep(workingMac_, 1)); });
  connect(ButtonMacMinus, &QPushButton::clicked, this, [this] { SetWorkingMac(MacStep(workingMac_, -1)); });
  connect(ButtonMacCurrent, &QPushButton::clicked, this, [this] { SetWorkingMac(model_.LastReadMac()); });
}

void TNetNastr::Filter(QLineEdit* e, TEditKind kind) {
  filters_[e] = kind;
  e->installEventFilter(this);
}

bool TNetNastr::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto it = filters_.find(watched);
    if (it != filters_.end()) {
      auto* key = static_cast<QKeyEvent*>(event);
      char c = 0;
      if (key->key() == Qt::Key_Backspace) {
        c = '\b';
      } else {
        const QString text = key->text();
        // Keys without text (arrows, Delete, Enter) and shortcuts pass.
        if (text.isEmpty() || !text[0].isPrint() || (key->modifiers() & Qt::ControlModifier))
          return QWidget::eventFilter(watched, event);
        const QByteArray bytes = text.toUtf8();
        c = bytes.size() == 1 ? bytes[0] : '\x7f';
      }
      TLinesOf lines(exchange_);
      const std::string current = static_cast<QLineEdit*>(watched)->text().toStdString();
      if (!KeyAccepted(it->second, current, c, &lines)) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TNetNastr::showEvent(QShowEvent* e) {
  open_ = true;
  panel->hide();
  Label22->clear();
  CheckBoxEdit->blockSignals(true);
  CheckBoxEdit->setChecked(false);
  CheckBoxEdit->blockSignals(false);
  editing_ = false;
  ApplyEditing(false);
  CheckBoxWriteMac->setChecked(false);
  CheckBoxWriteMac->setVisible(manufacturer_);
  model_.Reset();
  Edit12->setText(kDefaultNtpServer);
  Edit15->setText(kDefaultNtpServer);
  Memo1->hide();
  for (QLabel* l : {Label13, Label14, Label15}) l->hide();
  ShowNtpControls();
  QWidget::showEvent(e);
}

void TNetNastr::closeEvent(QCloseEvent* e) {
  ini_.WriteInt(kSection, "Left", x());
  ini_.WriteInt(kSection, "Top", y());
  ini_.WriteInt(kSection, "Width", width());
  ini_.WriteInt(kSection, "Height", height());
  if (manufacturer_) {
    oldMac_ = workingMac_;
    for (std::size_t i = 0; i < oldMac_.size(); ++i)
      ini_.WriteInt(kSection, "OldMacAddr_" + std::to_string(i), oldMac_[i]);
  }
  open_ = false;
  CheckBoxWriteMac->setChecked(false);
  CheckBoxWriteMac->hide();
  emit closed();
  QWidget::closeEvent(e);
}

void TNetNastr::ShowStatus(QLabel* label, const TStatusLine& line) {
  label->setText(Q(line.text));
  label->setStyleSheet(line.error ? kRed : kMaroon);
}

void TNetNastr::ShowStatuses() {
  ShowStatus(Label22, model_.MainStatus());
  ShowStatus(Label43, model_.SmsStatus());
  ShowStatus(Label44, model_.SmsStatus2());
}

void TNetNastr::OnRead() {
  const TNetOutcome outcome = model_.Read();
  ShowStatuses();
  if (!model_.PanelShown()) return;
  if (outcome == TNetOutcome::Done) {
    ModelToControls();
    panel->show();
    ApplyEditing(CheckBoxEdit->isChecked());
    CheckBoxEdit->setEnabled(true);
    Edit14->setEnabled(false);
    workingMac_ = model_.LastReadMac();
  }
}

void TNetNastr::OnWrite() {
  ControlsToModel();
  const TNetOutcome outcome = model_.Write(
      CheckBoxWriteMac->isChecked(), [this](std::string_view caption, std::string_view text) {
        return TMessageBoxes::AskYesNo(this, Q(caption), Q(text));
      });
  ShowStatuses();
  if (outcome == TNetOutcome::Done) ButtonReadWEB->setEnabled(true);
}

void TNetNastr::OnFileRead() {
  CheckBoxWriteMac->setChecked(false);
  std::string folder;
  if (std::string e = EnsureNetSettingsFolder(dataDir_, folder); !e.empty()) {
    TMessageBoxes::Inform(this, QString::fromUtf8(kCaption), Q(e));
    return;
  }
  const QString path = chooser_(false, Q(folder), "*.dat");
  if (path.isEmpty()) return;
  TNetImage image;
  if (std::string e = ReadNetSettingsFile(path.toStdString(), image); !e.empty()) {
    exchange_.Message(e);
    TMessageBoxes::Inform(this, QString::fromUtf8(kCaption), Q(e));
    return;
  }
  model_.LoadImage(image);
  ModelToControls();
  panel->show();
}

void TNetNastr::OnFileSave() {
  std::string folder;
  if (std::string e = EnsureNetSettingsFolder(dataDir_, folder); !e.empty()) {
    TMessageBoxes::Inform(this, QString::fromUtf8(kCaption), Q(e));
    return;
  }
  const QString path = chooser_(true, Q(folder), "Untitled.dat");
  if (path.isEmpty()) return;
  ControlsToModel();
  const TNetImage image = model_.ImageForFile();
  if (std::string e = WriteNetSettingsFile(path.toStdString(), image); !e.empty())
    TMessageBoxes::Inform(this, QString::fromUtf8(kCaption), QString::fromUtf8(kTextFileAccessError));
}

void TNetNastr::ApplyEditing(bool on) {
  editing_ = on;
  for (QLabel* l : {Label13, Label14, Label15}) l->setVisible(on);
  Refresh();
  if (!on) CheckBoxEdit->setEnabled(false);
  ButtonReadWEB->setEnabled(!on);
  ButtonWriteWEB->setEnabled(on);
}

void TNetNastr::Refresh() {
  const bool e = editing_;
  for (QWidget* w : std::initializer_list<QWidget*>{
           CheckBoxWriteMac, Edit10, CheckBox1, CheckBox2, CheckBox3, CheckBox6, CheckEnServ1,
           CheckEnServ2, CheckEnServ3, CheckEnServ4, CheckEnGsmGprs2, PCN_2, CheckSMSzvukPriem,
           CheckSMSTimePriem, CheckSMSOnly, CheckPrznVzSn, Edit12, Edit13, Edit15})
    w->setEnabled(e);
  for (int p = 0; p < 3; ++p)
    for (QWidget* w : std::initializer_list<QWidget*>{CheckSMS_TrPrd[p], CheckSMS_VzSnPrd[p],
                                                     CheckSMS_ProchPrd[p], EditSMSN[p]})
      w->setEnabled(e);
  const bool addresses = e && !CheckBox1->isChecked();
  for (QLineEdit* w : {Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) w->setEnabled(addresses);
  edtHost->setEnabled(e && CheckBoxWriteMac->isChecked());
  const bool macService = e && CheckBoxWriteMac->isChecked();
  for (QPushButton* b : {ButtonReadOldMac, ButtonMacPlus, ButtonMacMinus, ButtonMacCurrent})
    b->setVisible(macService && manufacturer_);
  const std::pair<QCheckBox*, std::pair<QLineEdit*, QLineEdit*>> servers[] = {
      {CheckEnServ1, {Edit8, Edit9}},
      {CheckEnServ2, {IpServ2, PortServ2}},
      {CheckEnServ3, {Edit1, Edit11}},
      {CheckEnServ4, {Edit21, Edit22}}};
  for (const auto& [enable, fields] : servers) {
    // "ПЦН - 2" runs the second server's handler, which looks at that box.
    const bool on = e && enable->isChecked();
    fields.first->setEnabled(on);
    fields.second->setEnabled(on);
  }
  const bool sim1 = e && CheckBox6->isChecked();
  const bool sim2 = e && CheckEnGsmGprs2->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox7, CheckBoxPriorSIM1, CheckBox5, Label25})
    w->setEnabled(sim1);
  for (QWidget* w : std::initializer_list<QWidget*>{CheckEnIpn2, CheckBox8, Label29}) w->setEnabled(sim2);
  CheckBoxBalMon->setEnabled(sim1 || sim2);
  Edit14->setEnabled(sim1 && CheckBox7->isChecked());
  Ipn2->setEnabled(sim2 && CheckEnIpn2->isChecked());
  Edit17->setEnabled(sim1 && CheckBox5->isChecked());
  Label27->setEnabled(Edit17->isEnabled());
  Edit18->setEnabled(sim2 && CheckBox8->isChecked());
  Label28->setEnabled(Edit18->isEnabled());
}

void TNetNastr::ShowNtpControls() {
  const bool on = CheckSMSOnly->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{Label21, Label45, Label46, Label47, Edit12, Edit13,
                                                   Edit15, ButtonSetNtp, Label30})
    w->setVisible(on);
}

void TNetNastr::SetWorkingMac(const TMac& mac) {
  workingMac_ = mac;
  model_.Image().SetMac(mac);
  edtHost->setText(Q(MacText(mac)));
}

void TNetNastr::ModelToControls() {
  const TNetFields& f = model_.Fields();
  const std::pair<QLineEdit*, const std::string*> texts[] = {
      {Edit2, &f.deviceIp}, {Edit5, &f.mask},      {Edit4, &f.gateway}, {Edit6, &f.dns1},
      {Edit7, &f.dns2},     {Edit8, &f.server1},   {IpServ2, &f.server2}, {Edit1, &f.server3},
      {Edit21, &f.server4}, {edtHost, &f.mac},     {Edit3, &f.devicePort}, {Edit9, &f.port1},
      {PortServ2, &f.port2}, {Edit11, &f.port3},   {Edit22, &f.port4},  {Edit10, &f.console},
      {Edit14, &f.apn1},    {Ipn2, &f.apn2}};
  for (const auto& [e, t] : texts) e->setText(Q(*t));
  const std::pair<QCheckBox*, bool> boxes[] = {
      {CheckBox1, f.dhcp},          {CheckBox2, f.icmp},           {CheckEnServ1, f.server1On},
      {CheckBox3, f.programming},   {CheckBox6, f.sim1On},         {CheckBox7, f.apn1Given},
      {CheckEnServ2, f.server2On},  {CheckEnGsmGprs2, f.sim2On},   {CheckEnIpn2, f.apn2Given},
      {CheckEnServ3, f.server3On},  {PCN_2, f.secondCentre},       {CheckEnServ4, f.server4On},
      {CheckBoxPriorSIM1, f.prioritySim1}, {CheckBoxBalMon, f.monthlyBalance}};
  for (const auto& [c, on] : boxes) c->setChecked(on);

  const TSmsFields& s = model_.SmsFields();
  CheckSMSzvukPriem->setChecked(s.soundOnReceive);
  CheckSMSTimePriem->setChecked(s.timeInSms);
  CheckSMSOnly->setChecked(s.autonomous);
  CheckPrznVzSn->setChecked(s.armOnlyAfterAlarm);
  for (int p = 0; p < 3; ++p) {
    CheckSMS_TrPrd[p]->setChecked(s.phones[p].alarms);
    CheckSMS_VzSnPrd[p]->setChecked(s.phones[p].armDisarm);
    CheckSMS_ProchPrd[p]->setChecked(s.phones[p].other);
    EditSMSN[p]->setText(Q(s.phones[p].number));
  }
  const TNtpFields& n = model_.NtpFields();
  Edit12->setText(Q(n.server));
  Edit13->setText(Q(n.region));
  CheckBox5->setChecked(n.ownBalance1);
  CheckBox8->setChecked(n.ownBalance2);
  Edit17->setText(Q(n.balance1));
  Edit18->setText(Q(n.balance2));
  ShowNtpControls();
  Refresh();
}

void TNetNastr::ControlsToModel() {
  TNetFields& f = model_.Fields();
  f.deviceIp = S(Edit2);
  f.mask = S(Edit5);
  f.gateway = S(Edit4);
  f.dns1 = S(Edit6);
  f.dns2 = S(Edit7);
  f.server1 = S(Edit8);
  f.server2 = S(IpServ2);
  f.server3 = S(Edit1);
  f.server4 = S(Edit21);
  f.mac = S(edtHost);
  f.devicePort = S(Edit3);
  f.port1 = S(Edit9);
  f.port2 = S(PortServ2);
  f.port3 = S(Edit11);
  f.port4 = S(Edit22);
  f.console = S(Edit10);
  f.apn1 = S(Edit14);
  f.apn2 = S(Ipn2);
  f.dhcp = CheckBox1->isChecked();
  f.icmp = CheckBox2->isChecked();
  f.server1On = CheckEnServ1->isChecked();
  f.programming = CheckBox3->isChecked();
  f.sim1On = CheckBox6->isChecked();
  f.apn1Given = CheckBox7->isChecked();
  f.server2On = CheckEnServ2->isChecked();
  f.sim2On = CheckEnGsmGprs2->isChecked();
  f.apn2Given = CheckEnIpn2->isChecked();
  f.server3On = CheckEnServ3->isChecked();
  f.secondCentre = PCN_2->isChecked();
  f.server4On = CheckEnServ4->isChecked();
  f.prioritySim1 = CheckBoxPriorSIM1->isChecked();
  f.monthlyBalance = CheckBoxBalMon->isChecked();

  TSmsFields& s = model_.SmsFields();
  s.soundOnReceive = CheckSMSzvukPriem->isChecked();
  s.timeInSms = CheckSMSTimePriem->isChecked();
  s.autonomous = CheckSMSOnly->isChecked();
  s.armOnlyAfterAlarm = CheckPrznVzSn->isChecked();
  for (int p = 0; p < 3; ++p) {
    s.phones[p].alarms = CheckSMS_TrPrd[p]->isChecked();
    s.phones[p].armDisarm = CheckSMS_VzSnPrd[p]->isChecked();
    s.phones[p].other = CheckSMS_ProchPrd[p]->isChecked();
    s.phones[p].number = S(EditSMSN[p]);
  }
  TNtpFields& n = model_.NtpFields();
  n.server = S(Edit12);
  n.region = S(Edit13);
  n.ownBalance1 = CheckBox5->isChecked();
  n.ownBalance2 = CheckBox8->isChecked();
  n.balance1 = S(Edit17);
  n.balance2 = S(Edit18);
}

}  // namespace lorvex::service
