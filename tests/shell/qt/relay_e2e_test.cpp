// The standard edition headless against the device simulator over loopback:
// registration, keep-alives, events, time requests, and a restart that keeps
// the devices' cells and keys.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/NdxFile.h"
#include "tests/shell/qt/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/shell/qt/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::Count;
using lorvex::test::FreeUdpPort;
using lorvex::test::RunTool;
using lorvex::test::Top;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

std::string RunDevsim(const std::vector<std::string>& args, int& status) {
  return RunTool("lorvex-devsim", args, status);
}

TEST(RelayEndToEnd, ThreeDevicesRegisterTalkAndSurviveARestart) {
  lorvex::test::TTempDir tmp;
  const fs::path dir = tmp.path();
  const uint16_t port = FreeUdpPort();
  std::ofstream(dir / "lorvex-server.ini")
      << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\nCheckSostAvar=1\n";
  const std::string server = "127.0.0.1:" + std::to_string(port);
  const std::string state = (dir / "devices.state").string();
  const std::string exe = std::string(LORVEX_BIN_DIR) + "/lorvex-server";

  {
    Server s(exe, dir, {"--register", "all"});
    ASSERT_TRUE(s.WaitReady());
    int status = 0;
    std::string json = RunDevsim({"--server", server, "--devices", "3", "--first", "7/1/1",
                                  "--state", state, "--duration", "2", "--keepalive-period", "1",
                                  "--events", "2", "--time-requests", "--expect-long-keepalive"},
                                 status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_EQ(Top(json, "registered"), 3) << json;
    EXPECT_GE(Count(json, "ok", "keepalive"), 3) << json;
    EXPECT_EQ(Count(json, "ok", "event"), 6) << json;
    EXPECT_EQ(Count(json, "ok", "time"), 3) << json;
    EXPECT_EQ(Count(json, "missing", "total"), 0) << json;
    EXPECT_EQ(Count(json, "bad", "total"), 0) << json;
    ASSERT_TRUE(s.WaitForLine("Пульт.N=7/1/3"));
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }

  // The saved table: three cells in use with their keys, counters and the
  // two events each waiting for the workstation.
  lorvex::NdxLoadResult table = lorvex::LoadNdx((dir / "lorvex-server.ndx").string());
  ASSERT_EQ(table.status, lorvex::NdxLoadStatus::Loaded);
  int used = 0;
  for (const lorvex::TClientRec& c : table.records) {
    if (!c.inUse()) continue;
    ++used;
    EXPECT_EQ(c.n1(), 7);
    EXPECT_NE(c.txCounter(), 0u);
    EXPECT_EQ(c.u8(lorvex::rec::kWsQueueWrite), 2);
  }
  EXPECT_EQ(used, 3);

  {
    // Registration closed now: the devices go on from the stored state.
    Server s(exe, dir);
    ASSERT_TRUE(s.WaitReady());
    int status = 0;
    std::string json = RunDevsim({"--server", server, "--devices", "3", "--first", "7/1/1",
                                  "--state", state, "--duration", "2", "--keepalive-period", "1",
                                  "--expect-long-keepalive"},
                                 status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_EQ(Top(json, "from_state"), 3) << json;
    EXPECT_EQ(Count(json, "sent", "registration"), 0) << json;
    EXPECT_GE(Count(json, "ok", "keepalive"), 3) << json;
    EXPECT_EQ(Count(json, "missing", "total"), 0) << json;
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
  fs::remove_all(dir);
}

// The workstation side: restorations, events, commands forwarded and
// repeated, switching off, and polls nobody answers.
TEST(RelayEndToEnd, WorkstationSeesRestorationsEventsAndCommandOutcomes) {
  lorvex::test::TTempDir tmp;
  const fs::path dir = tmp.path();
  const uint16_t port = FreeUdpPort();
  // Repeats on: one repeat, 10 s apart, so a command nobody acknowledges is
  // reported about 22 s after it was sent.
  std::ofstream(dir / "lorvex-server.ini") << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port
                                            << "\nCheckPOVTORTLG=1\nBoxNPovtor=0\nBoxTimePovtor=0\n";
  const std::string server = "127.0.0.1:" + std::to_string(port);
  const std::string state = (dir / "devices.state").string();
  Server s(std::string(LORVEX_BIN_DIR) + "/lorvex-server", dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitReady());
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  int status = 0;
  std::string reg = RunDevsim({"--server", server, "--devices", "2", "--first", "1/1/1", "--state",
                               state, "--register-only"},
                              status);
  ASSERT_EQ(Top(reg, "registered"), 2) << reg;

  // The workstation polls N1 1 (both devices) and 9 (nobody) meanwhile; its
  // commands wait until the devices have spoken from their new ports.
  std::string armJson;
  std::thread arm([&] {
    int st = 0;
    armJson = RunTool("lorvex-armsim",
                      {"--port", (dir / "ports" / "COM2").string(), "--poll", "1,9", "--duration",
                       "26", "--command-at", "2:1/1/1:44:AA", "--command-at", "2:1/1/2:69",
                       "--command-at", "4:1/1/2:65"},
                      st);
  });
  std::string traffic = RunDevsim({"--server", server, "--devices", "2", "--first", "1/1/1",
                                   "--state", state, "--duration", "3", "--keepalive-period", "1",
                                   "--events", "1"},
                                  status);
  EXPECT_EQ(Count(traffic, "missing", "total"), 0) << traffic;
  // The command to 1/1/1 reached the device (the simulator never
  // acknowledges commands), so it ends reported as not executed.
  EXPECT_GE(Top(traffic, "commands"), 1) << traffic;
  EXPECT_TRUE(s.WaitForLine("Запрос Пульт.N=1/1/1 - не Выполнен.", 30000)) << s.Output();
  arm.join();

  std::smatch m;
  auto event = [&](const char* code) {
    if (!std::regex_search(armJson, m, std::regex(std::string("\"") + code + "\":([0-9]+)")))
      return 0L;
    return std::stol(m[1]);
  };
  EXPECT_EQ(event("17"), 2) << armJson;  // one restoration per new device
  EXPECT_EQ(event("08"), 2) << armJson;  // switched off, then 0x65 answered at once
  EXPECT_EQ(Count(armJson, "received", "device_event"), 2) << armJson;
  EXPECT_EQ(Count(armJson, "commands", "acknowledged"), 1) << armJson;
  EXPECT_EQ(Count(armJson, "commands", "answered_by_event"), 2) << armJson;
  EXPECT_GE(Top(armJson, "no_answer"), 10) << armJson;  // every poll of N1 9
  EXPECT_EQ(Count(armJson, "bad_frames", "total"), 0) << armJson;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  fs::remove_all(dir);
}

}  // namespace
