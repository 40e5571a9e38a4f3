#include "shell/app/Form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFormLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>

#include "net/AdapterAddresses.h"
#include "shell/app/MessageBoxes.h"

namespace lorvex {

namespace {

// The window's texts.
const char* const kCaption = "Сервер - \"Лорвекс\".";
const char* const kCaptionFactory = " (Версия для Изготовителя)";
const char* const kCaptionInstaller = "(Версия для установщиков. [IPприбора=10.0.3.1][Порт=5000])";
const char* const kCaptionSurGard = " Версия для работы по протоколу SurGard (ЧОП).";
const char* const kVersion = " Версия   4.3.3 от 26.02.2020 ";
const char* const kTabs[] = {"Трафик", "Обслуживание", "Отладка", "Регистрация", "Настройки",
                             "SurGard"};
const char* const kGridTitles[] = {"IP Адрес", "Порт прибора", "Пультовой N", "N стр.", "Выкл."};
constexpr int kGridWidths[] = {151, 114, 101, 73, 42};
const char* const kCloseCaption = "Приложение-\"Сервер-Лорвекс\".";
const char* const kCloseQuestion = "Внимание - связь с приборами будет нарушена! Исполнить?";
const char* const kSecondInstanceQuestion =
    "Внимание - Запущен второй экземпляр программы! Закрыть?";
const char* const kGridHeading = "Зарегистрированные приборы";
const char* const kEditing = "  Вкл. Редактирование";
constexpr int kEventPaneLines = 1000;

// A drop-down list of addresses refilled each time it opens: the loopback
// address first, then the machine's own.
class TAddressList : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override {
    const QString current = currentText();
    clear();
    addItem("127.0.0.1");
    for (const TAdapterAddress& a : ListAdapterAddresses())
      if (a.address != "127.0.0.1") addItem(QString::fromStdString(a.address));
    setCurrentIndex(std::max(0, findText(current)));
    QComboBox::showPopup();
  }
};

// Digits only, at most `digits` of them.
QLineEdit* DigitField(QWidget* parent, const char* name, int digits) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString("\\d{0,%1}").arg(digits)), e));
  e->setMaximumWidth(90);
  return e;
}
constexpr int kDefaultTrafficCap = 200;

}  // namespace

TForm1::TForm1(const TEdition& edition, TServerPaths paths, QWidget* parent)
    : QWidget(parent), core_(edition, std::move(paths)) {
  setObjectName("Form1");
  core_.Create();
  BuildUi();
  core_.Reports().SetOnPending(
      [this] { QMetaObject::invokeMethod(this, &TForm1::DrainReports, Qt::QueuedConnection); });

  Timer_I_Giv.setInterval(1000);
  connect(&Timer_I_Giv, &QTimer::timeout, this, [this] { core_.OnTimerIGiv(); });
  AvtStop.setInterval(1000);
  connect(&AvtStop, &QTimer::timeout, this, [this] {
    TAvtStopOutcome out = core_.OnAvtStop();
    if (!out.expired) return;
    StopTraffic();
  });
  AvtStop.start();  // the engine side keeps its own enabled state
  TimerWriteFile.setInterval(10000);
  connect(&TimerWriteFile, &QTimer::timeout, this, [this] { core_.OnTimerWriteFile(); });
  TimerWriteFile.start();
}

TForm1::~TForm1() {
  core_.Reports().SetOnPending({});
  core_.Shutdown();
}

void TForm1::BuildUi() {
  setWindowTitle(QString::fromUtf8(kCaption));
  auto* root = new QHBoxLayout(this);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  QWidget** pages[] = {&TabTrafic, &TabObsl, &TabOtladka, &TabRegistr, &TabNastr, &TabSurGard};
  const char* pageNames[] = {"TabTrafic", "TabObsl",    "TabOtladka",
                             "TabRegistr", "TabNastr", "TabSurGard"};
  for (int i = 0; i < 6; ++i) {
    *pages[i] = new QWidget(PageControl1);
    (*pages[i])->setObjectName(pageNames[i]);
    PageControl1->addTab(*pages[i], QString::fromUtf8(kTabs[i]));
  }

  // Traffic tab.
  auto* trafic = new QVBoxLayout(TabTrafic);
  auto* traficButtons = new QHBoxLayout;
  SpeedButton1 = new QPushButton(QString::fromUtf8("Пуск"), TabTrafic);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setCheckable(true);
  SpeedButton4 = new QPushButton(QString::fromUtf8("Стоп"), TabTrafic);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->setCheckable(true);
  SpeedButton4->setChecked(true);
  Edit2 = new QLineEdit(TabTrafic);
  Edit2->setObjectName("Edit2");
  Edit2->setMaxLength(5);
  Edit2->setValidator(new QIntValidator(0, 99999, Edit2));
  Edit2->setMaximumWidth(70);
  ButtonClearTrafic = new QPushButton(QString::fromUtf8("Очистить"), TabTrafic);
  ButtonClearTrafic->setObjectName("ButtonClearTrafic");
  traficButtons->addWidget(SpeedButton1);
  traficButtons->addWidget(SpeedButton4);
  traficButtons->addWidget(Edit2);
  traficButtons->addStretch();
  traficButtons->addWidget(ButtonClearTrafic);
  trafic->addLayout(traficButtons);
  MemoTrafic = new QPlainTextEdit(TabTrafic);
  MemoTrafic->setObjectName("MemoTrafic");
  MemoTrafic->setReadOnly(true);
  MemoTrafic->setMaximumBlockCount(kDefaultTrafficCap + 1);
  trafic->addWidget(MemoTrafic);
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { StartTraffic(); });
  connect(SpeedButton4, &QPushButton::clicked, this, [this] { StopTraffic(); });
  connect(Edit2, &QLineEdit::editingFinished, this, [this] { SetTrafficCapFromEdit(); });
  connect(ButtonClearTrafic, &QPushButton::clicked, MemoTrafic, &QPlainTextEdit::clear);

  // Service tab: the device grid.
  auto* obsl = new QVBoxLayout(TabObsl);
  LabelObsl = new QLabel(TabObsl);
  LabelObsl->setObjectName("LabelObsl");
  obsl->addWidget(LabelObsl);
  StringGridIpAdr = new QTableWidget(0, 5, TabObsl);
  StringGridIpAdr->setObjectName("StringGridIpAdr");
  StringGridIpAdr->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridIpAdr->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGridIpAdr->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridIpAdr->verticalHeader()->setVisible(false);
  StringGridIpAdr->verticalHeader()->setDefaultSectionSize(20);
  for (int c = 0; c < 5; ++c) StringGridIpAdr->setColumnWidth(c, kGridWidths[c]);
  obsl->addWidget(StringGridIpAdr);

  // Right-hand side: version, event pane.
  auto* right = new QVBoxLayout;
  LabelVersion = new QLabel(QString::fromUtf8(kVersion), this);
  LabelVersion->setObjectName("LabelVersion");
  right->addWidget(LabelVersion);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setMaximumBlockCount(kEventPaneLines);
  right->addWidget(Memo1);
  auto* paneButtons = new QHBoxLayout;
  CheckBoxStop = new QCheckBox(QString::fromUtf8("Стоп"), this);
  CheckBoxStop->setObjectName("CheckBoxStop");
  ButtonClearMemo = new QPushButton(QString::fromUtf8("Очистить"), this);
  ButtonClearMemo->setObjectName("ButtonClearMemo");
  paneButtons->addWidget(CheckBoxStop);
  paneButtons->addStretch();
  paneButtons->addWidget(ButtonClearMemo);
  right->addLayout(paneButtons);
  connect(CheckBoxStop, &QCheckBox::toggled, this,
          [this](bool on) { core_.Settings().eventPaneStopped.store(on); });
  connect(ButtonClearMemo, &QPushButton::clicked, Memo1, &QPlainTextEdit::clear);

  BuildSurGardTab();

  root->addWidget(PageControl1, 3);
  root->addLayout(right, 2);
  PageControl1->setCurrentWidget(TabObsl);

  const TSettingsForm1& f = core_.SettingsFile().Form1();
  setGeometry(f.Left, f.Top, kFixedWidth, f.Height > 0 ? f.Height : 375);
  setFixedWidth(kFixedWidth);
}

void TForm1::BuildSurGardTab() {
  const TSettingsForm1& f = core_.SettingsFile().Form1();
  auto* page = new QVBoxLayout(TabSurGard);
  CheckBoxEditingSurgard = new QCheckBox(QString::fromUtf8(kEditing), TabSurGard);
  CheckBoxEditingSurgard->setObjectName("CheckBoxEditingSurgard");
  SurGard_LabelBag = new QLabel(TabSurGard);
  SurGard_LabelBag->setObjectName("SurGard_LabelBag");
  SurGard_LabelBag->setStyleSheet("color: red;");
  SurGardEn = new QCheckBox(QString::fromUtf8("Вкл. конвертер SurGard "), TabSurGard);
  SurGardEn->setObjectName("SurGardEn");
  SurGardEn->setChecked(f.SurGardEn);
  SurGardEn->setEnabled(false);  // the edition decides, never the operator
  SurGard_channel_Edit = DigitField(TabSurGard, "SurGard_channel_Edit", 2);
  SurGard_line_Edit = DigitField(TabSurGard, "SurGard_line_Edit", 1);
  SurGard_timeout_Edit = DigitField(TabSurGard, "SurGard_timeout_Edit", 4);
  SurGard_channel_Edit->setText(QString::fromStdString(f.SurGard_channel_Edit));
  SurGard_line_Edit->setText(QString::fromStdString(f.SurGard_line_Edit));
  SurGard_timeout_Edit->setText(QString::fromStdString(f.SurGard_timeout_Edit));
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("Номер приемного канала (\"Кобра\"=99)"), SurGard_channel_Edit);
  fields->addRow(QString::fromUtf8("Номер линии (\"Кобра\"=1)"), SurGard_line_Edit);
  fields->addRow(QString::fromUtf8("Время ожидания квитанции Мс (\"Кобра\"=3000)"),
                 SurGard_timeout_Edit);

  SurGard_Tcp_En = new QRadioButton(QString::fromUtf8("TCP (Кобра)"), TabSurGard);
  SurGard_Tcp_En->setObjectName("SurGard_Tcp_En");
  SurGard_Com_En = new QRadioButton(QString::fromUtf8("Com"), TabSurGard);
  SurGard_Com_En->setObjectName("SurGard_Com_En");
  (f.SurGard_Com_En ? SurGard_Com_En : SurGard_Tcp_En)->setChecked(true);

  GroupSurGardTcp = new QGroupBox(QString::fromUtf8("Параметпы TCP"), TabSurGard);
  GroupSurGardTcp->setObjectName("GroupSurGardTcp");
  auto* tcp = new QFormLayout(GroupSurGardTcp);
  ComboBoxSurGard_IP = new TAddressList(GroupSurGardTcp);
  ComboBoxSurGard_IP->setObjectName("ComboBoxSurGard_IP");
  ComboBoxSurGard_IP->addItem(QString::fromStdString(f.ComboBoxSurGard_IP));
  SurGard_Port_TCP = DigitField(GroupSurGardTcp, "SurGard_Port_TCP", 6);
  SurGard_Port_TCP->setText(QString::fromStdString(f.SurGard_Port_TCP));
  tcp->addRow(QString::fromUtf8("IP адр."), ComboBoxSurGard_IP);
  tcp->addRow(QString::fromUtf8("Порт"), SurGard_Port_TCP);

  GroupSurGardCom = new QGroupBox(QString::fromUtf8("Параметры COM"), TabSurGard);
  GroupSurGardCom->setObjectName("GroupSurGardCom");
  auto* com = new QFormLayout(GroupSurGardCom);
  SurGard_COM_PortName = new QComboBox(GroupSurGardCom);
  SurGard_COM_PortName->setObjectName("SurGard_COM_PortName");
  for (int i = 0; i < kSurGardComPortNameListSize; ++i)
    SurGard_COM_PortName->addItem(QString::fromStdString(SurGardPortNameForIndex(i)));
  SurGard_COM_PortName->setCurrentIndex(ListIndex(f.SurGard_COM_PortName, kSurGardComPortNameListSize));
  SurGard_COM_BaudRate = DigitField(GroupSurGardCom, "SurGard_COM_BaudRate", 6);
  SurGard_COM_BaudRate->setText(QString::fromStdString(f.SurGard_COM_BaudRate));
  com->addRow("PortName", SurGard_COM_PortName);
  com->addRow("BaudRate", SurGard_COM_BaudRate);

  ButtonSaveSurGard = new QPushButton(QString::fromUtf8("Применить"), TabSurGard);
  ButtonSaveSurGard->setObjectName("ButtonSaveSurGard");

  page->addWidget(CheckBoxEditingSurgard);
  page->addWidget(SurGard_LabelBag);
  page->addWidget(SurGardEn);
  page->addLayout(fields);
  auto* modes = new QHBoxLayout;
  modes->addWidget(SurGard_Tcp_En);
  modes->addWidget(SurGard_Com_En);
  modes->addStretch();
  page->addLayout(modes);
  page->addWidget(GroupSurGardTcp);
  page->addWidget(GroupSurGardCom);
  page->addWidget(ButtonSaveSurGard);
  page->addStretch();

  connect(CheckBoxEditingSurgard, &QCheckBox::toggled, this,
          [this](bool on) { SurGardEditingRule(!on); });
  connect(SurGard_Com_En, &QRadioButton::toggled, this, [this](bool) { SurGardEditingRule(false); });
  connect(ButtonSaveSurGard, &QPushButton::clicked, this,
          [this] { CheckBoxEditingSurgard->setChecked(false); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
    // Leaving the tab with editing on applies, as the lock would.
    if (PageControl1->currentWidget() != TabSurGard) CheckBoxEditingSurgard->setChecked(false);
  });
  SurGardEditingRule(false);
}

void TForm1::SurGardEditingRule(bool apply) {
  const bool editing = CheckBoxEditingSurgard->isChecked();
  const bool on = SurGardEn->isChecked();
  const bool serial = SurGard_Com_En->isChecked();
  ButtonSaveSurGard->setEnabled(editing);
  SurGard_Tcp_En->setEnabled(editing);
  SurGard_Com_En->setEnabled(editing);
  const bool fields = editing && on;
  SurGard_channel_Edit->setEnabled(fields);
  SurGard_line_Edit->setEnabled(fields);
  SurGard_timeout_Edit->setEnabled(fields);
  GroupSurGardTcp->setEnabled(fields && !serial);
  GroupSurGardCom->setEnabled(fields && serial);
  if (!apply || !core_.Started()) return;
  TSettingsForm1 f = core_.SettingsFile().Form1();
  f.SurGard_Com_En = serial;
  f.ComboBoxSurGard_IP = ComboBoxSurGard_IP->currentText().toStdString();
  f.SurGard_Port_TCP = SurGard_Port_TCP->text().toStdString();
  f.SurGard_COM_PortName = SurGard_COM_PortName->currentIndex();
  f.SurGard_COM_BaudRate = SurGard_COM_BaudRate->text().toStdString();
  f.SurGard_channel_Edit = SurGard_channel_Edit->text().toStdString();
  f.SurGard_line_Edit = SurGard_line_Edit->text().toStdString();
  f.SurGard_timeout_Edit = SurGard_timeout_Edit->text().toStdString();
  core_.SettingsFile().SetForm1(f);
  ShowSurGardOutcome(core_.SurGardApply());
}

void TForm1::ShowSurGardOutcome(const TSurGardStartOutcome& outcome) {
  SurGard_LabelBag->setText(QString::fromStdString(outcome.labelBag));
  // Fields that did not convert get their defaults back.
  TSettingsForm1 f = core_.SettingsFile().Form1();
  if (outcome.receiverDefaulted) {
    SurGard_channel_Edit->setText("99");
    f.SurGard_channel_Edit = "99";
  }
  if (outcome.lineDefaulted) {
    SurGard_line_Edit->setText("1");
    f.SurGard_line_Edit = "1";
  }
  if (outcome.timeoutDefaulted) {
    SurGard_timeout_Edit->setText("3000");
    f.SurGard_timeout_Edit = "3000";
  }
  core_.SettingsFile().SetForm1(f);
}

void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1::FormShow() {
  Edit2->setText("999");
  ApplyEditionToWindow();
  QStringList titles;
  for (const char* t : kGridTitles) titles << QString::fromUtf8(t);
  StringGridIpAdr->setHorizontalHeaderLabels(titles);
  core_.Start();
  ShowSurGardOutcome(core_.SurGardStartOutcomeAtStart());
  MemoTrafic->setMaximumBlockCount(core_.Settings().TrafficCap.load() + 1);
  RefreshGrid();
  if (core_.Edition().Standard()) LabelObsl->setText(QString::fromUtf8(kGridHeading));
  Timer_I_Giv.start();
  QTimer::singleShot(2000, this, [this] {
    if (!core_.OnTimerProxi()) return;
    secondInstance_ = true;
    close();
  });
}

void TForm1::ApplyEditionToWindow() {
  const TEdition& ed = core_.Edition();
  QString caption = QString::fromUtf8(kCaption);
  if (ed.Manufacturer()) caption += QString::fromUtf8(kCaptionFactory);
  if (ed.Installer()) caption += QString::fromUtf8(kCaptionInstaller);
  if (ed.CheckSurgard) {
    caption += QString::fromUtf8(kCaptionSurGard);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 220, 192));
    setPalette(pal);
    setAutoFillBackground(true);
  } else {
    PageControl1->setTabVisible(PageControl1->indexOf(TabSurGard), false);
  }
  setWindowTitle(caption);
}

void TForm1::closeEvent(QCloseEvent* e) {
  const char* question = secondInstance_ ? kSecondInstanceQuestion : kCloseQuestion;
  if (!TMessageBoxes::AskYesNo(this, QString::fromUtf8(kCloseCaption),
                               QString::fromUtf8(question))) {
    e->ignore();
    return;
  }
  Timer_I_Giv.stop();
  core_.Shutdown();
  DrainReports();
  e->accept();
  if (secondInstance_) QCoreApplication::exit(1);
}

void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (width() != kFixedWidth) resize(kFixedWidth, height());
}

void TForm1::StartTraffic() {
  SpeedButton1->setChecked(true);
  SpeedButton4->setChecked(false);
  core_.Settings().trafficRunning.store(true);
  SetTrafficCapFromEdit();
}

void TForm1::StopTraffic() {
  SpeedButton1->setChecked(false);
  SpeedButton4->setChecked(true);
  core_.Settings().trafficRunning.store(false);
}

void TForm1::SetTrafficCapFromEdit() {
  bool ok = false;
  int cap = Edit2->text().toInt(&ok);
  if (!ok || cap < 0 || cap > 65535) cap = kDefaultTrafficCap;
  Edit2->setText(QString::number(cap));
  core_.Settings().TrafficCap.store(static_cast<uint16_t>(cap));
  MemoTrafic->setMaximumBlockCount(cap + 1);
}

void TForm1::Okno(const QString& text) {
  if (!core_.Settings().debugMode.load()) return;
  AppendEventLine(text);
}

void TForm1::AppendEventLine(const QString& line) {
  Memo1->appendPlainText(line);
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm1::DrainReports() {
  core_.Reports().Drain(drained_);
  if (drained_.empty()) return;
  bool traffic = false;
  for (const ReportEntry& e : drained_) {
    switch (e.kind) {
      case ReportEntry::Kind::Event:
        Memo1->appendPlainText(QString::fromStdString(e.text));
        break;
      case ReportEntry::Kind::Traffic:
        MemoTrafic->appendPlainText(QString::fromStdString(e.text));
        traffic = true;
        break;
      case ReportEntry::Kind::DeviceRow:
        ApplyDeviceRow(e.cell, e.row);
        break;
    }
  }
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
  if (traffic) MemoTrafic->verticalScrollBar()->setValue(MemoTrafic->verticalScrollBar()->maximum());
  drained_.clear();
}

void TForm1::WriteGridRow(int row, const DeviceRow& content) {
  for (int c = 0; c < 5; ++c) {
    QString text = content.inUse ? QString::fromStdString(content.cols[c]) : QString();
    auto* item = StringGridIpAdr->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      StringGridIpAdr->setItem(row, c, item);
    }
    item->setText(text);
  }
}

void TForm1::RefreshGrid() {
  gridRebuildScheduled_ = false;
  std::vector<DeviceRow> rows;
  std::size_t cells = 0;
  {
    std::lock_guard<std::mutex> g(core_.Engine().Lock);
    rows = core_.Engine().Table().Rows();
    cells = core_.Engine().Table().Count();
  }
  // One grid row per cell: the cells in use first, then empty rows.
  StringGridIpAdr->setRowCount(static_cast<int>(cells));
  DeviceRow empty;
  for (std::size_t r = 0; r < cells; ++r) WriteGridRow(static_cast<int>(r), r < rows.size() ? rows[r] : empty);
}

void TForm1::ApplyDeviceRow(uint16_t cell, const DeviceRow& row) {
  const QString index = QString::number(cell);
  auto matches = [&](int r) {
    auto* item = StringGridIpAdr->item(r, 3);
    return item && item->text() == index;
  };
  int found = -1;
  if (cell < StringGridIpAdr->rowCount() && matches(cell)) {
    found = cell;
  } else {
    for (int r = 0; r < StringGridIpAdr->rowCount() && found < 0; ++r)
      if (matches(r)) found = r;
  }
  if (found >= 0 && row.inUse) {
    WriteGridRow(found, row);
    return;
  }
  // The table changed shape: rebuild once the queued reports are shown,
  // outside the report handling.
  if (!gridRebuildScheduled_) {
    gridRebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] { RefreshGrid(); });
  }
}

}  // namespace lorvex
