// The server's network environment with real listeners on 127.0.0.1 and a
// recording command executor: binding from the settings and its messages,
// the retry on the one-second timer, the quick rebind, the route commands
// of the settings and of the interface selection, sending to a recorded
// device and the Internet check against loopback.
#include "tests/support/TempDir.h"
#include "shell/core/NetworkEnvironment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/ClientRec.h"
#include "net/IcmpEcho.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using test::FreeUdpPort;
using test::WaitUntil;
using Lines = std::vector<std::string>;

constexpr TEdition kStandard{false, false, false};
constexpr TEdition kInstaller{false, true, false};

// Compared as whole lines, so a change of wording in the program has to be repeated here.
const std::string kNoAddress1 = "Ош.IP адр. 1 сетевой карты!Парам. не вступили в силу.";
const std::string kOk = "Сетевые настройки OK!";

// A UDP socket of the test's own on 127.0.0.1.
class TestSocket {
 public:
  // With port 0 the system picks a free port, and getsockname then tells which one. A port that is
  // already taken leaves Bound() false and raises no error, which is what PortFree builds on.
  explicit TestSocket(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Bounds Receive to five seconds, so a datagram that never comes fails the test and does not
    // hang it.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TestSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }
  uint16_t Port() const { return port_; }
  // Waits (bounded) for one datagram; returns its bytes and source port.
  std::pair<std::vector<uint8_t>, uint16_t> Receive() {
    uint8_t buf[256];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timeout gives an empty vector and port 0, which no expected datagram matches.
    if (n < 0) return {};
    return {std::vector<uint8_t>(buf, buf + n), ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// Whether a UDP port on 127.0.0.1 can be bound right now.
bool PortFree(uint16_t port) { return TestSocket(port).Bound(); }

// Two consecutive free ports.
uint16_t FreePortPair() {
  // 65535 is passed over because it has no successor. Both ports are free again on return, so the
  // caller should bind them soon.
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint16_t p = FreeUdpPort();
    if (p < 65535 && PortFree(static_cast<uint16_t>(p + 1))) return p;
  }
  // Port 0 stands for failure; the caller has to check for it.
  return 0;
}

class Network : public ::testing::Test {
 protected:
  // `dir` and `reports` are built from `tmp` and `mirrors`. This works because those two are
  // declared before them; members are initialised in the order of declaration.
  explicit Network(const TEdition& edition = kStandard, const std::string& ini = "")
      : dir(tmp.path()), reports(mirrors) {
    // Never the public default host: the check pings loopback if it runs.
    std::ofstream(dir / "s.ini") << "[Form1]\nCheckBox_Internet=0\n"
                                 << "[InternetCheck]\nHost=127.0.0.1\n"
                                 << ini;
    file = std::make_unique<TSettingsFile>((dir / "s.ini").string());
    file->Load();
    // Nothing of the machine's own: the model starts with no interface in use.
    TSettingsForm1& f = file->EditForm1();
    f.SetKarta_11 = f.SetKarta_22 = f.GSM_Modem = false;
    // The route commands appear in the event pane only in debug mode, and the executor below
    // checks that they do.
    mirrors.debugMode = true;
    // A fixed stamp makes each line predictable: "T ", then the text.
    reports.SetClock([] { return std::string("T"); });
    // The order follows the dependencies: the listeners need the engine's ring, the engine then
    // gets the listeners as its sender, and the network environment refers to both.
    engine = std::make_unique<TEngine>(reports, mirrors, TCipherConstants::Defaults(),
                                       (dir / "s.ndx").string());
    listeners = std::make_unique<TUdpListeners>(engine->Ring());
    engine->SetSender(listeners.get());
    net = std::make_unique<TNetworkEnvironment>(edition, *file, mirrors, reports, *engine,
                                                *listeners);
    // Commands are only recorded, so no test changes the routes of the machine it runs on.
    net->SetCommandExecutor([this](const std::string& text) {
      // The text must already be in the event pane when it runs.
      TakePane();
      // The pane's last line at this moment must be the command itself. The result is stored and
      // not checked here, so that a test can judge all commands together.
      shownBeforeRun.push_back(!pane.empty() && pane.back() == "T " + text);
      commands.push_back(text);
    });
  }
  // Taken down against the order of construction: the network environment refers to the listeners,
  // and they were built on the engine's ring. The engine goes last, as a member.
  ~Network() override {
    net.reset();
    listeners.reset();
    fs::remove_all(dir);
  }

  TSettingsForm1& Model() { return file->EditForm1(); }

  // Event-pane lines so far, without their time stamp.
  Lines Pane() {
    // The lines accumulate over the whole test, so each call returns everything since the start
    // and the counts below are totals.
    TakePane();
    Lines out;
    // Cuts the two characters of "T ".
    for (const std::string& l : pane) out.push_back(l.substr(2));
    return out;
  }
  void TakePane() {
    std::vector<ReportEntry> drained;
    reports.Drain(drained);
    for (const ReportEntry& e : drained)
      if (e.kind == ReportEntry::Kind::Event) pane.push_back(e.text);
  }
  std::size_t PaneCount(const std::string& text) {
    Lines p = Pane();
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), text));
  }
  bool Active(uint8_t i) { return listeners->Listener(i).Active(); }

  // Changes only the model. Nothing is bound until ApplyNetSettings or a retry on the timer reads
  // it.
  void UseInterface1(const std::string& address, const std::string& port) {
    Model().SetKarta_11 = true;
    Model().IpAdrrServ_1 = address;
    Model().EditPortServ1 = port;
  }

  lorvex::test::TTempDir tmp;  // short name: parametrised test names hold "/"
  fs::path dir;
  TEngineSettings mirrors;
  TReportQueue reports;
  std::unique_ptr<TSettingsFile> file;
  std::unique_ptr<TEngine> engine;
  std::unique_ptr<TUdpListeners> listeners;
  std::unique_ptr<TNetworkEnvironment> net;
  Lines commands;
  // One flag for each entry of `commands`, in the same order.
  std::vector<bool> shownBeforeRun;
  Lines pane;
};

// --- binding from the settings ---

TEST_F(Network, EmptyAddressIsReportedOnceThenRetriedEveryTenSecondsUntilFilledIn) {
  // The port is a good one, so the empty address alone causes the failure.
  UseInterface1("", "5000");
  Model().SetKarta_22 = true;  // not bound either: the pass stops at interface 1
  Model().IpAdrrServ_2 = "127.0.0.1";
  Model().EditPortServ2 = "0";

  EXPECT_EQ(net->ApplyNetSettings(), Lines{kNoAddress1});
  EXPECT_TRUE(net->SettingsFailed());
  EXPECT_FALSE(Active(0));
  EXPECT_FALSE(Active(1));
  EXPECT_TRUE(Pane().empty()) << "the start's messages are the caller's message boxes";

  // Drained every tick as the window does (an unread repeat would be merged).
  for (uint8_t s = 1; s <= 20; ++s) {
    // The argument is the second of the minute. Of 1 to 20 only 10 and 20 retry, which gives the
    // two lines expected below.
    net->OnTimerIGiv(s);
    TakePane();
  }
  EXPECT_EQ(Pane(), (Lines{kNoAddress1, kNoAddress1})) << "seconds 10 and 20";
  EXPECT_FALSE(Active(1));

  Model().IpAdrrServ_1 = "127.0.0.1";
  Model().EditPortServ1 = "0";
  // Second 30 is the only retry in this range, so both the binding and its OK have to come from
  // that one tick.
  for (uint8_t s = 21; s <= 30; ++s) net->OnTimerIGiv(s);
  EXPECT_EQ(PaneCount(kOk), 1u) << "the retry that binds says OK in the same tick";
  // Seconds 40, 50 and 0 are tenth seconds too and must add no second OK.
  for (uint8_t s = 31; s <= 59; ++s) net->OnTimerIGiv(s);
  net->OnTimerIGiv(0);
  EXPECT_TRUE(Active(0));
  EXPECT_TRUE(Active(1));
  EXPECT_FALSE(net->SettingsFailed());
  EXPECT_EQ(PaneCount(kNoAddress1), 2u);
  EXPECT_EQ(PaneCount(kOk), 1u) << "said once per run";
  EXPECT_TRUE(commands.empty()) << "no route management asked for";
}

TEST_F(Network, SettingsThatBindAreReportedOkOnceAtTheNextTenthSecond) {
  UseInterface1("127.0.0.1", "0");
  EXPECT_TRUE(net->ApplyNetSettings().empty());
  EXPECT_TRUE(Active(0));
  // Five is not a tenth second, so the OK has to wait although the listener is already bound.
  net->OnTimerIGiv(5);
  EXPECT_EQ(PaneCount(kOk), 0u);
  for (uint8_t s : {10, 20, 30}) net->OnTimerIGiv(s);
  EXPECT_EQ(PaneCount(kOk), 1u);
  // A later application that fails does not say OK again once it is healed.
  UseInterface1("", "0");
  // This message is returned to the caller and not put into the pane, which is why the pane's
  // count of it is still 0 at the end.
  EXPECT_EQ(net->ApplyNetSettings(), Lines{kNoAddress1});
  UseInterface1("127.0.0.1", "0");
  for (uint8_t s : {40, 50}) net->OnTimerIGiv(s);
  EXPECT_EQ(PaneCount(kOk), 1u);
  EXPECT_EQ(PaneCount(kNoAddress1), 0u) << "healed at the first retry";
}

struct BindFailureCase {
  const char* name;
  uint8_t interfaceIndex;
  std::string address;  // "HELD" is 127.0.0.1 with the port held by the test
  std::string port;     // "HELD" is the held port
  std::string expected; // "PORT" is replaced by the held port
};
// Lets GoogleTest print a failing parameter by its name; it would otherwise dump the bytes of the
// structure.
void PrintTo(const BindFailureCase& c, std::ostream* os) { *os << c.name; }

class NetworkBindFailure : public Network,
                           public ::testing::WithParamInterface<BindFailureCase> {};

TEST_P(NetworkBindFailure, IsAConflictOfThatInterfaceWhileTheOthersWork) {
  const BindFailureCase& c = GetParam();
  // Lives to the end of the test, so its port stays taken while the settings are applied.
  TestSocket held;
  ASSERT_TRUE(held.Bound());
  auto fill = [&](std::string s) {
    if (s == "HELD") return std::to_string(held.Port());
    auto at = s.find("PORT");
    if (at != std::string::npos) s.replace(at, 4, std::to_string(held.Port()));
    return s;
  };
  TSettingsForm1& f = Model();
  f.SetKarta_11 = f.SetKarta_22 = f.GSM_Modem = true;
  f.IpAdrrServ_1 = f.IpAdrrServ_2 = f.IpAdrrGsm = "127.0.0.1";
  // Port 0 gives the interfaces that are not under test free ports of their own, so only the
  // chosen one can conflict.
  f.EditPortServ1 = f.EditPortServ2 = f.EditPortGSM = "0";
  f.GateWayGSM = "127.0.0.1";  // keep-awake target 127.0.0.5
  // Let the case's index, which counts from 0, pick the fields to spoil; the messages count the
  // interfaces from 1.
  std::string* address[] = {&f.IpAdrrServ_1, &f.IpAdrrServ_2, &f.IpAdrrGsm};
  std::string* port[] = {&f.EditPortServ1, &f.EditPortServ2, &f.EditPortGSM};
  *address[c.interfaceIndex] = c.address == "HELD" ? "127.0.0.1" : c.address;
  *port[c.interfaceIndex] = fill(c.port);

  Lines boxes = net->ApplyNetSettings();
  ASSERT_FALSE(boxes.empty());
  // Only the first box is compared, because the GSM keep-awake request may add another where ICMP
  // is not permitted.
  EXPECT_EQ(boxes[0], fill(c.expected));
  EXPECT_TRUE(net->SettingsFailed());
  // A conflict stops only its own interface, unlike an empty address, which ends the pass before
  // the later ones.
  for (uint8_t i = 0; i < kInterfaceCount; ++i)
    EXPECT_EQ(Active(i), i != c.interfaceIndex) << "listener " << int(i);
}

// The last case carries shell text in the address field. It has to come back word for word in the
// message and go no further than a failed bind.
const BindFailureCase kBindFailures[] = {
    {"PortHeldOnInterface1", 0, "HELD", "HELD",
     "Ош. Конфликт карты 1 >127.0.0.1:PORT.Парам. не вступили в силу!"},
    {"AddressNotOnThisMachine", 1, "10.255.254.253", "HELD",
     "Ош. Конфликт карты 2 >10.255.254.253:PORT.Парам. не вступили в силу!"},
    {"AddressThatIsNoAddress", 2, "127.0.0.1; ip link del lo", "0",
     "Ош. Конфликт 3(GSM) >127.0.0.1; ip link del lo:0.Парам. не вступили в силу!"},
};
// The case name becomes part of the test name, so it may hold only letters and digits and must be
// unique.
INSTANTIATE_TEST_SUITE_P(Cases, NetworkBindFailure, ::testing::ValuesIn(kBindFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Network, PortThatDoesNotConvertIsReportedAndTheDefaultPortIsTried) {
  UseInterface1("127.0.0.1", "50x0");
  Lines boxes = net->ApplyNetSettings();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], "Ош. Преобр. поля \"Порт 1 Сервера\"!Парам. не вступили в силу.");
  EXPECT_TRUE(net->SettingsFailed());
  // Whether port 5000 is free depends on the machine, so both outcomes are accepted. The
  // conversion error comes first in either case, and a conflict message quotes the text as typed,
  // not the port that was tried.
  if (Active(0)) {
    EXPECT_EQ(listeners->Listener(0).LocalPort(), 5000);
    EXPECT_EQ(boxes.size(), 1u);
  } else {  // another program holds 5000 on this machine
    EXPECT_EQ(boxes.at(1), "Ош. Конфликт карты 1 >127.0.0.1:50x0.Парам. не вступили в силу!");
  }
}

class NetworkInstaller : public Network {
 protected:
  NetworkInstaller() : Network(kInstaller) {}
};

TEST_F(NetworkInstaller, ForcesTheBenchAddressAndReportsItAsAConflictWhereItIsMissing) {
  // Filled with values the installer edition must override: two further interfaces in use and
  // another address.
  Model().SetKarta_22 = Model().GSM_Modem = true;
  Model().IpAdrrServ_1 = "127.0.0.1";
  Lines boxes = net->ApplyNetSettings();
  EXPECT_TRUE(Model().SetKarta_11);
  EXPECT_FALSE(Model().SetKarta_22);
  EXPECT_FALSE(Model().GSM_Modem);
  EXPECT_EQ(Model().IpAdrrServ_1, "10.0.4.101");
  EXPECT_EQ(Model().EditPortServ1, "5000");
  // On a machine that does own the bench address the listener binds and there is no conflict to
  // compare.
  if (!Active(0)) {
    EXPECT_EQ(boxes, Lines{"Ош. Конфликт карты 1 >10.0.4.101:5000.Парам. не вступили в силу!"});
  }
  EXPECT_FALSE(Active(1));
  EXPECT_FALSE(Active(2));
}

// --- quick rebind ---

TEST_F(Network, EnterInThePortFieldRebindsListeners1And2OnAllAddresses) {
  UseInterface1("127.0.0.1", "0");
  ASSERT_TRUE(net->ApplyNetSettings().empty());
  // Two neighbouring ports are needed because listener 2 takes the one after listener 1. With p =
  // 40000 they bind 40000 and 40001, and "40001" is written back into the second port field.
  const uint16_t p = FreePortPair();
  ASSERT_NE(p, 0);
  const std::string next = std::to_string(p + 1);
  Model().EditPortServ1 = std::to_string(p);
  Model().SetKarta_22 = false;  // the switches do not matter here

  EXPECT_TRUE(net->EditPortServ1Exit());
  EXPECT_TRUE(Active(0));
  EXPECT_TRUE(Active(1));
  EXPECT_EQ(listeners->Listener(0).LocalPort(), p);
  EXPECT_EQ(listeners->Listener(1).LocalPort(), p + 1);
  EXPECT_EQ(Model().EditPortServ2, next);
  EXPECT_FALSE(PortFree(p)) << "listener 1 holds the port on every address";
  EXPECT_FALSE(PortFree(static_cast<uint16_t>(p + 1)));

  // A text that does not convert keeps the port.
  Model().EditPortServ1 = "60 00";
  // The text is checked before anything is closed or written: after a refusal both listeners and
  // the second field are as they were.
  EXPECT_FALSE(net->EditPortServ1Exit());
  EXPECT_EQ(listeners->Listener(0).LocalPort(), p);
  EXPECT_EQ(listeners->Listener(1).LocalPort(), p + 1);
  EXPECT_EQ(Model().EditPortServ2, next);
  // 65535 leaves no port for listener 2.
  Model().EditPortServ1 = "65535";
  // 65535 is a valid port by itself; it is refused because p + 1 would be 65536.
  EXPECT_FALSE(net->EditPortServ1Exit());
  EXPECT_EQ(listeners->Listener(0).LocalPort(), p);
}

// --- route commands of the settings ---

struct MetricCase {
  const char* name;
  std::array<bool, kInterfaceCount> inUse;
  std::array<std::string, kInterfaceCount> gateways;
  Lines expected;
  // Index of the interface that holds the default route afterwards, or -1 for none.
  int activeAfter;
};
void PrintTo(const MetricCase& c, std::ostream* os) { *os << c.name; }

class NetworkMetric : public Network, public ::testing::WithParamInterface<MetricCase> {};

TEST_P(NetworkMetric, DefaultRoutesFollowTheActiveListenersInOrder) {
  const MetricCase& c = GetParam();
  TSettingsForm1& f = Model();
  // Without this switch the settings bind the listeners but give no route commands, as the first
  // test of this fixture shows.
  f.CheckBoxMetric = true;
  f.SetKarta_11 = c.inUse[0];
  f.SetKarta_22 = c.inUse[1];
  f.GSM_Modem = c.inUse[2];
  // Different loopback addresses, so the three listeners stay apart without any real network card.
  f.IpAdrrServ_1 = "127.0.0.1";
  f.IpAdrrServ_2 = "127.0.0.2";
  f.IpAdrrGsm = "127.0.0.3";
  f.EditPortServ1 = f.EditPortServ2 = f.EditPortGSM = "0";
  f.GateWay1 = c.gateways[0];
  f.GateWay2 = c.gateways[1];
  f.GateWayGSM = c.gateways[2];
  // -2 means that the callback was never called. It cannot be taken for -1, which stands for no
  // interface, so the check below can tell silence from a report.
  int changedTo = -2;
  net->SetOnActiveInterfaceChanged([&](int j) { changedTo = j; });

  Lines boxes = net->ApplyNetSettings();
  EXPECT_EQ(commands, c.expected);
  EXPECT_EQ(std::count(shownBeforeRun.begin(), shownBeforeRun.end(), false), 0)
      << "every command is shown before it runs";
  EXPECT_EQ(net->ActiveInterface(), c.activeAfter);
  EXPECT_EQ(changedTo, c.activeAfter == -1 ? -2 : c.activeAfter);
  for (const std::string& cmd : commands)
    EXPECT_EQ(cmd.find(';'), std::string::npos) << "no operator text beyond an address";
  if (c.inUse[2]) {
    // The keep-awake request to the gateway's neighbour goes out, or fails
    // where this process may not send ICMP.
    const std::string gsmFailure = "Ош. Конфликт 4(GSM)(ICMP) >127.0.0.3.Ош. Шлюза GSM!";
    // Zero means that this process cannot open an ICMP socket. The keep-awake request then fails,
    // and that alone makes the settings count as failed although the listeners are bound.
    if (IcmpSocketKind() != 0) {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_EQ(boxes, Lines{gsmFailure});
      EXPECT_TRUE(net->SettingsFailed());
    }
  } else {
    EXPECT_TRUE(boxes.empty());
  }
}

const MetricCase kMetricCases[] = {
    {"AllThreeInterfacesInterface1Wins",
     {true, true, true},
     {"10.0.0.1", "10.0.1.1", "127.0.0.1"},
     {"route delete 0.0.0.0 10.0.0.1", "route add 0.0.0.0 mask 0.0.0.0 10.0.0.1 metric 1",
      "route delete 0.0.0.0 10.0.1.1", "route delete 0.0.0.0 127.0.0.1",
      "route delete 127.0.0.0 mask 255.255.255.0",
      "route add 127.0.0.0 mask 255.255.255.0 127.0.0.1 metric 5"},
     0},
    {"Interface2AloneGetsTheRoute",
     {false, true, false},
     {"10.0.0.1", "10.0.1.1", "10.1.2.1"},
     {"route delete 0.0.0.0 10.0.1.1", "route add 0.0.0.0 mask 0.0.0.0 10.0.1.1 metric 1"},
     1},
    {"GsmAloneGetsTheRouteAndItsSubnet",
     {false, false, true},
     {"10.0.0.1", "10.0.1.1", "127.0.0.1"},
     {"route delete 0.0.0.0 127.0.0.1", "route add 0.0.0.0 mask 0.0.0.0 127.0.0.1 metric 1",
      "route delete 127.0.0.0 mask 255.255.255.0",
      "route add 127.0.0.0 mask 255.255.255.0 127.0.0.1 metric 5"},
     2},
    {"GatewaysThatAreNoAddressesNeverReachACommand",
     {true, true, false},
     {"10.0.0.1; reboot", "10.0.01.1", "10.1.2.1"},
     {},
     -1},
};
INSTANTIATE_TEST_SUITE_P(Cases, NetworkMetric, ::testing::ValuesIn(kMetricCases),
                         [](const auto& info) { return std::string(info.param.name); });

// "Метрика 2": every default route goes, then the one through interface 2.
TEST_F(Network, MetricButtonGivesTheDefaultRouteToOneInterface) {
  Model().GateWay2 = "10.0.1.1";
  // The argument counts from 0, so 1 is interface 2 and takes GateWay2. The delete names no
  // gateway and therefore covers every default route.
  net->GiveDefaultRouteTo(1);
  EXPECT_EQ(commands, (Lines{"route delete 0.0.0.0", "route add 0.0.0.0 mask 0.0.0.0 10.0.1.1 metric 1"}));
  EXPECT_EQ(net->ActiveInterface(), 1);
}

TEST_F(Network, RefusedGatewayIsSaidInDebugModeOnly) {
  // Begins with a good address, so the test fails if only the start of the text is checked and the
  // rest slips into the command.
  Model().GateWay2 = "10.0.1.1 metric 9";
  mirrors.debugMode = false;
  net->AddDefaultRoute(1, 1);
  EXPECT_TRUE(Pane().empty());
  mirrors.debugMode = true;
  net->AddDefaultRoute(1, 1);
  EXPECT_TRUE(commands.empty());
  // The refusal of the first call is not made up for later: one line for two attempts.
  Lines p = Pane();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NE(p[0].find("10.0.1.1 metric 9"), std::string::npos);
  EXPECT_EQ(net->ActiveInterface(), -1) << "a refused route is not shown as held";
}

TEST_F(Network, MetricButtonsAndTheFactoryArpRunTheirTexts) {
  Model().GateWay1 = "192.168.0.1";
  net->DeleteDefaultRoutes();
  net->AddDefaultRoute(0, 1);
  net->ClearFactoryArp();
  EXPECT_EQ(commands, (Lines{"route delete 0.0.0.0",
                             "route add 0.0.0.0 mask 0.0.0.0 192.168.0.1 metric 1",
                             "arp -d 10.0.3.1"}));
  // Holds only because the pane shows nothing but the commands, each once and in the order they
  // ran.
  EXPECT_EQ(Pane(), commands) << "each shown in debug mode before it runs";
  EXPECT_EQ(net->ActiveInterface(), 0);
}

// --- interface selection on the one-second timer ---

class NetworkSelection : public Network {
 protected:
  // The settings are never applied in this group, so no listener is bound. The selection has to
  // work from the counters in the client table alone.
  void SetUp() override {
    TSettingsForm1& f = Model();
    f.SetKarta_11 = f.SetKarta_22 = true;
    f.GateWay1 = "10.0.0.1";
    f.GateWay2 = "10.0.1.1";
    f.GateWayGSM = "10.1.2.1";
    f.IpAdrrGsm = "10.1.2.3";
    mirrors.interfaceManagement = true;  // CheckBoxMetric
    net->SetOnActiveInterfaceChanged([this](int j) { changes.push_back(j); });
  }
  // `count` cells in use, each heard over interface j since the last round.
  void Heard(std::size_t j, int count, bool byEcho = false, bool echoFlag = false) {
    // The table belongs to the engine and is used under its lock. The guard ends with the
    // function, before the test runs the timer.
    std::lock_guard<std::mutex> lock(engine->Lock);
    TBuffClient& t = engine->Table();
    for (int i = 0; i < count; ++i) {
      TClientRec& c = t.Cell(static_cast<uint16_t>(i));
      c.setInUse(true);
      if (byEcho) {
        // The counters lie one byte per interface from their base, so adding j picks the
        // interface. Echoes and registrations are counted apart; the contact counter below is set
        // for both.
        c.setU8(rec::kEchoesPerInterface + j, 1);
        c.setU8(rec::kEchoFlagsPerInterface + j, echoFlag ? 1 : 0);
      } else {
        c.setU8(rec::kRegsPerInterface + j, 1);
      }
      c.setU8(rec::kContactsPerInterface + j, 1);
    }
  }
  std::vector<int> changes;
};

TEST_F(NetworkSelection, TenCellsHeardOverInterface2MoveTheDefaultRouteThere) {
  // Index 1 is interface 2, so GateWay2 has to appear in the command.
  Heard(1, 10);
  net->OnTimerIGiv(0);
  EXPECT_TRUE(mirrors.managementActive.load());
  EXPECT_EQ(commands, (Lines{"route delete 0.0.0.0",
                             "route add 0.0.0.0 mask 0.0.0.0 10.0.1.1 metric 1"}));
  EXPECT_EQ(net->ActiveInterface(), 1);
  EXPECT_EQ(changes, std::vector<int>{1});
  EXPECT_EQ(std::count(shownBeforeRun.begin(), shownBeforeRun.end(), false), 0);

  // Later rounds change nothing while interface 2 holds the route; the
  // seconds between rounds run no selection.
  Heard(1, 10);
  // The range includes second 8, at which a selection runs, as the GSM test below shows. The count
  // stays at 2 because the winner already holds the route.
  for (uint8_t s = 1; s <= 16; ++s) net->OnTimerIGiv(s);
  EXPECT_EQ(commands.size(), 2u);
  EXPECT_EQ(changes, std::vector<int>{1});
}

TEST_F(NetworkSelection, NothingIsCountedOrChosenWithManagementOff) {
  mirrors.interfaceManagement = false;
  Heard(1, 10);
  // Seconds 0 and 8 are both selection rounds in the other tests, so here it is the switch that
  // keeps them idle.
  net->OnTimerIGiv(0);
  net->OnTimerIGiv(8);
  EXPECT_FALSE(mirrors.managementActive.load());
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(net->ActiveInterface(), -1);
}

TEST_F(NetworkSelection, GsmChosenSetsItsSubnetRouteBeforeTheDefaultRoute) {
  Model().GSM_Modem = true;
  Heard(2, 10);
  net->OnTimerIGiv(8);
  // The default route goes through a gateway inside the GSM subnet, so that subnet's route has to
  // be in place before the default route is added.
  EXPECT_EQ(commands, (Lines{"route delete 0.0.0.0", "route delete 10.1.2.0 mask 255.255.255.0",
                             "route add 10.1.2.0 mask 255.255.255.0 10.1.2.1 metric 5",
                             "route add 0.0.0.0 mask 0.0.0.0 10.1.2.1 metric 1"}));
  EXPECT_EQ(net->ActiveInterface(), 2);
}

TEST_F(NetworkSelection, FlaggedEchoesChooseAndPauseManagementForAMinute) {
  Heard(0, 10, /*byEcho=*/true, /*echoFlag=*/true);
  net->OnTimerIGiv(0);
  EXPECT_EQ(commands, (Lines{"route delete 0.0.0.0",
                             "route add 0.0.0.0 mask 0.0.0.0 10.0.0.1 metric 1"}));
  Heard(1, 10);  // would move the route, but management pauses
  for (unsigned s = 1; s <= 60; ++s) {
    // Ticks 1 to 60 give the seconds 1 to 59 and then 0, a full minute in which management must
    // stay off. The call after the loop is the 61st tick and the first that may switch it on
    // again.
    net->OnTimerIGiv(static_cast<uint8_t>(s % 60));
    ASSERT_FALSE(mirrors.managementActive.load()) << "tick " << s;
  }
  // Still the two commands of the first choice: the cells heard over interface 2 moved nothing
  // during the pause.
  EXPECT_EQ(commands.size(), 2u);
  net->OnTimerIGiv(1);
  EXPECT_TRUE(mirrors.managementActive.load());
}

// --- sending to a recorded device ---

TEST_F(Network, SendToRecordedDeviceLeavesFromTheCellsInterfaceListener) {
  UseInterface1("127.0.0.1", "0");
  ASSERT_TRUE(net->ApplyNetSettings().empty());
  TestSocket device;
  {
    // The block releases the engine's lock before the send. It is a plain std::mutex, which the
    // same thread must not lock twice.
    std::lock_guard<std::mutex> lock(engine->Lock);
    TClientRec& c = engine->Table().Cell(3);
    c.setInUse(true);
    c.setPeerAddress("127.0.0.1");
    c.setPeerPort(device.Port());
    // Picks the listener the datagram leaves from; the source port compared below proves that it
    // was this one.
    c.setInterfaceIndex(0);
  }
  const uint8_t bytes[] = {0x01, 0x02, 0x03};
  EXPECT_TRUE(net->SendToRecordedDevice(3, bytes, sizeof bytes));
  auto [got, from] = device.Receive();
  EXPECT_EQ(got, std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_EQ(from, listeners->Listener(0).LocalPort());
  EXPECT_FALSE(net->SendToRecordedDevice(60000, bytes, sizeof bytes)) << "no such cell";
}

// --- the Internet check ---

TEST_F(Network, CheckAgainstTheConfiguredHostDecidesAtOnceAndStopsAtShutDown) {
  EXPECT_FALSE(net->InternetCheckExists());
  // Must neither create the check nor crash; only Start creates it, and Stop removes it again.
  net->SetInternetCheck(true);  // before the start: nothing to switch
  Model().CheckBox_Internet = true;
  // Set by hand so that the switch-off below has something to clear.
  mirrors.alarmBlocking = true;
  EXPECT_TRUE(net->Start().empty());
  EXPECT_TRUE(net->InternetCheckExists());
  TInternetState& inet = engine->Internet();
  // Ends with the first verdict, whichever it is; ten seconds are the limit.
  ASSERT_TRUE(WaitUntil([&] { return inet.online.load() || inet.offline.load(); }, 10000));
  // Loopback always answers, so the verdict depends only on the right to send ICMP. Each verdict
  // also leaves its own pending mark.
  if (IcmpSocketKind() != 0) {
    EXPECT_TRUE(inet.online.load()) << "127.0.0.1 answers";
    EXPECT_TRUE(inet.restoredPending.load());
  } else {
    EXPECT_TRUE(inet.offline.load()) << "no ICMP permission: a clean failure";
    EXPECT_TRUE(inet.lostPending.load());
  }
  // Switching the check off has to lift the blocking too, since nothing would be left to find the
  // connection restored.
  net->SetInternetCheck(false);
  EXPECT_FALSE(mirrors.alarmBlocking.load()) << "no blocking without the check";
  net->Stop();
  EXPECT_FALSE(net->InternetCheckExists());
}

}  // namespace
}  // namespace lorvex
