// The Internet check of the running server, end to end inside a network
// namespace of the test's own: the "Internet host" is an address on the
// namespace's loopback; taking it away makes the check fail, and after the
// hysteresis the workstation gets the notice that the network is lost while
// alarm blocking holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/qt/ToolRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::Count;
using lorvex::test::ScratchNamespace;
using lorvex::test::Top;
using Argv = std::vector<std::string>;

const std::string kBin = LORVEX_BIN_DIR;
constexpr const char* kHost = "10.77.0.1";

using lorvex::test::TChild;
using std::chrono::milliseconds;

int RunAndWait(const Argv& argv) {
  return lorvex::test::RunToEnd(argv, std::chrono::seconds(20)).status;
}

TEST(InternetEndToEnd, LostHostIsNoticedToTheWorkstationAfterTheHysteresis) {
  ScratchNamespace ns("lorvex-inet-", RunAndWait);
  if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
  ASSERT_EQ(ns.Ip({"link", "set", "lo", "up"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", std::string(kHost) + "/32", "dev", "lo"}), 0);

  lorvex::test::TTempDir dir;
  // The namespace is the test's own, so the fixed port is free there.
  std::ofstream(dir.path() / "lorvex-server.ini")
      << "[Form1]\nCheckBox_Internet=1\nCheckAvarOrimak=1\nIpAdrrServ_1=127.0.0.1\n"
      << "EditPortServ1=5000\n[InternetCheck]\nHost=" << kHost << "\n";

  // Its route commands are recorded even here, in a namespace of its own.
  lorvex::test::TChildOptions serverOptions;
  serverOptions.env.emplace_back("LORVEX_TEST_COMMAND_LOG", (dir / "commands.log").string());
  TChild server(ns.Exec(kBin + "/lorvex-server",
                        {"--headless", "--dir", dir.path().string(), "--register", "all"}),
                serverOptions);
  ASSERT_TRUE(server.WaitForLine("CNCB0 - Успешно открыт.", milliseconds(10000))) << server.Output();
  ASSERT_TRUE(server.WaitForLine("Сетевые настройки OK!", milliseconds(15000))) << server.Output();

  const std::string state = (dir.path() / "devices.state").string();
  {
    TChild reg(ns.Exec(kBin + "/lorvex-devsim",
                      {"--server", "127.0.0.1:5000", "--first", "1/1/1", "--state", state,
                       "--register-only", "--json", "--quiet"}));
    ASSERT_EQ(reg.WaitExit(milliseconds(20000)).value_or(-1), 0) << reg.Output();
    ASSERT_EQ(Top(reg.Output(), "registered"), 1) << reg.Output();
  }

  // The workstation polls the device's N1 for the whole run, the device
  // keeps alive meanwhile.
  TChild arm({kBin + "/lorvex-armsim", "--port", (dir.path() / "ports" / "COM2").string(),
             "--poll", "1", "--interval", "200", "--duration", "55", "--json"});
  TChild device(ns.Exec(kBin + "/lorvex-devsim",
                       {"--server", "127.0.0.1:5000", "--first", "1/1/1", "--state", state,
                        "--duration", "50", "--keepalive-period", "2", "--json", "--quiet"}));

  // The host answers: the first check says the network is there.
  ASSERT_TRUE(arm.WaitForLine("state 1 (back)", milliseconds(20000))) << arm.Output();
  EXPECT_TRUE(server.WaitForLine("\"Глобальная сеть OK!\"", milliseconds(5000))) << server.Output();

  // The host goes away; seven failed checks 5 s apart turn the state.
  ASSERT_EQ(ns.Ip({"addr", "del", std::string(kHost) + "/32", "dev", "lo"}), 0);
  ASSERT_TRUE(arm.WaitForLine("state 2 (lost)", milliseconds(55000))) << arm.Output();
  EXPECT_TRUE(server.WaitForLine("\"Нет Глобальной сети!\"", milliseconds(5000))) << server.Output();

  const int armStatus = arm.WaitExit(milliseconds(60000)).value_or(-1);
  const int deviceStatus = device.WaitExit(milliseconds(60000)).value_or(-1);
  EXPECT_EQ(armStatus, 0) << arm.Output();
  EXPECT_EQ(deviceStatus, 0) << device.Output();
  const std::string& json = arm.Output();
  // One notice each way, acknowledged, and no link alarm of the device.
  EXPECT_EQ(Count(json, "events", "33"), 2) << json;
  EXPECT_EQ(Count(json, "events", "16"), -1) << json;
  EXPECT_EQ(Count(json, "bad_frames", "total"), 0) << json;
  // While blocked the server leaves the workstation's polls unanswered.
  EXPECT_GT(Top(json, "no_answer"), 0) << json;
  EXPECT_EQ(Count(device.Output(), "missing", "total"), 0) << device.Output();
  EXPECT_EQ(server.Stop(SIGTERM, milliseconds(10000)), 0) << server.Output();
}

}  // namespace
