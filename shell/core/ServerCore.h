// The server without its windows: settings file, engine, listeners, and the
// start-up and shut-down sequences. The main window and the headless host
// both run it and drive its timers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configurator/ConfigExchange.h"
#include "engine/Engine.h"
#include "engine/EngineTimers.h"
#include "engine/Journal.h"
#include "engine/JournalBridge.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "net/WorkstationPort.h"
#include "service/ServiceSession.h"
#include "surgard/SurGardOutput.h"
#include "shell/core/Edition.h"
#include "shell/core/CommandLine.h"
#include "shell/core/NetworkEnvironment.h"
#include "shell/settings/SettingsFile.h"

namespace lorvex {

struct TServerPaths {
  std::string dataDir;      // the executable's directory unless --dir names another
  std::string programName;  // the executable's file name: X gives X.ini, X.ndx
  std::string IniPath() const { return dataDir + "/" + programName + ".ini"; }
  std::string NdxPath() const { return dataDir + "/" + programName + ".ndx"; }
  std::string JournalPath() const { return dataDir + "/" + programName + ".journal"; }
};

// What a timer tick asks the window to show.
struct TAvtStopOutcome {
  bool expired = false;             // the five-minute window has run out
  bool registrationClosed = false;  // untick CheckBox3
};

class TServerCore {
 public:
  TServerCore(const TEdition& edition, TServerPaths paths);
  static constexpr char kCipherRefusedText[] =
      "Ошибка в разделе [Cipher] файла настроек: ключи шифрования не приняты. Сервер не запущен.";
  static constexpr char kPlaceholderKeyText[] =
      "Внимание! В файле настроек нет ключа SystemKey раздела [Cipher]: используется "
      "встроенный ключ, известный всем. Задайте ключ установки.";
  ~TServerCore();

  // FormCreate: read the settings file and compute the derived values.
  void Create();
  // Why the server must not start, or empty: a settings file that exists but
  // cannot be read, or a malformed section "Cipher". The caller tells the
  // operator and ends (the engine is never started, nothing is written).
  const std::string& StartRefusal() const { return startRefusal_; }
  // First showing: table, listeners, workers (the engine side of start-up).
  void Start();
  // Close handler after the question: workers stopped, settings written,
  // table saved unless registration is permanent or the close is a second
  // instance's.
  void Shutdown();
  bool Started() const { return started_; }
  // WriteIni with the registration switch as it stands; the error text, or
  // an empty string.
  std::string WriteSettings();

  // Timers.
  void OnTimerIGiv();
  TAvtStopOutcome OnAvtStop();
  bool OnTimerWriteFile();  // true when the table was saved (untick CheckBox3 unless open)
  // Two seconds after start: true when another copy holds the workstation
  // port; the table is then not saved at the close that follows.
  bool OnTimerProxi();

  // The workstation port ("CNCB0".."CNCB7", its partner published under the
  // workstation's name): opened unless the edition or the converter keeps
  // it closed. The event pane gets the outcome.
  void OpenWorkstationPort();
  void CloseWorkstationPort();

  // The SurGard output: started at start when SurGardEn is on (always in
  // the SurGard edition), with the workstation port closed meanwhile.
  TSurGardStartOutcome SurGardStart();
  void SurGardStop();
  // After the operator changed the SurGard settings (the tab locked again).
  TSurGardStartOutcome SurGardApply();
  const TSurGardStartOutcome& SurGardStartOutcomeAtStart() const { return surGardAtStart_; }
  TSurGardOutput& SurGard() { return *surGard_; }
  bool WorkstationPortOpen() const { return port_.InUse(); }
  TWorkstationPort& WorkstationPort() { return port_; }

  // Registration switches (CheckBox3 / CheckBox5).
  void SetRegistrationEnabled(bool on);
  void SetRegistrationPermanent(bool on);
  // Opens registration at start as the command line asks (before Start()).
  void SetStartRegistration(TRegisterMode mode, const uint8_t number[3]);
  TAvtStop& AvtStop() { return avtStop_; }

  void MarkNoTableSave() { noTableSave_ = true; }

  const TEdition& Edition() const { return edition_; }
  const TServerPaths& Paths() const { return paths_; }
  TEngineSettings& Settings() { return settings_; }
  TReportQueue& Reports() { return reports_; }
  TSettingsFile& SettingsFile() { return *settingsFile_; }
  TEngine& Engine() { return *engine_; }
  TUdpListeners& Listeners() { return *listeners_; }
  // The configurator frames of the device under service, as the Ethernet
  // worker hands them over; the configurator window or a command takes them.
  configurator::TConfigFrameQueue& ConfigFrames() { return configFrames_; }
  // The event journal while the server runs (null when it is switched off
  // or could not be opened); its History() answers "events" queries.
  TJournal* Journal() { return journal_.get(); }

  // Listeners, routes, the Internet check and the GSM ping.
  TNetworkEnvironment& Network() { return *network_; }
  // What the binding of the listeners at start had to say; the window shows
  // each in a message box, the headless host writes them to the event pane.
  const std::vector<std::string>& NetMessagesAtStart() const { return netMessagesAtStart_; }

  // The one device under service, shared by the remote-service window and
  // the control command.
  service::TServiceSession& ServiceSession() { return serviceSession_; }

 private:
  void OpenJournal();
  void CloseJournal();

  const TEdition& edition_;
  TServerPaths paths_;
  TEngineSettings settings_;
  TReportQueue reports_;
  std::unique_ptr<TSettingsFile> settingsFile_;
  TCipherConstants cipher_;
  configurator::TConfigFrameQueue configFrames_;  // outlives the engine's workers
  std::unique_ptr<TEngine> engine_;
  std::unique_ptr<TUdpListeners> listeners_;
  TWorkstationPort port_;
  std::unique_ptr<TSurGardOutput> surGard_;
  TSurGardStartOutcome surGardAtStart_;
  TAvtStop avtStop_;
  TDelayedSave delayedSave_;
  bool started_ = false;
  std::string startRefusal_;
  TRegisterMode startRegistration_ = TRegisterMode::None;
  uint8_t startNumber_[3] = {0, 0, 0};
  bool noTableSave_ = false;
  std::unique_ptr<TNetworkEnvironment> network_;
  std::unique_ptr<TJournal> journal_;
  std::unique_ptr<TJournalBridge> journalBridge_;
  std::vector<std::string> netMessagesAtStart_;
  service::TServiceSession serviceSession_;
};

}  // namespace lorvex
