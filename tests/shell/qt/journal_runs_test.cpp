// The event journal with the real programs: events acknowledged to the
// devices survive a SIGKILL of the server and reach the workstation after
// the restart exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "engine/Journal.h"
#include "tests/shell/qt/ServerProcess.h"
#include "tests/shell/qt/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvex::test;

class JournalRun : public ::testing::Test {
 protected:
  JournalRun() {
    base = fs::temp_directory_path() / ("lvjr-" + std::to_string(::getpid()));
    fs::remove_all(base);
    Fresh(0);
  }
  ~JournalRun() override { fs::remove_all(base); }
  // A data directory of its own for each run: the devices' counters in a
  // table file left by a kill are behind the devices'.
  void Fresh(int run) {
    dir = base / std::to_string(run);
    fs::create_directories(dir);
    port = FreeUdpPort();
    std::ofstream(dir / "lorvex-server.ini")
        << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\n";
    server = "127.0.0.1:" + std::to_string(port);
    state = (dir / "devices.state").string();
  }
  std::string Exe() const { return std::string(LORVEX_BIN_DIR) + "/lorvex-server"; }
  std::string Devsim(std::vector<std::string> args) {
    std::vector<std::string> all{"--server", server, "--state", state};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    return RunTool("lorvex-devsim", all, status);
  }
  std::string Armsim(std::vector<std::string> args) {
    std::vector<std::string> all{"--port", (dir / "ports" / "COM2").string()};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    std::string out = RunTool("lorvex-armsim", all, status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  // Registers the devices and stops the server cleanly, so the table file
  // holds them (later runs are killed before any save).
  void RegisterDevices(int devices) {
    Server s(Exe(), dir, {"--register", "all"});
    ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
    std::string reg = Devsim({"--devices", std::to_string(devices), "--first", "1/1/1", "--register-only"});
    ASSERT_EQ(Top(reg, "registered"), devices) << reg;
    ASSERT_EQ(s.Stop(SIGTERM), 0);
  }
  std::vector<lorvex::TJournalEntry> Entries() {
    lorvex::NullReports none;
    lorvex::TJournalOptions o;
    o.path = (dir / "lorvex-server.journal").string();
    lorvex::TJournal reader(none, o);
    std::vector<lorvex::TJournalEntry> out;
    std::string error;
    EXPECT_TRUE(reader.History({}, out, error)) << error;
    return out;
  }
  static long InState(const std::vector<lorvex::TJournalEntry>& all, lorvex::TJournalState s) {
    long n = 0;
    for (const auto& e : all) n += e.kind == lorvex::TJournalKind::DeviceEvent && e.state == s;
    return n;
  }
  // Restarts the server and lets the workstation poll until it has what it
  // expects (bounded); returns the device events it received.
  long DrainAfterRestart(long expected, std::string& arm, int rounds = 10) {
    Server s(Exe(), dir);
    EXPECT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт.")) << s.Output();
    long received = 0;
    for (int round = 0; round < rounds; ++round) {
      arm = Armsim({"--poll", "1", "--interval", "10", "--duration", "2"});
      received += Count(arm, "received", "device_event");
      EXPECT_EQ(Top(arm, "repeated_after_ack"), 0) << arm;
      if (received >= expected) break;
    }
    EXPECT_EQ(s.Stop(SIGTERM), 0);
    return received;
  }

  // lorvex-ctl against this run's server: its exit status, standard output
  // in `out` and standard error in `err`.
  int Ctl(std::vector<std::string> args, std::string& out, std::string* err = nullptr) {
    std::vector<std::string> argv{std::string(LORVEX_BIN_DIR) + "/lorvex-ctl", "--dir", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    TRunResult r = RunToEnd(argv, std::chrono::seconds(60));
    out = r.out;
    if (err) *err = r.err;
    return r.status;
  }
  static long Occurrences(const std::string& text, const std::string& what) {
    long n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  fs::path base, dir;
  uint16_t port = 0;
  std::string server, state;
};

TEST_F(JournalRun, AcknowledgedEventsSurviveAKillBeforeTheWorkstationPolls) {
  RegisterDevices(3);
  {
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
    std::string traffic = Devsim({"--devices", "3", "--first", "1/1/1", "--duration", "2",
                                  "--keepalive-period", "1", "--events", "3"});
    ASSERT_EQ(Count(traffic, "ok", "event"), 9) << traffic;
    s.Signal(SIGKILL);  // as a power loss: no save, no clean close
    ASSERT_TRUE(WaitUntil([&] { return s.Exited(); }, 10000));
  }
  EXPECT_EQ(InState(Entries(), lorvex::TJournalState::Queued), 9);
  std::string arm;
  EXPECT_EQ(DrainAfterRestart(9, arm), 9) << arm;
  auto all = Entries();
  EXPECT_EQ(InState(all, lorvex::TJournalState::Acknowledged), 9);
  // Once acknowledged, never again.
  EXPECT_EQ(DrainAfterRestart(1, arm, 1), 0) << arm;
}

// A workstation that never acknowledges a device's event: the server gives
// it up after three retransmissions, says so, and keeps it in the journal
// as undelivered, not to be sent again.
TEST_F(JournalRun, AGivenUpEventIsListedAsUndelivered) {
  RegisterDevices(1);
  Server s(Exe(), dir);
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  std::string traffic = Devsim({"--devices", "1", "--first", "1/1/1", "--duration", "1",
                                "--keepalive-period", "0", "--events", "1", "--event-code", "44"});
  ASSERT_EQ(Count(traffic, "ok", "event"), 1) << traffic;
  std::string arm = Armsim({"--poll", "1", "--interval", "10", "--duration", "3", "--no-ack", "44"});
  EXPECT_GE(Top(arm, "retransmissions"), 3) << arm;
  ASSERT_TRUE(s.WaitForLine("Событие Пульт.N=1/1/1 не подтверждено АРМ(ом), оставлено в журнале недоставленным."))
      << s.Output();
  lorvex::NullReports none;
  lorvex::TJournalOptions o;
  o.path = (dir / "lorvex-server.journal").string();
  lorvex::TJournal reader(none, o);
  std::vector<lorvex::TJournalEntry> undelivered;
  std::string error;
  ASSERT_TRUE(reader.History({std::nullopt, 0, true, 0}, undelivered, error)) << error;
  ASSERT_EQ(undelivered.size(), 1u);
  EXPECT_EQ(undelivered[0].state, lorvex::TJournalState::GivenUp);
  EXPECT_EQ(undelivered[0].retransmissions, 3u);
  EXPECT_EQ(undelivered[0].Code(), 0x44);
  EXPECT_EQ(undelivered[0].console, (std::array<uint8_t, 3>{1, 1, 1}));
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  // Not sent again after a restart.
  EXPECT_EQ(DrainAfterRestart(1, arm, 1), 0) << arm;
}

// The history through lorvex-ctl: an acknowledged event of each of two
// devices, then an event of each of two others that the workstation never
// acknowledges and the server gives up. --undelivered lists only the
// given-up ones, --device one device's, --since a time after them nothing.
TEST_F(JournalRun, EventsListsTheGivenUpEventsOfTheJournal) {
  RegisterDevices(4);
  Server s(Exe(), dir);
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  std::string traffic = Devsim({"--devices", "2", "--first", "1/1/1", "--duration", "1",
                                "--keepalive-period", "0", "--events", "1", "--event-code", "45"});
  ASSERT_EQ(Count(traffic, "ok", "event"), 2) << traffic;
  std::string arm;
  for (int round = 0; round < 5 && InState(Entries(), lorvex::TJournalState::Acknowledged) < 2; ++round)
    arm = Armsim({"--poll", "1", "--interval", "10", "--duration", "2"});
  ASSERT_GE(InState(Entries(), lorvex::TJournalState::Acknowledged), 2) << arm;
  traffic = Devsim({"--devices", "2", "--first", "1/1/3", "--duration", "1", "--keepalive-period", "0",
                    "--events", "1", "--event-code", "44"});
  ASSERT_EQ(Count(traffic, "ok", "event"), 2) << traffic;
  for (int round = 0; round < 5 && InState(Entries(), lorvex::TJournalState::GivenUp) < 2; ++round)
    arm = Armsim({"--poll", "1", "--interval", "10", "--duration", "3", "--no-ack", "44"});
  ASSERT_EQ(InState(Entries(), lorvex::TJournalState::GivenUp), 2) << arm;

  std::string out, err;
  ASSERT_EQ(Ctl({"events", "--undelivered", "--json"}, out, &err), 0) << err;
  EXPECT_EQ(out.substr(0, 2), "[\n") << out;
  EXPECT_EQ(Occurrences(out, "\"device\": "), 2) << out;
  EXPECT_EQ(Occurrences(out, "\"state\": \"given-up\""), 2) << out;
  EXPECT_EQ(Occurrences(out, "\"code\": \"44\""), 2) << out;
  EXPECT_EQ(Occurrences(out, "\"retransmissions\": 3}"), 2) << out;
  EXPECT_EQ(Occurrences(out, "\"device\": \"1/1/3\""), 1) << out;
  EXPECT_EQ(Occurrences(out, "\"device\": \"1/1/4\""), 1) << out;

  ASSERT_EQ(Ctl({"events", "--undelivered", "--device", "1/1/4", "--json"}, out, &err), 0) << err;
  EXPECT_EQ(Occurrences(out, "\"device\": \"1/1/4\""), 1) << out;
  EXPECT_EQ(Occurrences(out, "\"device\": "), 1) << out;
  EXPECT_EQ(Occurrences(out, "\"state\": \"given-up\""), 1) << out;
  ASSERT_EQ(Ctl({"events", "--undelivered", "--device", "1/1/1", "--json"}, out, &err), 0) << err;
  EXPECT_EQ(out, "[\n]\n");

  // Plain: one line an entry.
  ASSERT_EQ(Ctl({"events"}, out, &err), 0) << err;
  for (const char* n : {"1/1/1", "1/1/2"})
    EXPECT_EQ(Occurrences(out, std::string("\t") + n + "\tevent\t45\t"), 1) << out;
  for (const char* n : {"1/1/3", "1/1/4"})
    EXPECT_EQ(Occurrences(out, std::string("\t") + n + "\tevent\t44\t"), 1) << out;
  EXPECT_EQ(Occurrences(out, "\tgiven-up\t3\n"), 2) << out;
  ASSERT_EQ(Ctl({"events", "--device", "1/1/2"}, out, &err), 0) << err;
  EXPECT_EQ(Occurrences(out, "\tevent\t45\t"), 1) << out;
  EXPECT_EQ(Occurrences(out, "\t1/1/2\t"), Occurrences(out, "\n")) << out;

  ASSERT_EQ(Ctl({"events", "--device", "1/1/9", "--json"}, out, &err), 0) << err;
  EXPECT_EQ(out, "[\n]\n");
  ASSERT_EQ(Ctl({"events", "--since", "2999-01-01 00:00"}, out, &err), 0) << err;
  EXPECT_EQ(out, "");
  ASSERT_EQ(Ctl({"events", "--since", "1d", "--undelivered"}, out, &err), 0) << err;
  EXPECT_EQ(Occurrences(out, "\tgiven-up\t3\n"), 2) << out;

  // Refused by lorvex-ctl before it asks the server.
  const std::vector<std::vector<std::string>> usage = {
      {"events", "--since", "2w"},
      {"events", "--since", "2026-02-30 10:00"},
      {"events", "--device", "1/1"},
      {"events", "extra"},
      {"events", "--since", "1h", "--since", "2h"},
      {"status", "--undelivered"},
      {"devices", "--device", "1/1/1"},
  };
  for (const auto& args : usage) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Ctl(args, out, &err), 2) << out << err;
    EXPECT_NE(err.find("lorvex-ctl: "), std::string::npos) << err;
  }
  EXPECT_EQ(s.Stop(SIGTERM), 0);
}

// A server without a journal says so: exit 1, not an empty history.
TEST_F(JournalRun, EventsWithoutAJournalIsRefused) {
  std::ofstream(dir / "lorvex-server.ini", std::ios::app) << "[Journal]\nEnabled=0\n";
  Server s(Exe(), dir);
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  std::string out, err;
  EXPECT_EQ(Ctl({"events", "--json"}, out, &err), 1) << out << err;
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("the event journal is off"), std::string::npos) << err;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
}

// A burst from many devices, the server killed when the journal holds a
// given number of entries: every event acknowledged to a device reaches the
// workstation, and none is delivered twice.
TEST_F(JournalRun, KilledDuringABurstLosesNoAcknowledgedEvent) {
  constexpr int kDevices = 20;
  int run = 0;
  for (long killAt : {3L, 40L, 90L}) {
    SCOPED_TRACE(killAt);
    Fresh(++run);
    RegisterDevices(kDevices);
    long acked = 0;
    {
      Server s(Exe(), dir);
      ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
      auto burst = std::async(std::launch::async, [&] {
        return Devsim({"--devices", std::to_string(kDevices), "--first", "1/1/1", "--duration", "2",
                       "--keepalive-period", "0", "--events", "6", "--rate", "200"});
      });
      EXPECT_TRUE(WaitUntil([&] { return Entries().size() >= static_cast<std::size_t>(killAt); }, 20000));
      s.Signal(SIGKILL);
      ASSERT_TRUE(WaitUntil([&] { return s.Exited(); }, 10000));
      std::string traffic = burst.get();
      acked = Count(traffic, "ok", "event");
      ASSERT_GE(acked, 0) << traffic;
    }
    auto all = Entries();
    // Nothing was polled yet: every acknowledged event is in the journal.
    const long open = InState(all, lorvex::TJournalState::Queued);
    EXPECT_GE(open, acked);
    std::string arm;
    const long received = DrainAfterRestart(acked, arm);
    EXPECT_GE(received, acked) << arm;
    all = Entries();
    // Each delivered entry reached the workstation once (a repeat of the
    // device's last event is dropped, as without the journal).
    EXPECT_EQ(InState(all, lorvex::TJournalState::Acknowledged), received) << arm;
    EXPECT_EQ(InState(all, lorvex::TJournalState::Queued) + InState(all, lorvex::TJournalState::Delivered), 0);
  }
}

}  // namespace
