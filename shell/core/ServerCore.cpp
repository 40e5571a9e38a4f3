#include "shell/core/ServerCore.h"

#include "engine/Intake.h"

#include <filesystem>

#include "net/ServiceNotify.h"
#include "net/SurGardSerialTransport.h"
#include "net/SurGardTcpTransport.h"
#include "shell/settings/JournalSettings.h"

namespace lorvex {

namespace {

// Two upper-case digits for each byte, high half first: the bytes 3A 05 give "3A05".
std::string HexText(const uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Keys missing from section "Cipher" keep their built-in values. A malformed
// section is refused whole, since half of it would be worse than none.
bool CipherFromSettings(const TCipherSettings& s, TCipherConstants& out) {
  // Built-in values are turned into text as well, so one parser checks the mixture of given and
  // missing keys as a whole.
  const TCipherConstants def = TCipherConstants::Defaults();
  std::string key = s.hasSystemKey ? s.SystemKey : HexText(def.systemKey.data(), 10);
  std::string start = s.hasScheduleStart ? s.ScheduleStart : HexText(&def.scheduleStart, 1);
  std::string step = s.hasScheduleStep ? s.ScheduleStep : HexText(&def.scheduleStep, 1);
  out = def;
  return ParseCipherConstants(key, start, step, out);
}

}  // namespace

TServerCore::TServerCore(const TEdition& edition, TServerPaths paths)
    : edition_(edition), paths_(std::move(paths)), reports_(settings_) {}

TServerCore::~TServerCore() {
  if (started_) Shutdown();
}

void TServerCore::Create() {
  settings_.installer.store(edition_.Installer());
  settingsFile_ = std::make_unique<TSettingsFile>(paths_.IniPath());
  std::string loadError = settingsFile_->Load();
  if (!loadError.empty()) {
    // Its cipher constants are unknown: running on the built-in ones would
    // let in anyone who knows them.
    reports_.ReportEvent(loadError);
    startRefusal_ = loadError;
  }
  ApplyToEngine(settingsFile_->Form1(), settings_, edition_.Installer());
  if (!CipherFromSettings(settingsFile_->Cipher(), cipher_)) {
    cipher_ = TCipherConstants::Defaults();
    reports_.ReportEvent(kCipherRefusedText);
    if (startRefusal_.empty()) startRefusal_ = kCipherRefusedText;
  } else if (loadError.empty() && !settingsFile_->Cipher().hasSystemKey) {
    reports_.ReportEvent(kPlaceholderKeyText);
  }
  engine_ = std::make_unique<TEngine>(reports_, settings_, cipher_, paths_.NdxPath());
  engine_->Intake().SetConfiguratorSink(&configFrames_);
  listeners_ = std::make_unique<TUdpListeners>(engine_->Ring());
  engine_->SetSender(listeners_.get());
  engine_->Intake().SetOwnEndpoint([l = listeners_.get()](std::string_view a, uint16_t p) {
    return l->IsOwnEndpoint(a, p);
  });
  network_ = std::make_unique<TNetworkEnvironment>(edition_, *settingsFile_, settings_, reports_,
                                                   *engine_, *listeners_);
  // The real transports of the SurGard channel, one per connection attempt.
  const std::string dataDir = paths_.dataDir;
  surGard_ = std::make_unique<TSurGardOutput>(
      reports_, [dataDir](const TSurGardTransportConfig& c) -> std::unique_ptr<ISurGardTransport> {
        if (c.mode == TSurGardMode::kTcp)
          return std::make_unique<TSurGardTcpTransport>(c.tcp, c.timeout, c.abort);
        return std::make_unique<TSurGardSerialTransport>(c.serial, dataDir, c.timeout, c.abort);
      });
  engine_->SetSurGardSink(surGard_.get());
  // The converter is there only in the SurGard edition, and always on there.
  TSettingsForm1 f = settingsFile_->Form1();
  f.SurGardEn = edition_.CheckSurgard;
  settingsFile_->SetForm1(f);
}

void TServerCore::Start() {
  if (started_) return;
  // Mirrors taken at first show.
  settings_.TrafficCap.store(999);

  // The edition's engine side.
  TSettingsForm1 f = settingsFile_->Form1();
  if (edition_.Manufacturer()) {
    // Registration opens at start, one device by its number ("Регистр.
    // одного - по номеру" is the page's initial choice), before the
    // listeners run.
    settings_.registrationByNumber.store(true);
    SetRegistrationEnabled(true);
  }
  if (!edition_.Standard()) {
    f.CheckBox_Internet = false;
    f.CheckAvarOrimak = false;
  }
  if (edition_.Installer()) {
    SetRegistrationEnabled(true);
    SetRegistrationPermanent(true);
    f.CheckBoxMetric = false;
    f.SetKarta_22 = false;
    f.GSM_Modem = false;
    f.SetKarta_11 = true;
  }
  settingsFile_->SetForm1(f);
  settings_.interfaceManagement.store(f.CheckBoxMetric);
  settings_.alarmBlocking.store(f.CheckBox_Internet && f.CheckAvarOrimak);

  switch (startRegistration_) {
    case TRegisterMode::None:
      break;
    case TRegisterMode::All:
      settings_.registrationByNumber.store(false);
      SetRegistrationEnabled(true);
      break;
    case TRegisterMode::Always:
      settings_.registrationByNumber.store(false);
      SetRegistrationPermanent(true);
      SetRegistrationEnabled(true);
      break;
    case TRegisterMode::Number:
      settings_.regN1.store(startNumber_[0]);
      settings_.regN2.store(startNumber_[1]);
      settings_.regN3.store(startNumber_[2]);
      settings_.registrationByNumber.store(true);
      SetRegistrationEnabled(true);
      break;
  }

  if (!edition_.Installer()) {
    engine_->LoadTable();
    OpenJournal();
  }
  if (settings_.registrationEnabled.load() && settings_.registrationByNumber.load())
    engine_->RequestRegOneNumberCheck();
  if (f.SurGardEn) {
    engine_->SurGardEnabled.store(true);
    CloseWorkstationPort();
    surGardAtStart_ = SurGardStart();
  } else {
    engine_->SurGardEnabled.store(false);
    OpenWorkstationPort();
    SurGardStop();
  }
  engine_->SetWorkstationPort(&port_);
  netMessagesAtStart_ = network_->Start();
  engine_->StartWorkers();
  started_ = true;
  // Listeners bound (or their retry set up), workers running.
  NotifyServiceManager("READY=1");
}

void TServerCore::Shutdown() {
  if (!started_) return;
  started_ = false;
  NotifyServiceManager("STOPPING=1");
  network_->Stop();  // the Internet check ends, the listeners close
  engine_->StopWorkers();
  CloseJournal();
  std::string err = WriteSettings();
  if (!err.empty()) reports_.ReportEvent(err);
  if (!edition_.Installer()) CloseWorkstationPort();
  if (!settings_.registrationPermanent.load() && !noTableSave_) engine_->SaveTable();
  SurGardStop();
}

// The installer edition has no workstation, so no journal either.
void TServerCore::OpenJournal() {
  std::string warning;
  const TJournalSettings js = ReadJournalSettings(paths_.IniPath(), warning);
  if (!warning.empty()) reports_.ReportEvent(warning);
  if (!js.enabled) return;
  TJournalOptions o;
  o.path = paths_.JournalPath();
  o.maxAgeDays = js.maxAgeDays;
  o.maxEntries = js.maxEntries;
  journal_ = std::make_unique<TJournal>(reports_, o);
  if (!journal_->Open()) {
    journal_.reset();  // the server runs on as it would without a journal
    return;
  }
  journalBridge_ = std::make_unique<TJournalBridge>(*engine_, *journal_);
  journalBridge_->Replay();
  engine_->SetJournal(journalBridge_.get());
}

// After the workers: what is queued is committed, the last acknowledgements
// go out while the listeners' sockets may be closed already (the device
// then sends its event again).
void TServerCore::CloseJournal() {
  if (!journal_) return;
  journal_->Close();
  engine_->SetJournal(nullptr);
  journalBridge_.reset();
  journal_.reset();
}

std::string TServerCore::WriteSettings() {
  // While the server runs, the registration switch lives in settings_; the model gets it back just
  // before the file is written.
  settingsFile_->EditForm1().CheckBox3 = settings_.registrationEnabled.load();
  return settingsFile_->WriteIni();
}

TSurGardStartOutcome TServerCore::SurGardStart() {
  const TSettingsForm1& f = settingsFile_->Form1();
  TSurGardStartSettings s;
  s.serial = f.SurGard_Com_En;
  s.portName = SurGardPortNameForIndex(ListIndex(f.SurGard_COM_PortName, kSurGardComPortNameListSize));
  s.baudRate = f.SurGard_COM_BaudRate;
  s.host = f.ComboBoxSurGard_IP;
  s.tcpPort = f.SurGard_Port_TCP;
  s.receiver = f.SurGard_channel_Edit;
  s.line = f.SurGard_line_Edit;
  s.timeout = f.SurGard_timeout_Edit;
  TSurGardStartOutcome out = surGard_->Start(s);
  // Takes what the output reports after the attempt, so a failed start leaves the engine's flag
  // false.
  engine_->SurGardRunning.store(surGard_->Running());
  return out;
}

TSurGardStartOutcome TServerCore::SurGardApply() {
  if (settingsFile_->Form1().SurGardEn) {
    // The serial worker stops reading the port as soon as it sees the mark;
    // closing is safe while a read is in progress, so no pause is needed.
    engine_->SurGardEnabled.store(true);
    CloseWorkstationPort();
    // Stopping first lets a running channel take up changed settings. In the other direction,
    // below, the mark must be cleared before the port is opened, or opening would be refused.
    SurGardStop();
    return SurGardStart();
  }
  SurGardStop();
  engine_->SurGardEnabled.store(false);
  OpenWorkstationPort();
  return {};
}

void TServerCore::SurGardStop() {
  // The flag goes down before the output stops, so the engine does not count on a channel that is
  // closing.
  engine_->SurGardRunning.store(false);
  surGard_->Stop();
}

void TServerCore::OpenWorkstationPort() {
  if (port_.InUse() || edition_.Installer() || engine_->SurGardEnabled.load()) return;
  const TSettingsForm1& f = settingsFile_->Form1();
  const std::string name =
      TWorkstationPort::PortNameForIndex(ListIndex(f.NnPort, kNnPortListSize));
  const std::string partner =
      TWorkstationPort::PartnerNameForIndex(ListIndex(f.PortArm, kPortArmListSize));
  // A workstation program run by another user: the group it shares with us.
  port_.SetWorkstationGroup(settingsFile_->ReadString("Security", "WorkstationGroup", ""));
  const std::string err = port_.Open(name, paths_.dataDir, partner);
  reports_.ReportEvent(name + (err.empty() ? " - Успешно открыт." : " - не открыт."));
}

void TServerCore::CloseWorkstationPort() {
  if (!port_.InUse()) return;
  // The name is taken before Close, for the report that follows it.
  const std::string name = port_.Name();
  port_.Close();
  reports_.ReportEvent(name + " - закрыт.");
}

bool TServerCore::OnTimerProxi() {
  if (!SecondInstanceSuspected(port_.InUse(), edition_.Installer(), edition_.Manufacturer(),
                               engine_->SurGardEnabled.load()))
    return false;
  // Stays set for the rest of the run; Shutdown then leaves the table file as it is.
  noTableSave_ = true;
  return true;
}

void TServerCore::OnTimerIGiv() {
  // The engine keeps the second counter, so the network's periods follow the same count.
  const uint8_t second = engine_->TimerIGivTick();
  network_->OnTimerIGiv(second);
}

TAvtStopOutcome TServerCore::OnAvtStop() {
  TAvtStopOutcome out;
  if (!avtStop_.Tick()) return out;
  out.expired = true;
  // The end of the countdown closes only a registration that is open to all devices for a limited
  // time. Permanent and by-number registration stay open, and then only expired is set. Closing
  // saves the table at once.
  if (settings_.registrationEnabled.load() && !settings_.registrationPermanent.load() &&
      !settings_.registrationByNumber.load()) {
    settings_.registrationEnabled.store(false);
    out.registrationClosed = true;
    engine_->SaveTable();
  }
  return out;
}

bool TServerCore::OnTimerWriteFile() {
  // The request is taken from the engine on every tick, and delayedSave_ decides on which tick the
  // save really happens.
  if (!delayedSave_.Tick(engine_->TakeSaveRequest())) return false;
  engine_->SaveTable();
  return true;
}

// Each switching on starts the countdown that OnAvtStop follows, in permanent mode too, where its
// end closes nothing.
void TServerCore::SetRegistrationEnabled(bool on) {
  settings_.registrationEnabled.store(on);
  if (on) avtStop_.Enable();
}

// Only remembers the choice; it takes effect in the next Start().
void TServerCore::SetStartRegistration(TRegisterMode mode, const uint8_t number[3]) {
  startRegistration_ = mode;
  for (int i = 0; i < 3; ++i) startNumber_[i] = number[i];
}

void TServerCore::SetRegistrationPermanent(bool on) {
  // The old value tells whether the permanent mode really ends. Only then does a new countdown
  // start, so a registration left open still gets its time limit.
  bool was = settings_.registrationPermanent.exchange(on);
  if (was && !on) avtStop_.Enable();
}

}  // namespace lorvex
