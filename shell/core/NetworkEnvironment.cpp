#include "shell/core/NetworkEnvironment.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/InterfaceSelection.h"
#include "net/CheckInetThread.h"
#include "net/CommandRunner.h"
#include "net/IcmpEcho.h"

namespace lorvex {

namespace {

// Texts of a failed binding, per interface.
struct TBindTexts {
  const char* noAddress;
  const char* badPort;
  const char* conflict;
};
constexpr TBindTexts kBindTexts[kInterfaceCount] = {
    {"Ош.IP адр. 1 сетевой карты!Парам. не вступили в силу.",
     "Ош. Преобр. поля \"Порт 1 Сервера\"!Парам. не вступили в силу.", "Ош. Конфликт карты 1 >"},
    {"Ош.IP адр. 2 сетевой карты!Парам. не вступили в силу.",
     "Ош. Преобр. поля \"Порт 2 Сервера\"!Парам. не вступили в силу.", "Ош. Конфликт карты 2 >"},
    {"Ош.IP адр. 3(GSM)!Парам. не вступили в силу.",
     "Ош. Bind Сервера(GSM)Парам. не вступили в силу.", "Ош. Конфликт 3(GSM) >"},
};
constexpr const char* kConflictTail = ".Парам. не вступили в силу!";
constexpr const char* kNetSettingsOk = "Сетевые настройки OK!";
constexpr const char* kGsmPingFailed = "Ош. Конфликт 4(GSM)(ICMP) >";
constexpr const char* kGsmPingFailedTail = ".Ош. Шлюза GSM!";
constexpr const char* kGsmPingError = "Ош. доступа к \"Службе ICMP-GSM\"";
// Indexed like the other per-interface arrays: 0 and 1 are the network cards, 2 is GSM. Used when
// a port text does not convert.
constexpr uint16_t kDefaultPorts[kInterfaceCount] = {5000, 5001, 5002};

// The installer's bench device talks to this fixed address.
constexpr const char* kInstallerAddress = "10.0.4.101";
constexpr const char* kInstallerPort = "5000";

// Section of the settings file that names the host the Internet check pings.
constexpr const char* kInternetSection = "InternetCheck";
constexpr const char* kInternetHostKey = "Host";

// Gap between route commands that build on each other, such as a delete followed by an add.
constexpr auto kCommandPause = std::chrono::milliseconds(10);

// With this variable set, command texts are appended to the file it names
// and nothing is run: a test run (as root, on a developer's or the CI
// machine) must never change the machine's routes or neighbours.
constexpr const char* kCommandLogVariable = "LORVEX_TEST_COMMAND_LOG";

// Appends one line; one write with O_APPEND keeps lines of several
// processes apart.
void AppendCommandLine(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The whole text must be a decimal number from 0 to 65535: "5000" passes, while "50x0", "-1" and
// "70000" do not. On false the caller's port is left unchanged. Zero passes here, so a caller that
// cannot use it must test for it.
bool ParsePort(const std::string& text, uint16_t& port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

struct TNetworkEnvironment::TImpl {
  TImpl(const TEdition& e, TSettingsFile& s, TEngineSettings& m, TReportQueue& r, TEngine& en,
        TUdpListeners& l)
      : edition(e), settings(s), mirrors(m), reports(r), engine(en), listeners(l) {}

  // These six objects are referenced, not owned, and must outlive this one.
  const TEdition& edition;
  TSettingsFile& settings;
  TEngineSettings& mirrors;
  TReportQueue& reports;
  TEngine& engine;
  TUdpListeners& listeners;

  // Carries out the texts on this machine: iproute2, no shell. A command
  // that cannot be started is said so in debug mode. Under a test run
  // (kCommandLogVariable set, even to a file that cannot be opened) the
  // texts are only recorded.
  TCommandExecutor executor = [this](const std::string& text) {
    if (const char* log = std::getenv(kCommandLogVariable)) {
      AppendCommandLine(log, text);
      return;
    }
    TCommandStart r = RunRouteCommand(text);
    if (!r) reports.ReportDebug(text + " - " + r.error);
  };

  // Result of the last Apply. While it is true, RetryNetSettings repeats the pass on every tenth
  // second.
  bool settingsFailed = false;
  // Is not set back to false, so the OK text reaches the event pane at most once for each object.
  bool settingsReported = false;
  TInterfaceManagement management;
  // The interface last given a default route by AddDefaultRoute, -1 before the first. It is this
  // program's own record, not read from the system, and deleting routes does not reset it.
  int activeInterface = -1;
  std::function<void(int)> onActiveChanged;

  std::string gsmTarget;  // the keep-awake target behind the GSM gateway
  bool gsmPing = false;   // the target is known and the last request went out

  // The listeners' ports of the quick rebind (Enter in a port field).
  uint16_t quickPort1 = kDefaultPorts[0];

  // Null before Start() and after Stop(); SetInternetCheck does nothing in both cases.
  std::unique_ptr<TCheckInetThread> inet;

  // Where the reports of one application of the settings go: message boxes
  // (collected for the caller) or the event pane.
  struct TSink {
    // Exactly one of the two pointers is set. With boxes null, pane is used without a test.
    std::vector<std::string>* boxes = nullptr;
    TReportQueue* pane = nullptr;
    void operator()(const std::string& text) const {
      if (boxes) boxes->push_back(text);
      else pane->ReportEvent(text);
    }
  };

  // Blocks the calling thread. With metric routing on, three active listeners and valid GSM
  // addresses, one Apply pauses eight times, 80 ms in all.
  void Pause() const { std::this_thread::sleep_for(kCommandPause); }

  // One command text: shown in debug mode, then carried out. Texts are built
  // only from addresses that passed the IPv4 check.
  void Run(const std::string& text) {
    reports.ReportDebug(text);
    // An empty executor leaves the text shown but not carried out.
    if (executor) executor(text);
  }

  // Operator-typed addresses never reach a command unless they are plain
  // dotted IPv4.
  bool CheckAddress(const std::string& address) {
    if (IsIPv4(address)) return true;
    reports.ReportDebug("Адрес \"" + address + "\" не является адресом IPv4 - команда не выполнена.");
    return false;
  }

  // Read from the settings at each call, so an edited gateway is used by the next command. The
  // order must match the interface indexes.
  std::array<std::string, kInterfaceCount> Gateways() const {
    const TSettingsForm1& f = settings.Form1();
    return {f.GateWay1, f.GateWay2, f.GateWayGSM};
  }

  // The new value is stored before the callback runs, so a callback that asks ActiveInterface()
  // gets the new one. Setting the same interface again calls nobody.
  void SetActive(int j) {
    if (activeInterface == j) return;
    activeInterface = j;
    if (onActiveChanged) onActiveChanged(j);
  }

  void DeleteDefaultRoutes() { Run(DeleteDefaultRoutesText()); }

  // j is not range-checked here; Apply, the one caller, keeps it below kInterfaceCount.
  void DeleteDefaultRouteVia(std::size_t j) {
    const std::string gw = Gateways()[j];
    if (CheckAddress(gw)) Run(DeleteDefaultRouteText(gw));
  }

  // The index can come from outside through the public methods, so it is checked here. The
  // executor returns no result, so the interface is marked active once the command is handed over.
  void AddDefaultRoute(std::size_t j, uint8_t metric) {
    if (j >= kInterfaceCount) return;
    const std::string gw = Gateways()[j];
    if (!CheckAddress(gw)) return;  // a refused route is not shown as held
    Run(AddDefaultRouteText(gw, metric));
    SetActive(static_cast<int>(j));
  }

  // Both addresses are checked before the first text runs, so a bad one cannot leave the pair half
  // carried out.
  void SetGsmSubnetRoute() {
    const TSettingsForm1& f = settings.Form1();
    if (!CheckAddress(f.IpAdrrGsm) || !CheckAddress(f.GateWayGSM)) return;
    auto texts = SetGsmSubnetRouteTexts(f.IpAdrrGsm, f.GateWayGSM);
    Run(texts[0]);
    Pause();
    Run(texts[1]);
  }

  // Sends one echo request to the GSM target; a target that is not a plain
  // address is never looked up.
  bool GsmEcho() const {
    if (!IsIPv4(gsmTarget)) return false;
    TIcmpEcho echo(gsmTarget, kGsmEchoWaitMs);
    return echo.Ping();
  }

  // Writes into the settings model itself, not into a copy, so the following steps of Apply and a
  // later write of the settings file see these values.
  void ForceInstallerValues() {
    TSettingsForm1& f = settings.EditForm1();
    f.SetKarta_11 = true;
    f.SetKarta_22 = false;
    f.GSM_Modem = false;
    f.IpAdrrServ_1 = kInstallerAddress;
    f.EditPortServ1 = kInstallerPort;
  }

  void Apply(const TSink& report) {
    // 1. Start from nothing.
    settingsFailed = false;
    // Closing first frees the old ports, so the same or changed addresses can be bound again
    // further down.
    listeners.DeactivateAll();
    // 2. The installer edition serves its bench device only.
    if (edition.Installer()) ForceInstallerValues();
    const TSettingsForm1& f = settings.Form1();
    const bool inUse[kInterfaceCount] = {f.SetKarta_11, f.SetKarta_22, f.GSM_Modem};
    const std::string address[kInterfaceCount] = {f.IpAdrrServ_1, f.IpAdrrServ_2, f.IpAdrrGsm};
    const std::string portText[kInterfaceCount] = {f.EditPortServ1, f.EditPortServ2,
                                                   f.EditPortGSM};
    // 3-4. Bindings: an interface in use without an address stops the pass.
    uint16_t port[kInterfaceCount] = {kDefaultPorts[0], kDefaultPorts[1], kDefaultPorts[2]};
    for (uint8_t i = 0; i < kInterfaceCount; ++i) {
      if (!inUse[i]) continue;
      // This return comes before any activation, and the listeners were closed above. One used
      // interface without an address therefore leaves all three down until a later pass gets
      // through.
      if (address[i].empty()) {
        settingsFailed = true;
        report(kBindTexts[i].noAddress);
        return;
      }
      if (!ParsePort(portText[i], port[i])) {
        // A bad port does not stop the pass. "50x0" for interface 2 binds port 5001 instead, but
        // the failure mark stays, so the timer repeats the pass until the text is corrected.
        settingsFailed = true;
        report(kBindTexts[i].badPort);
        port[i] = kDefaultPorts[i];
      }
    }
    // 5. Activation; an address in use or not on this machine is a conflict.
    for (uint8_t i = 0; i < kInterfaceCount; ++i) {
      if (!inUse[i]) continue;
      // Activate returns an error text, empty on success. One conflict does not keep the other
      // interfaces from being tried.
      if (!listeners.Listener(i).Activate(address[i], port[i]).empty()) {
        settingsFailed = true;
        report(std::string(kBindTexts[i].conflict) + address[i] + ":" + portText[i] + kConflictTail);
      }
    }
    // Taken after the activation loop, because the routes follow what was really bound, not what
    // the settings ask for.
    const bool active[kInterfaceCount] = {listeners.Listener(0).Active(),
                                          listeners.Listener(1).Active(),
                                          listeners.Listener(2).Active()};
    // 6. The GSM keep-awake ping.
    if (inUse[kGsmInterface] && active[kGsmInterface]) {
      // An empty target leaves the one from an earlier pass in force.
      std::string target = GsmPingTarget(f.GateWayGSM);
      if (!target.empty()) {
        gsmTarget = target;
        gsmPing = true;
      }
      // A failed echo clears gsmPing, which silences GsmKeepAwake, and marks the pass as failed.
      // The next retry then goes through everything again, listeners included.
      if (!GsmEcho()) {
        report(kGsmPingFailed + f.IpAdrrGsm + kGsmPingFailedTail);
        gsmPing = false;
        settingsFailed = true;
      }
    }
    // 7. Default routes of the active listeners; interface 1 wins over 2,
    // and 2 over the GSM route.
    if (f.CheckBoxMetric) {
      for (std::size_t j = 0; j < kInterfaceCount; ++j) {
        if (!active[j]) continue;
        Pause();
        DeleteDefaultRouteVia(j);
        Pause();
        // With interface 1 down and the other two active, j = 1 has its route deleted and added
        // again with metric 1, while j = 2 has its route deleted and not put back.
        if (j == 0 || (j == 1 && !active[0]) || (j == 2 && !active[0] && !active[1]))
          AddDefaultRoute(j, 1);
        // The GSM subnet route is set even when another interface took the default route, so the
        // GSM side keeps a route of its own.
        if (j == kGsmInterface) {
          Pause();
          SetGsmSubnetRoute();
        }
      }
    }
  }

  void RetryNetSettings() {
    // A retry that succeeds says so in the same tick.
    if (settingsFailed) Apply(TSink{nullptr, &reports});
    if (!settingsFailed && !settingsReported) {
      reports.ReportEvent(kNetSettingsOk);
      settingsReported = true;
    }
  }

  // GSM_Modem is read on each call, so switching the modem off in the settings silences the
  // requests without a new pass. A failure here is only reported in debug mode; it neither clears
  // gsmPing nor asks for a retry.
  void GsmKeepAwake() {
    if (!settings.Form1().GSM_Modem || !gsmPing) return;
    if (!GsmEcho()) reports.ReportDebug(kGsmPingError);
  }

  void SelectActiveInterface() {
    const TSettingsForm1& f = settings.Form1();
    const std::array<bool, kInterfaceCount> inUse = {f.SetKarta_11, f.SetKarta_22, f.GSM_Modem};
    const TInterfaceSelection selection = engine.SelectActiveInterface(management, inUse);
    bool first = true;
    for (const TRouteAction& a : selection.actions) {
      if (!first) Pause();
      first = false;
      switch (a.kind) {
        case RouteActionKind::DeleteDefaultRoutes:
          DeleteDefaultRoutes();
          break;
        case RouteActionKind::SetGsmSubnetRoute:
          SetGsmSubnetRoute();
          break;
        case RouteActionKind::AddDefaultRoute:
          AddDefaultRoute(a.interfaceIndex, a.metric);
          break;
      }
    }
  }
};

TNetworkEnvironment::TNetworkEnvironment(const TEdition& edition, TSettingsFile& settings,
                                         TEngineSettings& mirrors, TReportQueue& reports,
                                         TEngine& engine, TUdpListeners& listeners)
    : impl_(std::make_unique<TImpl>(edition, settings, mirrors, reports, engine, listeners)) {}

// Ends the check thread first, while the engine state it was given and the rest of impl_ still
// exist.
TNetworkEnvironment::~TNetworkEnvironment() { impl_->inet.reset(); }

std::vector<std::string> TNetworkEnvironment::Start() {
  std::vector<std::string> messages = ApplyNetSettings();
  // A second Start() keeps the thread it finds. The host name is read only when the thread is
  // created, so a changed one takes effect after Stop() and Start().
  if (!impl_->inet) {
    const std::string host =
        impl_->settings.ReadString(kInternetSection, kInternetHostKey, kDefaultInternetHost);
    impl_->inet = std::make_unique<TCheckInetThread>(impl_->engine.Internet(), host);
  }
  // The manufacturer and installer editions never check.
  const bool on = impl_->settings.Form1().CheckBox_Internet && impl_->edition.Standard();
  impl_->inet->SetEnabled(on);
  return messages;
}

void TNetworkEnvironment::Stop() {
  impl_->inet.reset();
  impl_->listeners.DeactivateAll();
  impl_->mirrors.managementActive.store(false);
}

std::vector<std::string> TNetworkEnvironment::ApplyNetSettings() {
  std::vector<std::string> boxes;
  impl_->Apply(TImpl::TSink{&boxes, nullptr});
  return boxes;
}

// The management state is advanced and published before the selection looks at it. On second 40
// both the selection and the ten-second work can fall due, and the selection goes first.
void TNetworkEnvironment::OnTimerIGiv(uint8_t secondOfMinute) {
  TImpl& m = *impl_;
  TickInterfaceManagement(m.management, m.mirrors.interfaceManagement.load());
  m.mirrors.managementActive.store(m.management.active);
  if (IsSelectionDue(m.management, secondOfMinute)) m.SelectActiveInterface();
  if (secondOfMinute % 10 == 0) {
    m.RetryNetSettings();
    m.GsmKeepAwake();
  }
}

bool TNetworkEnvironment::SettingsFailed() const { return impl_->settingsFailed; }

// Both listeners are bound again even when the text is refused, on the port last accepted, 5000 at
// first. "6000" gives 6000 and 6001 and writes "6001" into EditPortServ2. "65535" is refused
// because 65536 does not fit a port. A conflict goes to the event pane and leaves settingsFailed
// as it was.
bool TNetworkEnvironment::EditPortServ1Exit() {
  TImpl& m = *impl_;
  TSettingsForm1& f = m.settings.EditForm1();
  TUdpListener& l1 = m.listeners.Listener(0);
  TUdpListener& l2 = m.listeners.Listener(1);
  l1.Deactivate();
  uint16_t port = 0;
  // Listener 2 takes the next port, so the last one is not offered.
  const bool converted = ParsePort(f.EditPortServ1, port) && port > 0 && port < 65535;
  if (converted) m.quickPort1 = port;
  const std::string port1Text = std::to_string(m.quickPort1);
  if (!l1.Activate("0.0.0.0", m.quickPort1).empty())
    m.reports.ReportEvent(std::string(kBindTexts[0].conflict) + "0.0.0.0:" + port1Text +
                          kConflictTail);
  l2.Deactivate();
  const uint16_t port2 = static_cast<uint16_t>(m.quickPort1 + 1);
  f.EditPortServ2 = std::to_string(port2);
  if (!l2.Activate("0.0.0.0", port2).empty())
    m.reports.ReportEvent(std::string(kBindTexts[1].conflict) + "0.0.0.0:" + f.EditPortServ2 +
                          kConflictTail);
  return converted;
}

void TNetworkEnvironment::DeleteDefaultRoutes() { impl_->DeleteDefaultRoutes(); }

void TNetworkEnvironment::AddDefaultRoute(std::size_t interfaceIndex, uint8_t metric) {
  impl_->AddDefaultRoute(interfaceIndex, metric);
}

void TNetworkEnvironment::GiveDefaultRouteTo(std::size_t interfaceIndex) {
  impl_->DeleteDefaultRoutes();
  impl_->Pause();
  impl_->AddDefaultRoute(interfaceIndex, 1);
}

int TNetworkEnvironment::ActiveInterface() const { return impl_->activeInterface; }

// Replaces the earlier callback and does not report the present value; a window that needs it must
// ask ActiveInterface().
void TNetworkEnvironment::SetOnActiveInterfaceChanged(std::function<void(int)> callback) {
  impl_->onActiveChanged = std::move(callback);
}

void TNetworkEnvironment::SetInternetCheck(bool on) {
  if (!impl_->inet) return;
  if (on) {
    if (!impl_->edition.Standard()) return;  // those editions never check
    impl_->inet->Start();
  } else {
    impl_->inet->Stop();
    // TServerCore::Start allows alarm blocking only together with the Internet check, so it is
    // cleared with it. Switching the check on again does not restore it here.
    impl_->mirrors.alarmBlocking.store(false);
  }
}

bool TNetworkEnvironment::InternetCheckExists() const { return impl_->inet != nullptr; }

void TNetworkEnvironment::ClearFactoryArp() { impl_->Run(ClearFactoryArpText()); }

bool TNetworkEnvironment::SendToRecordedDevice(uint16_t cell, const uint8_t* bytes,
                                               std::size_t count) {
  const std::optional<TDeviceInfo> d = impl_->engine.DeviceInfo(cell);
  if (!d) return false;
  return impl_->engine.SendToDevice(d->interfaceIndex, d->address, d->port, bytes, count);
}

void TNetworkEnvironment::SetCommandExecutor(TCommandExecutor executor) {
  impl_->executor = std::move(executor);
}

}  // namespace lorvex
