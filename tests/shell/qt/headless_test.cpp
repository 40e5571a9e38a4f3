// The real executables started headless, driven over loopback and stopped by
// signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/shell/qt/ServerProcess.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

class Headless : public ::testing::Test {
 protected:
  Headless() : dir(tmp.path()) { port = FreeUdpPort(); }

  // Text in extra lands before [Cipher], so plain keys there still belong to [Form1].
  void WriteIni(const std::string& program, const std::string& extra = "") {
    std::ofstream(dir / (program + ".ini"))
        << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\n"
        << extra << "[Cipher]\nSystemKey=00112233445566778899\n";
  }
  std::string Exe(const std::string& program) const {
    return std::string(LORVEX_BIN_DIR) + "/" + program;
  }

  lorvex::test::TTempDir tmp;
  fs::path dir;
  uint16_t port = 0;
};

// Without windows, and with the main window (offscreen there is no tray, so
// it stays shown): a stop signal, once the server is ready, runs the whole
// shut-down and says so to the service manager.
TEST_F(Headless, BindsItsPortAndShutsDownInOrderOnSigterm) {
  for (lorvex::test::Mode mode : {lorvex::test::Mode::Headless, lorvex::test::Mode::WindowOffscreen}) {
    SCOPED_TRACE(mode == lorvex::test::Mode::Headless ? "headless" : "window");
    fs::remove(dir / "lorvex-server.ndx");
    WriteIni("lorvex-server");
    Server s(Exe("lorvex-server"), dir, {}, mode);
    ASSERT_TRUE(s.WaitReady());
    EXPECT_EQ(s.Stop(SIGTERM), 0);
    EXPECT_NE(s.Notifications().find("STOPPING=1"), std::string::npos);
    // The port is free again: bound here now that the server has ended.
    EXPECT_TRUE(lorvex::test::UdpPortFree(port));
    // Settings written (the cipher section kept as it was), table saved.
    std::ifstream ini(dir / "lorvex-server.ini");
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("EditPortServ2=5001"), std::string::npos);
    EXPECT_NE(text.find("SystemKey=00112233445566778899"), std::string::npos);
    ASSERT_TRUE(fs::exists(dir / "lorvex-server.ndx"));
    EXPECT_EQ(fs::file_size(dir / "lorvex-server.ndx"), 20u * 3166u);
  }
}

TEST_F(Headless, DamagedTableFileIsReportedWithATimeStampAndItsWholeRecordsKept) {
  WriteIni("lorvex-server");
  std::vector<char> bytes(2 * 3166 + 100, 0);
  bytes[1] = 1;  // cell 0 in use
  std::ofstream(dir / "lorvex-server.ndx", std::ios::binary).write(bytes.data(), bytes.size());
  Server s(Exe("lorvex-server"), dir);
  ASSERT_TRUE(s.Child().WaitFor([&] { return s.Output().find('\n') != std::string::npos; }));
  const std::string pane = s.Output();
  const std::string first = pane.substr(0, pane.find('\n'));
  // "H:M:S text", no leading zeros.
  EXPECT_TRUE(std::regex_search(first, std::regex("^([1-9]?[0-9]):([1-5]?[0-9]):([1-5]?[0-9]) \\S")))
      << first;
  // Nothing overwritten while running.
  EXPECT_EQ(fs::file_size(dir / "lorvex-server.ndx"), bytes.size());
  EXPECT_EQ(s.Stop(SIGINT), 0);
  EXPECT_EQ(fs::file_size(dir / "lorvex-server.ndx"), 2u * 3166u);
}

TEST_F(Headless, InstallerEditionNeverLoadsNorSavesTheTable) {
  WriteIni("lorvex-server-installer");
  std::vector<char> bytes(3166, 0);
  std::ofstream(dir / "lorvex-server-installer.ndx", std::ios::binary)
      .write(bytes.data(), bytes.size());
  // Dated back an hour, so a save would show in the time stamp however coarse the file system's
  // clock is.
  fs::last_write_time(dir / "lorvex-server-installer.ndx",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = fs::last_write_time(dir / "lorvex-server-installer.ndx");
  Server s(Exe("lorvex-server-installer"), dir);
  // Its interface 1 is forced to the bench address, which this machine lacks.
  ASSERT_TRUE(s.WaitForLine("Ош. Конфликт карты 1 >10.0.4.101:5000.Парам. не вступили в силу!"));
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  EXPECT_EQ(fs::last_write_time(dir / "lorvex-server-installer.ndx"), before);
}

TEST_F(Headless, SecondCopyOnTheSameDirectoryEndsWithoutSavingTheTable) {
  WriteIni("lorvex-server");
  Server first(Exe("lorvex-server"), dir);
  // The first copy must hold the port before the second starts, or chance would decide which one
  // gives up.
  ASSERT_TRUE(first.WaitForLine("CNCB0 - Успешно открыт."));
  ASSERT_TRUE(fs::is_symlink(dir / "ports" / "COM2"));
  Server second(Exe("lorvex-server"), dir);
  ASSERT_TRUE(second.WaitForLine("CNCB0 - не открыт."));
  // Two seconds after its start it gives up by itself.
  ASSERT_TRUE(WaitUntil([&] { return second.Exited(); }, 10000));
  // Status 1 sets this ending apart from an ordinary stop, which gives 0.
  EXPECT_EQ(second.ExitStatus(), 1);
  EXPECT_FALSE(fs::exists(dir / "lorvex-server.ndx"));
  // The first copy's port is untouched and still published.
  EXPECT_TRUE(fs::is_symlink(dir / "ports" / "COM2"));
  EXPECT_EQ(first.Stop(SIGTERM), 0);
  EXPECT_TRUE(first.WaitForLine("CNCB0 - закрыт."));
  // The link is there only while its port is open; closing the first copy takes it away.
  EXPECT_FALSE(fs::exists(dir / "ports" / "COM2"));
  EXPECT_TRUE(fs::exists(dir / "lorvex-server.ndx"));
}

// Under a test run the server records its route commands in the file
// LORVEX_TEST_COMMAND_LOG names and runs none. It runs in a namespace of the
// test's own, so even a fault here could not touch this machine's routes.
TEST_F(Headless, RouteCommandsOfATestRunAreRecordedAndNeverRun) {
  lorvex::test::ScratchNamespace ns("lx-cmd-", [](const std::vector<std::string>& argv) {
    return lorvex::test::RunToEnd(argv, std::chrono::seconds(20)).status;
  });
  if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
  ASSERT_EQ(ns.Ip({"link", "set", "lo", "up"}), 0);
  // Interface management on: at start interface 1 gets the default route.
  WriteIni("lorvex-server", "CheckBoxMetric=1\nGateWay1=127.0.0.9\n");
  const fs::path log = dir / lorvex::test::kCommandLogName;
  lorvex::test::TChildOptions options;
  options.env.emplace_back("LORVEX_TEST_COMMAND_LOG", log.string());
  lorvex::test::TChild s(ns.Exec(Exe("lorvex-server"), {"--headless", "--dir", dir.string()}),
                         options);
  auto logged = [&] {
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(s.WaitFor([&] {
    return logged().find("route add 0.0.0.0 mask 0.0.0.0 127.0.0.9 metric 1\n") != std::string::npos;
  }, std::chrono::seconds(30))) << logged();
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  // Nothing ran: the namespace has no default route.
  const lorvex::test::TRunResult routes =
      lorvex::test::RunToEnd({"ip", "-n", ns.name(), "route", "show", "default"});
  EXPECT_EQ(routes.status, 0);
  EXPECT_EQ(routes.out, "");
}

TEST(HeadlessCommandLine, HelpAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--help"}, 0}, {{"--dir"}, 2}, {{"--frobnicate"}, 2}};
  for (const Case& c : cases) {
    std::vector<std::string> argv{std::string(LORVEX_BIN_DIR) + "/lorvex-server"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(lorvex::test::RunToEnd(argv, std::chrono::seconds(30)).status, c.status) << c.args[0];
  }
}

}  // namespace
