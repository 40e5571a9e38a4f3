#include "shell/app/Form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/app/DebugTab.h"
#include "shell/app/Help1.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/RegistrationTab.h"
#include "shell/app/ServiceTab.h"
#include "shell/app/SettingsTab.h"
#include "shell/app/SurGardTab.h"
#include "shell/app/TrafficTab.h"
#include "shell/app/VersionHistory.h"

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
const char* const kCloseQuestion = "Внимание - связь с приборами будет нарушена! Исполнить?";
const char* const kSecondInstanceQuestion =
    "Внимание - Запущен второй экземпляр программы! Закрыть?";
const char* const kTrayHint = "Сервер Лорвекс";
const char* const kTrayShow = " Показать";
const char* const kTrayExit = " Выход";
// Past this number of lines the pane drops its oldest ones, so a server that runs for weeks
// doesn't grow it without bound.
constexpr int kEventPaneLines = 1000;

}  // namespace

TForm1::TForm1(const TEdition& edition, TServerPaths paths, QWidget* parent)
    : QWidget(parent), core_(edition, std::move(paths)) {
  setObjectName("Form1");
  // Must come before BuildUi: the pages reach the core through the host interface while they are
  // being built, and the window takes its position from the core's settings file.
  core_.Create();
  BuildUi();
  // The callback may come from another thread, so it touches no widget. The queued call moves the
  // work to the window's thread.
  core_.Reports().SetOnPending(
      [this] { QMetaObject::invokeMethod(this, &TForm1::DrainReports, Qt::QueuedConnection); });

  BuildTray();
  HideTimer.setInterval(100);
  connect(&HideTimer, &QTimer::timeout, this, [this] { OnHideTimer(); });

  // Set up here but started in FormShow, after core_.Start(). AvtStop and TimerWriteFile below
  // start at once and so may tick before the core has been started.
  Timer_I_Giv.setInterval(1000);
  connect(&Timer_I_Giv, &QTimer::timeout, this, [this] { core_.OnTimerIGiv(); });
  AvtStop.setInterval(1000);
  connect(&AvtStop, &QTimer::timeout, this, [this] { AvtStopTick(); });
  AvtStop.start();  // the engine side keeps its own enabled state
  // Every 10 seconds the core gets its chance to write; the registration page is told only when
  // the call returns true.
  TimerWriteFile.setInterval(10000);
  connect(&TimerWriteFile, &QTimer::timeout, this, [this] {
    if (core_.OnTimerWriteFile()) registration_->OnTableSavedByTimer();
  });
  TimerWriteFile.start();
}

TForm1::~TForm1() {
  core_.Reports().SetOnPending({});
  control_.Stop();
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

  traffic_ = new TTrafficTab(*this, TabTrafic);
  service_ = new TServiceTab(*this, TabObsl);
  debug_ = new TDebugTab(*this, TabOtladka);
  registration_ = new TRegistrationTab(*this, TabRegistr);
  settingsTab_ = new TSettingsTab(*this, TabNastr);
  surGard_ = new TSurGardTab(*this, TabSurGard);

  // Right-hand side: version, event pane.
  auto* right = new QVBoxLayout;
  auto* top = new QHBoxLayout;
  LabelVersion = new QLabel(QString::fromUtf8(kVersion), this);
  LabelVersion->setObjectName("LabelVersion");
  Bags = new QPushButton("Bags", this);
  Bags->setObjectName("Bags");
  Bags->setVisible(false);
  ButtonHelp = new QPushButton(QString::fromUtf8("Справка"), this);
  ButtonHelp->setObjectName("ButtonHelp");
  top->addWidget(LabelVersion);
  top->addStretch();
  top->addWidget(ButtonHelp);
  right->addLayout(top);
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
  paneButtons->addWidget(Bags);
  paneButtons->addWidget(ButtonClearMemo);
  right->addLayout(paneButtons);
  connect(CheckBoxStop, &QCheckBox::toggled, this,
          [this](bool on) { core_.Settings().eventPaneStopped.store(on); });
  connect(ButtonClearMemo, &QPushButton::clicked, Memo1, &QPlainTextEdit::clear);

  // The pages take the larger share: the settings page needs its width for
  // columns at the default height.
  root->addWidget(PageControl1, 7);
  root->addLayout(right, 3);
  PageControl1->setCurrentWidget(TabObsl);
  shownPage_ = PageControl1->currentWidget();
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { PageChanged(); });

  // The SurGard page belongs to the SurGard edition only. A hidden page stays
  // in the tab control's stack, which sizes itself to its largest page: the
  // hidden one must not set the window's minimum.
  if (!core_.Edition().CheckSurgard) {
    PageControl1->setTabVisible(PageControl1->indexOf(TabSurGard), false);
    TabSurGard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  }

  const TSettingsForm1& f = core_.SettingsFile().Form1();
  setGeometry(f.Left, f.Top, kFixedWidth, f.Height > 0 ? f.Height : 375);
  setFixedWidth(kFixedWidth);
  ConnectPages();  // after the right-hand side, whose controls the pages use
}

// Expiry has two effects: the traffic view stops only if "Автом. стоп" is ticked at that moment,
// while the registration page is told in either case.
void TForm1::AvtStopTick() {
  TAvtStopOutcome out = core_.OnAvtStop();
  if (!out.expired) return;
  if (debug_->AutoStop()) StopTraffic();
  registration_->OnAvtStopExpired(out);
}

void TForm1::BuildTray() {
  // A small drawn icon: the program has no picture files of its own.
  QPixmap pix(32, 32);
  pix.fill(QColor(0, 96, 160));
  {
    // The inner block ends the painter before the pixmap is made into an icon; a pixmap should not
    // be copied while a painter is still active on it.
    QPainter p(&pix);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(24);
    p.setFont(font);
    p.drawText(pix.rect(), Qt::AlignCenter, "L");
  }
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("PopupMenuTray");
  QAction* show = trayMenu_->addAction(QString::fromUtf8(kTrayShow));
  show->setObjectName("TrayShow");
  QAction* exit = trayMenu_->addAction(QString::fromUtf8(kTrayExit));
  exit->setObjectName("TrayExit");
  connect(show, &QAction::triggered, this, [this] { TrayShow(); });
  connect(exit, &QAction::triggered, this, [this] { TrayExit(); });
  trayIcon_ = new QSystemTrayIcon(QIcon(pix), this);
  trayIcon_->setObjectName("TrayIcon1");
  trayIcon_->setToolTip(QString::fromUtf8(kTrayHint));
  trayIcon_->setContextMenu(trayMenu_);
  // Other activations, such as a single click, are ignored here; the context menu is opened by the
  // tray icon itself.
  connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) TrayShow();
  });
  trayIcon_->show();
}

namespace {
std::function<bool()>& TrayCheck() {
  static std::function<bool()> check;
  return check;
}
}  // namespace

void TForm1::SetTrayAvailable(std::function<bool()> available) {
  TrayCheck() = std::move(available);
}

bool TForm1::TrayAvailable() {
  const std::function<bool()>& check = TrayCheck();
  return check ? check() : QSystemTrayIcon::isSystemTrayAvailable();
}

// With ticks 100 ms apart the window goes away about 200 ms after FormShow starts the timer.
void TForm1::OnHideTimer() {
  // The first tick only counts; the second hides the window into the tray.
  if (++hideTicks_ < 2) return;
  HideTimer.stop();
  hide();
}

// Events already waiting, such as a minimize, are handled first so that the visibility test sees
// the current state. reShow_ is set before showNormal because showing a hidden window calls
// showEvent from inside it.
void TForm1::TrayShow() {
  QCoreApplication::processEvents();
  if (isVisible() && !isMinimized()) return;
  reShow_ = true;
  showNormal();
  activateWindow();
}

// Goes through closeEvent, so the operator is still asked and may refuse.
void TForm1::TrayExit() {
  QCoreApplication::processEvents();
  close();
}

void TForm1::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Minimizing puts the window into the tray, when there is one: a hidden
  // window without a tray icon could never be shown again.
  if (e->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable())
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
}

void TForm1::ConnectPages() {
  // What one page does to another goes through here.
  // Debug page: debug mode shows "Bags" and starts the event pane again;
  // "Автом. стоп" decides whether "Пуск" starts the auto stop.
  connect(debug_, &TDebugTab::DebugModeChanged, this, [this](bool on) {
    Bags->setVisible(on);
    // If the box was ticked, this fires its toggled handler, which stores false in
    // eventPaneStopped again. The box and the flag cleared by the debug page thus agree.
    CheckBoxStop->setChecked(false);
  });
  // The signal reports later changes only, so the starting state is handed over by a direct call.
  // CheckStop starts ticked, which makes this true.
  traffic_->SetAutoStop(debug_->AutoStop());
  connect(debug_, &TDebugTab::AutoStopChanged, this, [this](bool on) { traffic_->SetAutoStop(on); });
  // "Bags": the version history replaces the event pane's content.
  connect(Bags, &QPushButton::clicked, this,
          [this] { Memo1->setPlainText(VersionHistory().join('\n')); });
  // "Справка": the help window, made when first asked for.
  connect(ButtonHelp, &QPushButton::clicked, this, [this] {
    // One help window serves all later requests; the main window is its parent and destroys it.
    if (!help_) help_ = new THelp_1(core_.SettingsFile(), this);
    help_->show();
    help_->raise();
  });
  // Settings page: Enter in any port field of the SurGard page rebinds the
  // device listeners as in EditPortServ1.
  for (TDigitEdit* field : {surGard_->SurGard_channel_Edit, surGard_->SurGard_line_Edit,
                            surGard_->SurGard_timeout_Edit, surGard_->SurGard_Port_TCP,
                            surGard_->SurGard_COM_BaudRate})
    connect(field, &TDigitEdit::enterPressed, settingsTab_, &TSettingsTab::QuickRebind);
  // Service and registration pages: the permission switches, the grid for the
  // listing and reload, debug mode and " Доп. Функции" for the device menu.
  service_->SetRegistrationPage(registration_);
  registration_->SetServicePage(service_);
  connect(registration_, &TRegistrationTab::deleteOneAllowedChanged, service_,
          &TServiceTab::SetDeleteOneVisible);
  connect(registration_, &TRegistrationTab::substitutionAllowedChanged, service_,
          &TServiceTab::SetSubstitutionVisible);
  connect(debug_, &TDebugTab::DebugModeChanged, registration_, &TRegistrationTab::SetDebugMode);
  connect(settingsTab_, &TSettingsTab::DopFuncChanged, service_, &TServiceTab::SetDopFuncVisible);
  // "Установить фильтр трафика" fills the traffic page's filter.
  connect(service_, &TServiceTab::FilterChosen, this,
          [this](quint16 cell, quint8 n1, quint8 n2, quint8 n3) {
            traffic_->SetFilterFromDevice(cell, n1, n2, n3);
          });
  // "Метрика 1..3": the default route through that interface only.
  connect(debug_, &TDebugTab::MetricRequested, this, [this](int interfaceIndex) {
    // Before the core has started the press does nothing. The index is 0, 1 or 2 from the debug
    // page's loop, so the cast to an unsigned type is harmless.
    if (core_.Started()) core_.Network().GiveDefaultRouteTo(static_cast<std::size_t>(interfaceIndex));
  });
}

// Qt sends this event on every showing, yet the start-up must run once. shown_ guards that, and
// reShow_ marks a return from the tray.
void TForm1::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (reShow_) {
    // Brought back from the tray: the start-up has run already.
    reShow_ = false;
    return;
  }
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TForm1::FormShow() {
  ApplyEditionToWindow();
  // Settings page: the edition's changes, the mirrors taken at start and the
  // controls arranged locked, before the engine starts from them.
  settingsTab_->ApplyEdition();
  debug_->ApplyEdition();
  settingsTab_->FormShow();
  core_.Start();
  control_.Start();
  registration_->ApplyEdition();  // the registration page's edition rules
  // What the binding of the listeners reported, as message boxes once the
  // window is on screen.
  if (!core_.NetMessagesAtStart().empty()) {
    QTimer::singleShot(0, this, [this] {
      for (const std::string& m : core_.NetMessagesAtStart())
        TMessageBoxes::Inform(this, QString::fromUtf8(kProgramCaption), QString::fromStdString(m));
    });
  }
  surGard_->FormShow();
  traffic_->FormShow();
  service_->FormShow();
  Timer_I_Giv.start();
  if (core_.Edition().Standard() && TrayAvailable()) {
    hideTicks_ = 0;
    HideTimer.start();
  }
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
  }
  setWindowTitle(caption);
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (!stopping_) {
    const char* question = secondInstance_ ? kSecondInstanceQuestion : kCloseQuestion;
    if (!TMessageBoxes::AskYesNo(this, QString::fromUtf8(kProgramCaption),
                                 QString::fromUtf8(question))) {
      e->ignore();
      return;
    }
  }
  Timer_I_Giv.stop();
  HideTimer.stop();
  TSettingsForm1& f = Model();
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  f.Left = g.x();
  f.Top = g.y();
  f.Width = kFixedWidth;
  f.Height = g.height();
  if (help_) help_->close();  // writes its position before the settings are saved
  control_.Stop();
  core_.Shutdown();
  DrainReports();
  e->accept();
  if (secondInstance_) QCoreApplication::exit(1);
}

// The explicit quit is needed because closing a window hidden in the tray need not end the event
// loop.
void TForm1::CloseWithoutQuestion() {
  stopping_ = true;
  close();
  QCoreApplication::quit();
}

// The inner resize brings another resize event, in which the width already matches, so the
// correction ends after one round.
void TForm1::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (width() != kFixedWidth) resize(kFixedWidth, height());
}

// By the time the signal arrives the tab control shows the new page, so the old one is known only
// from shownPage_. Going from "Настройки" to "Трафик", left is TabNastr: both Leave calls run,
// then the traffic view is stopped.
void TForm1::PageChanged() {
  QWidget* left = shownPage_;
  shownPage_ = PageControl1->currentWidget();
  if (left == shownPage_) return;
  // Leaving a page with editing on saves and applies, as locking would.
  if (left == TabObsl || left == TabNastr) {
    settingsTab_->Leave();
    surGard_->Leave();
  }
  if (left == TabSurGard) surGard_->Leave();
  // Running() has to be asked before StopTraffic below, which would end the state being tested.
  if (left != TabTrafic && traffic_->Running()) traffic_->ApplyFilterSwitch();
  traffic_->StopTraffic();
  // Editing() is read after the Leave calls, so this depends on the state they leave behind. If
  // the write fails the operator sees a message, but the page change stands.
  if (settingsTab_->Editing()) WriteIni();
}

void TForm1::StopTraffic() { traffic_->StopTraffic(); }

void TForm1::RefreshGrid() { service_->RefreshGrid(); }

// An empty string from the core means success; any other text is the reason for the failure and is
// shown as it is.
bool TForm1::WriteIni() {
  const std::string err = core_.WriteSettings();
  if (err.empty()) return true;
  TMessageBoxes::Inform(this, QString::fromUtf8(kProgramCaption), QString::fromStdString(err));
  return false;
}

void TForm1::Okno(const QString& text) {
  if (!core_.Settings().debugMode.load()) return;
  AppendEventLine(text);
}

void TForm1::EventLine(const QString& text) { AppendEventLine(text); }

// Writes straight to the pane, past the report queue, so the line can appear ahead of reports that
// are queued but not yet drained.
void TForm1::AppendEventLine(const QString& line) {
  Memo1->appendPlainText(line);
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

// One pass takes whatever is queued, so a call posted for a later report may find the queue empty
// and simply returns. drained_ is a member cleared at the end, so no entry is shown twice.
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
        traffic_->AppendLine(QString::fromStdString(e.text));
        traffic = true;
        break;
      case ReportEntry::Kind::DeviceRow:
        service_->ApplyDeviceRow(e.cell, e.row);
        break;
    }
  }
  // Scrolling waits until the whole batch is in, which costs one move per view instead of one per
  // line.
  Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
  if (traffic) {
    QScrollBar* bar = traffic_->MemoTrafic->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
  drained_.clear();
}

}  // namespace lorvex
