// The main window: the tabs, the event pane and the window timers. It owns
// the server core; each tab is a page object of its own (TrafficTab.h,
// ServiceTab.h, ...), built into the tab control here.
#pragma once

#include <QCheckBox>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "engine/ReportQueue.h"
#include "shell/app/ControlHost.h"
#include "shell/app/FormHost.h"
#include "shell/core/ServerCore.h"

namespace lorvex {

class TTrafficTab;
class TServiceTab;
class TDebugTab;
class TRegistrationTab;
class TSettingsTab;
class TSurGardTab;
class THelp_1;

class TForm1 : public QWidget, public IFormHost {
  Q_OBJECT

 public:
  static constexpr int kFixedWidth = 985;

  TForm1(const TEdition& edition, TServerPaths paths, QWidget* parent = nullptr);
  ~TForm1() override;

  // IFormHost
  TServerCore& Core() override { return core_; }
  TSettingsForm1& Model() override { return core_.SettingsFile().EditForm1(); }
  bool WriteIni() override;
  void Okno(const QString& text) override;
  void EventLine(const QString& text) override;
  void StopTraffic() override;
  void RefreshGrid() override;
  QWidget* DialogParent() override { return this; }

  // Takes the queued reports and shows them.
  void DrainReports();
  // One second of the auto-stop timer (traffic view, registration window,
  // the permission to delete one registration).
  void AvtStopTick();

  // Tray commands.
  void TrayShow();  // " Показать"
  void TrayExit();  // " Выход"
  // SIGTERM or SIGINT: the shut-down of closing, without the question (the
  // hidden window of the tray closes too), then the event loop ends.
  void CloseWithoutQuestion();
  QSystemTrayIcon* TrayIcon() { return trayIcon_; }
  // Whether the desktop has a system tray to hide the window into. Without
  // one the window starts shown and minimises to the task bar. Tests put
  // their own answer here; an empty function asks the desktop.
  static void SetTrayAvailable(std::function<bool()> available);
  static bool TrayAvailable();
  // The hide into the tray after start-up is still to come.
  bool HidePending() const { return HideTimer.isActive(); }
  QMenu* TrayMenu() { return trayMenu_; }

  TTrafficTab& Traffic() { return *traffic_; }
  TServiceTab& Service() { return *service_; }
  TDebugTab& Debug() { return *debug_; }
  TRegistrationTab& Registration() { return *registration_; }
  TSettingsTab& SettingsTab() { return *settingsTab_; }
  TSurGardTab& SurGard() { return *surGard_; }

  // Controls, named as the operator's manual names them.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabTrafic = nullptr;
  QWidget* TabObsl = nullptr;
  QWidget* TabOtladka = nullptr;
  QWidget* TabRegistr = nullptr;
  QWidget* TabNastr = nullptr;
  QWidget* TabSurGard = nullptr;
  QLabel* LabelVersion = nullptr;
  QPushButton* ButtonHelp = nullptr;  // "Справка"
  QPushButton* Bags = nullptr;        // the version history, debug mode only
  QPlainTextEdit* Memo1 = nullptr;
  QCheckBox* CheckBoxStop = nullptr;
  QPushButton* ButtonClearMemo = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void BuildUi();
  void BuildTray();
  void OnHideTimer();
  void ConnectPages();
  void FormShow();
  void ApplyEditionToWindow();
  void AppendEventLine(const QString& line);
  // The rules of changing the page of the tab control.
  void PageChanged();

  TServerCore core_;
  TControlHost control_{core_};  // lorvex-ctl's socket
  TTrafficTab* traffic_ = nullptr;
  TServiceTab* service_ = nullptr;
  TDebugTab* debug_ = nullptr;
  TRegistrationTab* registration_ = nullptr;
  TSettingsTab* settingsTab_ = nullptr;
  TSurGardTab* surGard_ = nullptr;
  THelp_1* help_ = nullptr;  // "Справка", made on its first showing
  QWidget* shownPage_ = nullptr;
  bool shown_ = false;
  bool secondInstance_ = false;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  bool reShow_ = false;
  bool stopping_ = false;  // closing on a stop signal: nobody is asked   // set by " Показать": the next showing is no start-up
  int hideTicks_ = 0;
  QTimer HideTimer;       // the standard edition goes to the tray after start-up
  QTimer Timer_I_Giv;
  QTimer AvtStop;
  QTimer TimerWriteFile;
  std::vector<ReportEntry> drained_;
};

}  // namespace lorvex
