#include "service/ui/FrmMain.h"

#include <cstdio>

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "configurator/ui/FormConfig.h"
#include "service/AccessCheck.h"
#include "service/DeviceCredentials.h"
#include "service/firmware/Firmware4620.h"
#include "service/firmware/Firmware87J60.h"
#include "service/ui/NetNastr.h"
#include "service/ui/TestUO.h"
#include "shell/core/NetworkEnvironment.h"
#include "shell/core/ServerCore.h"

namespace lorvex {

namespace {

// The window's own texts.
const char* const kCaption = "Удаленное обслуживание.";
const char* const kSection = "frmMain";
const char* const kNoUser = "Не введен \"Пользователь\"";
const char* const kNoPassword = "Не введен \"Пароль\"";
const char* const kFileFilter = "Intel *.hex/*.crp (*.hex *.crp)";
const char* const kInitialLoadingAddress = "10.0.3.1";
constexpr uint16_t kInitialLoadingPort = 5000;
constexpr uint16_t kOldLoaderPort = 69;
// Between the two chips of "Сразу две микросхемы".
constexpr uint64_t kPauseBetweenChipsMs = 5000;
constexpr int kMaxCredential = 16;

constexpr int kDefaultLeft = 27;
constexpr int kDefaultTop = 104;
constexpr int kDefaultWidth = 625;
constexpr int kDefaultHeight = 419;
const char* const kDefaultFile = "c:\\";

QString U(const char* s) { return QString::fromUtf8(s); }

QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint = nullptr) {
  auto* b = new QPushButton(U(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  if (hint) b->setToolTip(U(hint));
  return b;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption) {
  auto* l = new QLabel(U(caption), parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QLineEdit* CredentialEdit(QWidget* parent, const char* name, bool masked) {
  QLineEdit* e = Edit(parent, name);
  e->setMaxLength(kMaxCredential);
  if (masked) e->setEchoMode(QLineEdit::Password);
  return e;
}

// The host's pump, with the thin progress bar of the wait.
class TWindowPump final : public service::IServicePump {
 public:
  TWindowPump(service::IServicePump& inner, QProgressBar* bar) : inner_(inner), bar_(bar) {}
  uint64_t NowMs() override { return inner_.NowMs(); }
  void PumpOnce() override { inner_.PumpOnce(); }
  void WaitProgress(uint32_t elapsedMs, uint32_t timeoutMs) override {
    bar_->setMaximum(static_cast<int>(timeoutMs));
    bar_->setValue(static_cast<int>(std::min(elapsedMs, timeoutMs)));
  }

 private:
  service::IServicePump& inner_;
  QProgressBar* bar_;
};

// ProgressBar1 as the procedures' step bar.
class TBarProgress final : public service::IProcedureProgress {
 public:
  explicit TBarProgress(QProgressBar* bar) : bar_(bar) {}
  void Progress(int position, int maximum) override {
    bar_->setMaximum(maximum);
    bar_->setValue(position);
  }

 private:
  QProgressBar* bar_;
};

// Pumps for the given time unless the service is aborted meanwhile.
void Pause(service::IServicePump& pump, TServiceState& state, uint64_t ms) {
  const uint64_t end = pump.NowMs() + ms;
  while (pump.NowMs() < end && !state.ServiceAbort.load(std::memory_order_acquire)) pump.PumpOnce();
}

}  // namespace

TfrmMain::TfrmMain(TServerCore& core, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      engineTransport_(core.Engine()),
      transport_(&engineTransport_),
      pump_(&qtPump_) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(U(kCaption));
  BuildUi();
  ReadIni();
  barProgress_ = std::make_unique<TBarProgress>(ProgressBar1);
  MakeExchange();
}

TfrmMain::~TfrmMain() {
  // The engine must not ask a selection that is gone.
  if (testUO_) {
    std::lock_guard<std::mutex> g(core_.Engine().Lock);
    core_.Engine().Intake().SetReplyPermission(nullptr);
  }
}

void TfrmMain::SetExchangeParts(service::IServiceTransport* transport, service::IServicePump* pump) {
  transport_ = transport ? transport : &engineTransport_;
  pump_ = pump ? pump : &qtPump_;
  MakeExchange();
}

// The windows opened from here hold the exchange, so they go with it.
void TfrmMain::MakeExchange() {
  netNastr_.reset();
  testUO_.reset();
  formConfig_.reset();
  windowPump_ = std::make_unique<TWindowPump>(*pump_, ProgressBar2);
  exchange_ = std::make_unique<service::TServiceExchange>(State(), *transport_, *windowPump_, *this);
}

std::string TfrmMain::DataDir() const { return core_.Paths().dataDir; }

TServiceState& TfrmMain::State() { return core_.Engine().Service(); }

void TfrmMain::BuildUi() {
  auto* root = new QVBoxLayout(this);

  auto* top = new QGridLayout;
  Label1 = Label(this, "Label1", " Пультовой  номер прибора");
  edtHost = Edit(this, "edtHost");
  edtHost->setEnabled(false);
  Label2 = Label(this, "Label2", "");
  top->addWidget(Label1, 0, 0);
  top->addWidget(edtHost, 0, 1);
  top->addWidget(Label2, 0, 2);
  Label9 = Label(this, "Label9", " Имя файла обновления для 4620/67k22. ");
  edtLocalFile2 = Edit(this, "edtLocalFile2");
  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
  SpeedButton2->setText(QStringLiteral("..."));
  Label3 = Label(this, "Label3", " Имя файла обновления для 87J60. ");
  edtLocalFile = Edit(this, "edtLocalFile");
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("..."));
  top->addWidget(Label9, 1, 0);
  top->addWidget(edtLocalFile2, 1, 1, 1, 2);
  top->addWidget(SpeedButton2, 1, 3);
  top->addWidget(Label3, 2, 0);
  top->addWidget(edtLocalFile, 2, 1, 1, 2);
  top->addWidget(SpeedButton1, 2, 3);
  root->addLayout(top);

  auto* middle = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  left->addWidget(Memo1, 1);

  // The access panel, the new-credentials panel and the chip choice appear
  // over the message pane's column when asked for.
  PanelOld = new QGroupBox(U(" Введите пароль для доступа "), this);
  PanelOld->setObjectName(QStringLiteral("PanelOld"));
  {
    auto* g = new QGridLayout(PanelOld);
    edtOldUser = CredentialEdit(PanelOld, "edtOldUser", false);
    edtOldPassword = CredentialEdit(PanelOld, "edtOldPassword", true);
    OldOk = Button(PanelOld, "OldOk", "OK");
    OldCancel = Button(PanelOld, "OldCancel", "Отмена");
    g->addWidget(new QLabel(U("Пользователь:"), PanelOld), 0, 0);
    g->addWidget(edtOldUser, 0, 1);
    g->addWidget(new QLabel(U("Пароль:"), PanelOld), 1, 0);
    g->addWidget(edtOldPassword, 1, 1);
    g->addWidget(OldOk, 2, 0);
    g->addWidget(OldCancel, 2, 1);
  }
  PanelNew = new QGroupBox(U(" Введите новый пароль "), this);
  PanelNew->setObjectName(QStringLiteral("PanelNew"));
  {
    auto* g = new QGridLayout(PanelNew);
    edtNewUser = CredentialEdit(PanelNew, "edtNewUser", false);
    edtNewPassword = CredentialEdit(PanelNew, "edtNewPassword", true);
    NewOk = Button(PanelNew, "NewOk", "OK");
    NewCancel = Button(PanelNew, "NewCancel", "Отмена");
    g->addWidget(new QLabel(U("Пользователь:"), PanelNew), 0, 0);
    g->addWidget(edtNewUser, 0, 1);
    g->addWidget(new QLabel(U("Пароль:"), PanelNew), 1, 0);
    g->addWidget(edtNewPassword, 1, 1);
    g->addWidget(NewOk, 2, 0);
    g->addWidget(NewCancel, 2, 1);
  }
  ViborMicr = new QGroupBox(U("Что будем обновлять?"), this);
  ViborMicr->setObjectName(QStringLiteral("ViborMicr"));
  {
    auto* v = new QVBoxLayout(ViborMicr);
    RadioButton2 = new QRadioButton(U("Микросхема 1 (Файл 4620 или 67k22)"), ViborMicr);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    RadioButton2->setChecked(true);
    RadioButton1 = new QRadioButton(U("Микросхема 2 (Файл 87J60)"), ViborMicr);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton3 = new QRadioButton(U("Сразу две микросхемы"), ViborMicr);
    RadioButton3->setObjectName(QStringLiteral("RadioButton3"));
    RadioButton3->setVisible(false);
    // The boot-loader generation is a switch of the build, not the operator's.
    CheckNewZagr = new QCheckBox(U("Новый загрузчик"), ViborMicr);
    CheckNewZagr->setObjectName(QStringLiteral("CheckNewZagr"));
    CheckNewZagr->setChecked(true);
    CheckNewZagr->setVisible(false);
    BitBtn6 = Button(ViborMicr, "BitBtn6", "OK");
    BitBtn8 = Button(ViborMicr, "BitBtn8", "Отмена");
    for (QWidget* w : {static_cast<QWidget*>(RadioButton2), static_cast<QWidget*>(RadioButton1),
                       static_cast<QWidget*>(RadioButton3), static_cast<QWidget*>(CheckNewZagr),
                       static_cast<QWidget*>(BitBtn6), static_cast<QWidget*>(BitBtn8)})
      v->addWidget(w);
  }
  left->addWidget(PanelOld);
  left->addWidget(PanelNew);
  left->addWidget(ViborMicr);
  middle->addLayout(left, 1);

  auto* buttons = new QVBoxLayout;
  btnLoad = Button(this, "btnLoad", "&Обновить", "Обновить прошивку контроллера");
  btnLoad->setProperty("Tag", 0);
  btnPassw = Button(this, "btnPassw", "&Сменить пароль", "Смена пароля для доступа к WEB настройкам ");
  NetNastrButton = Button(this, "NetNastrButton", "&Сетевые настройки");
  ConfigPribor = Button(this, "ConfigPribor", "&Конфиг.прибора", "Настр. ШС. и проч.");
  BitBtn4 = Button(this, "BitBtn4", "&Запрос N-версии");
  Test = Button(this, "Test", "&Тест");
  BitBtn1 = Button(this, "BitBtn1", "Очистить", "Очистить окно сообщений");
  BitBtn9 = Button(this, "BitBtn9", "Прервать");
  CheckBoxOtl = new QCheckBox(U("Загрузки"), this);
  CheckBoxOtl->setObjectName(QStringLiteral("CheckBoxOtl"));
  BitBtn3 = Button(this, "BitBtn3", "Нач.загр.87J60(10.0.3.1:5000)");
  BitBtn7 = Button(this, "BitBtn7", "Нач.загр.4620/67k22",
                   "Аварийная загрузка обновления (В исключительных случаях)");
  BitBtn2 = Button(this, "BitBtn2", "Read_Ident");
  BitBtn5 = Button(this, "BitBtn5", "Write_Ident");
  edit_Ident = Edit(this, "edit_Ident");
  edtWriteIdent = Edit(this, "edtWriteIdent");
  edtWriteIdent->setText(QStringLiteral("00000"));
  edtWriteIdent->setMaxLength(5);
  edtWriteIdent->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtWriteIdent));
  for (QWidget* w : {static_cast<QWidget*>(btnLoad), static_cast<QWidget*>(btnPassw),
                     static_cast<QWidget*>(NetNastrButton), static_cast<QWidget*>(ConfigPribor),
                     static_cast<QWidget*>(BitBtn4), static_cast<QWidget*>(Test),
                     static_cast<QWidget*>(BitBtn1), static_cast<QWidget*>(BitBtn9),
                     static_cast<QWidget*>(CheckBoxOtl), static_cast<QWidget*>(BitBtn3),
                     static_cast<QWidget*>(BitBtn7), static_cast<QWidget*>(BitBtn2),
                     static_cast<QWidget*>(BitBtn5), static_cast<QWidget*>(edit_Ident),
                     static_cast<QWidget*>(edtWriteIdent)})
    buttons->addWidget(w);
  buttons->addStretch(1);
  middle->addLayout(buttons);
  root->addLayout(middle, 1);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  ProgressBar2 = new QProgressBar(this);
  ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
  ProgressBar2->setTextVisible(false);
  ProgressBar2->setMaximumHeight(6);
  root->addWidget(ProgressBar1);
  root->addWidget(ProgressBar2);

  for (QWidget* w : {static_cast<QWidget*>(BitBtn9), static_cast<QWidget*>(BitBtn3),
                     static_cast<QWidget*>(BitBtn7), static_cast<QWidget*>(BitBtn2),
                     static_cast<QWidget*>(BitBtn5), static_cast<QWidget*>(edit_Ident),
                     static_cast<QWidget*>(edtWriteIdent), static_cast<QWidget*>(PanelOld),
                     static_cast<QWidget*>(PanelNew), static_cast<QWidget*>(ViborMicr)})
    w->setVisible(false);
  setFixedWidth(kFixedWidth);

  // Operations: the access panel first, the operation once it is granted.
  connect(btnPassw, &QPushButton::clicked, this, [this] { StartOperation(TPendingOperation::CredentialsChange); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { StartOperation(TPendingOperation::VersionQuery); });
  connect(ConfigPribor, &QPushButton::clicked, this, [this] { StartOperation(TPendingOperation::Configurator); });
  connect(NetNastrButton, &QPushButton::clicked, this, [this] { StartOperation(TPendingOperation::NetworkSettings); });
  connect(Test, &QPushButton::clicked, this, [this] {
    PanelOld->setVisible(true);
    edtOldUser->setFocus();
    Test->setEnabled(false);
    btnLoad->setProperty("Tag", static_cast<int>(TPendingOperation::TestWindow));
  });
  connect(btnLoad, &QPushButton::clicked, this, [this] {
    ViborMicr->setVisible(true);
    EnableOperations(false);
  });
  connect(BitBtn6, &QPushButton::clicked, this, [this] {
    PanelOld->setVisible(true);
    edtOldUser->setFocus();
    btnLoad->setProperty("Tag", static_cast<int>(TPendingOperation::FirmwareUpdate));
    ViborMicr->setVisible(false);
    if (auto cell = State().DeviceUnderService())
      if (auto peer = engineTransport_.RecordedPeer(*cell)) State().SetTarget(*peer);
  });
  connect(OldOk, &QPushButton::clicked, this, [this] { OldOkClick(); });
  connect(edtOldUser, &QLineEdit::returnPressed, this, [this] { edtOldPassword->setFocus(); });
  connect(edtOldPassword, &QLineEdit::returnPressed, this, [this] { OldOkClick(); });
  connect(OldCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(BitBtn8, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(BitBtn9, &QPushButton::clicked, this, [this] {
    State().ServiceAbort.store(true, std::memory_order_release);
    BitBtn9->setVisible(false);
  });
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    Memo1->clear();
    ProgressBar1->setValue(0);
  });

  // The credentials change itself comes with its own procedure.
  connect(edtNewUser, &QLineEdit::returnPressed, this, [this] { edtNewPassword->setFocus(); });
  connect(edtNewPassword, &QLineEdit::returnPressed, NewOk, &QPushButton::click);
  connect(NewOk, &QPushButton::clicked, this, [this] { NewOkClick(); });
  connect(NewCancel, &QPushButton::clicked, this, [this] {
    PanelNew->setVisible(false);
    EnableOperations(true);
    State().ServiceAbort.store(true, std::memory_order_release);
  });

  connect(SpeedButton1, &QToolButton::clicked, this, [this] { ChooseFile(edtLocalFile); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { ChooseFile(edtLocalFile2); });

  connect(CheckBoxOtl, &QCheckBox::toggled, this, [this](bool on) {
    BitBtn3->setVisible(on);
    BitBtn7->setVisible(on);
  });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { EmergencyLoad87J60(); });
  connect(BitBtn7, &QPushButton::clicked, this, [this] { EmergencyUpdate4620(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { ReadIdentClick(); });
  connect(BitBtn5, &QPushButton::clicked, this, [this] { WriteIdentClick(); });
}

void TfrmMain::ReadIni() {
  TSettingsFile& f = core_.SettingsFile();
  setGeometry(f.ReadInt(kSection, "Left", kDefaultLeft), f.ReadInt(kSection, "Top", kDefaultTop),
              f.ReadInt(kSection, "Width", kDefaultWidth),
              f.ReadInt(kSection, "Height", kDefaultHeight));
  edtLocalFile->setText(QString::fromStdString(f.ReadString(kSection, "edtLocalFile", kDefaultFile)));
  edtLocalFile2->setText(
      QString::fromStdString(f.ReadString(kSection, "edtLocalFile2", kDefaultFile)));
}

void TfrmMain::WriteIni() {
  TSettingsFile& f = core_.SettingsFile();
  const QRect g = geometry();
  f.WriteInt(kSection, "Left", g.x());
  f.WriteInt(kSection, "Top", g.y());
  f.WriteInt(kSection, "Width", g.width());
  f.WriteInt(kSection, "Height", g.height());
  f.WriteString(kSection, "edtLocalFile", edtLocalFile->text().toStdString());
  f.WriteString(kSection, "edtLocalFile2", edtLocalFile2->text().toStdString());
}

void TfrmMain::Open() {
  closing_ = false;
  show();
  FormShow();
}

void TfrmMain::FormShow() {
  EnableOperations(true);
  NetNastrButton->setFocus();
  const TEdition& e = core_.Edition();
  if (!e.Manufacturer() || e.Installer()) CheckBoxOtl->setChecked(false);
  CheckBoxOtl->setVisible(e.Manufacturer() && !e.Installer());
  BitBtn3->setVisible(CheckBoxOtl->isVisible() && CheckBoxOtl->isChecked());
  BitBtn7->setVisible(BitBtn3->isVisible());
  edtHost->clear();
  if (auto cell = State().DeviceUnderService())
    if (auto n = engineTransport_.Console(*cell))
      edtHost->setText(QString::asprintf("%d/%d/%d", (*n)[0], (*n)[1], (*n)[2]));
  for (QLineEdit* edit : {edtOldUser, edtOldPassword, edtNewUser, edtNewPassword}) edit->clear();
  PanelOld->setVisible(false);
  PanelNew->setVisible(false);
  ViborMicr->setVisible(false);
  Test->setVisible(core_.Settings().debugMode.load());
  Test->setEnabled(true);
  const int delay = core_.Settings().LinkLimit.load() * 10 + 20;
  Label2->setText(QString::asprintf("Нарушения связи с УО через - %d сек.", delay));
}

void TfrmMain::EnableOperations(bool on) {
  for (QPushButton* b : {btnLoad, btnPassw, NetNastrButton, ConfigPribor, BitBtn4}) b->setEnabled(on);
}

void TfrmMain::StartOperation(TPendingOperation op) {
  PanelOld->setVisible(true);
  edtOldUser->setFocus();
  EnableOperations(false);
  btnLoad->setProperty("Tag", static_cast<int>(op));
}

void TfrmMain::Cancel() {
  PanelOld->setVisible(false);
  EnableOperations(true);
  Test->setEnabled(true);
  State().ServiceAbort.store(true, std::memory_order_release);
  ViborMicr->setVisible(false);
}

void TfrmMain::Message(std::string_view line) {
  Memo1->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}


void TfrmMain::OldOkClick() {
  Memo1->clear();
  if (edtOldUser->text().isEmpty()) {
    Message(kNoUser);
    edtOldUser->setFocus();
    return;
  }
  if (edtOldPassword->text().isEmpty()) {
    Message(kNoPassword);
    edtOldPassword->setFocus();
    return;
  }
  State().ServiceAbort.store(false, std::memory_order_release);
  Memo1->clear();
  ProgressBar1->setValue(0);
  PanelOld->setVisible(false);

  service::TServiceExchange& exchange = *exchange_;
  const std::string user = edtOldUser->text().toStdString();
  const std::string password = edtOldPassword->text().toStdString();
  const bool granted = service::CheckAccess(
      exchange, user, password, core_.Settings().debugMode.load(), [this](int position, int maximum) {
        ProgressBar1->setMaximum(maximum);
        ProgressBar1->setValue(position);
      });
  if (closing_) return;
  if (!granted) {
    EnableOperations(true);
    if (PendingOperation() == static_cast<int>(TPendingOperation::TestWindow)) Test->setEnabled(true);
    return;
  }
  switch (static_cast<TPendingOperation>(PendingOperation())) {
    case TPendingOperation::CredentialsChange:
      PanelNew->setVisible(true);
      edtNewUser->setFocus();
      break;
    case TPendingOperation::FirmwareUpdate:
      RunFirmwareUpdate();
      break;
    case TPendingOperation::VersionQuery:
      exchange.QueryVersions();
      EnableOperations(true);
      break;
    case TPendingOperation::Configurator:
      OpenConfigurator();
      break;
    case TPendingOperation::NetworkSettings:
      OpenNetNastr();
      break;
    case TPendingOperation::TestWindow:
      OpenTestWindow();
      break;
  }
}

void TfrmMain::NewOkClick() {
  const std::string user = edtNewUser->text().toStdString();
  const std::string password = edtNewPassword->text().toStdString();
  // A pair that may not be sent keeps the panel open at the edit to fix.
  if (auto problem = service::CheckNewCredentials(user, password)) {
    Memo1->clear();
    Message(problem->message);
    (problem->focus == service::TCredentialField::User ? edtNewUser : edtNewPassword)->setFocus();
    return;
  }
  Memo1->clear();
  ProgressBar1->setValue(0);
  service::ChangeCredentials(*exchange_, user, password, core_.Settings().debugMode.load(),
                             barProgress_.get());
  if (closing_) return;
  EnableOperations(true);
  PanelNew->setVisible(false);
}

service::firmware::TFirmwareOptions TfrmMain::FirmwareOptions() {
  service::firmware::TFirmwareOptions options;
  options.newBootLoader = CheckNewZagr->isChecked();
  options.manufacturer = core_.Edition().Manufacturer();
  options.progress = [this](std::size_t done, std::size_t total) {
    ProgressBar1->setMaximum(static_cast<int>(total));
    ProgressBar1->setValue(static_cast<int>(done));
  };
  return options;
}

void TfrmMain::RunFirmwareUpdate() {
  const service::firmware::TFirmwareOptions options = FirmwareOptions();
  const std::string file87 = edtLocalFile->text().toStdString();
  const std::string file4620 = edtLocalFile2->text().toStdString();
  BitBtn9->setVisible(true);
  if (RadioButton1->isChecked()) {
    service::firmware::Load87J60(*exchange_, file87, options);
  } else if (RadioButton2->isChecked()) {
    service::firmware::Update4620(*exchange_, file4620, options);
  } else if (RadioButton3->isChecked()) {
    service::firmware::Update4620(*exchange_, file4620, options);
    if (!State().ServiceAbort.load(std::memory_order_acquire)) {
      Pause(*windowPump_, State(), kPauseBetweenChipsMs);
      if (!State().ServiceAbort.load(std::memory_order_acquire))
        service::firmware::Load87J60(*exchange_, file87, options);
    }
  }
  if (closing_) return;
  EnableOperations(true);
  BitBtn9->setVisible(false);
}

void TfrmMain::OpenNetNastr() {
  service::EnableWeb(*exchange_);
  if (closing_) return;
  if (State().ServiceAbort.load(std::memory_order_acquire)) {
    EnableOperations(true);
    return;
  }
  if (!netNastr_) {
    netNastr_ = std::make_unique<service::TNetNastr>(*exchange_, core_.SettingsFile(),
                                                     core_.Edition().Manufacturer(), DataDir(),
                                                     barProgress_.get());
    connect(netNastr_.get(), &service::TNetNastr::closed, this, [this] {
      ProgressBar1->setValue(0);
      EnableOperations(true);
    });
  }
  netNastr_->show();
}

void TfrmMain::OpenTestWindow() {
  if (!testUO_) {
    testUO_ = std::make_unique<service::TTestUO>(*exchange_, blockSelection_, core_.SettingsFile());
    connect(testUO_.get(), &service::TTestUO::closed, this, [this] {
      Test->setEnabled(true);
      // The engine stops asking once the window is gone.
      std::lock_guard<std::mutex> g(core_.Engine().Lock);
      core_.Engine().Intake().SetReplyPermission(nullptr);
    });
  }
  service::InstallReplyPermission(core_.Engine(), blockSelection_);
  testUO_->SetConsole(edtHost->text());
  testUO_->show();
  EnableOperations(true);
}

void TfrmMain::OpenConfigurator() {
  if (!formConfig_) {
    formConfig_ = std::make_unique<configurator::TFormConfig>(
        *exchange_, core_.ConfigFrames(), &core_.SettingsFile(), DataDir(),
        core_.Edition().CheckSurgard);
    formConfig_->onClosed = [this] { EnableOperations(true); };
  }
  // Without a device number, or with the configurator already open, there
  // is nothing to open: the buttons come back at once rather than staying
  // dead until the window is shown again.
  if (edtHost->text().isEmpty() || formConfig_->isVisible()) {
    EnableOperations(true);
    return;
  }
  formConfig_->OpenFor(edtHost->text());
}

void TfrmMain::CloseChildren() {
  if (netNastr_ && netNastr_->isVisible()) netNastr_->close();
  if (formConfig_ && formConfig_->isVisible()) formConfig_->close();
  if (testUO_ && testUO_->isVisible()) testUO_->close();
}

void TfrmMain::EmergencyLoad87J60() {
  State().ServiceAbort.store(false, std::memory_order_release);
  const uint16_t port = CheckNewZagr->isChecked() ? kInitialLoadingPort : kOldLoaderPort;
  const TServiceTarget target{kInitialLoadingAddress, port, 0};
  State().SetTarget(target);
  core_.Network().ClearFactoryArp();
  service::firmware::TFirmwareOptions options = FirmwareOptions();
  options.emergencyTarget = target;
  service::firmware::EmergencyLoad87J60(*exchange_, edtLocalFile->text().toStdString(), options);
}

void TfrmMain::EmergencyUpdate4620() {
  State().ServiceAbort.store(false, std::memory_order_release);
  const TServiceTarget target{kInitialLoadingAddress, kInitialLoadingPort, 0};
  State().SetTarget(target);
  btnLoad->setEnabled(false);
  btnLoad->setProperty("Tag", static_cast<int>(TPendingOperation::FirmwareUpdate));
  service::firmware::TFirmwareOptions options = FirmwareOptions();
  options.emergencyTarget = target;
  service::firmware::EmergencyUpdate4620(*exchange_, edtLocalFile2->text().toStdString(), options);
  if (closing_) return;
  btnLoad->setEnabled(true);
}

void TfrmMain::ReadIdentClick() {
  if (auto ident = service::ReadIdent(*exchange_)) edit_Ident->setText(QString::number(*ident));
}

void TfrmMain::WriteIdentClick() {
  const auto ident = service::IdentFromText(edtWriteIdent->text().toStdString());
  if (!ident) {
    Message(service::kTextOutOfRange);
    return;
  }
  service::WriteIdent(*exchange_, *ident);
}

void TfrmMain::ChooseFile(QLineEdit* edit) {
  QFileDialog dialog(this, QString(), edit->text(), U(kFileFilter));
  dialog.setFileMode(QFileDialog::ExistingFile);
  connect(&dialog, &QFileDialog::currentChanged, edit, [edit](const QString& path) {
    edit->setText(path);
  });
  dialog.exec();
  edit->setFocus();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  // Any wait ends at once; the workstation learns that service is over.
  State().ServiceAbort.store(true, std::memory_order_release);
  WriteIni();
  CloseChildren();
  if (!closing_) {
    closing_ = true;
    if (auto cell = State().DeviceUnderService()) engineTransport_.SetServiceNotice(*cell, 2);
    if (onClosed) onClosed();
  }
  QWidget::closeEvent(e);
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (width() != kFixedWidth) resize(kFixedWidth, height());
}

}  // namespace lorvex
