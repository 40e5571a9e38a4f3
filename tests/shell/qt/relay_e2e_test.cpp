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
#include <vector>

#include "engine/NdxFile.h"
#include "tests/shell/qt/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::PortTaken;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

// Runs the simulator to its end (bounded) and returns its JSON summary.
std::string RunDevsim(const std::vector<std::string>& args, int& status) {
  std::string exe = std::string(LORVEX_BIN_DIR) + "/lorvex-devsim";
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--json");
  all.push_back("--quiet");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &status, 0);
  status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// "key":{"registration":3,...,"total":N} -> the number under `field`.
long Count(const std::string& json, const std::string& key, const std::string& field) {
  std::smatch m;
  std::regex re("\"" + key + "\":\\{[^}]*\"" + field + "\":([0-9]+)");
  if (!std::regex_search(json, m, re)) return -1;
  return std::stol(m[1]);
}
long Top(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

TEST(RelayEndToEnd, ThreeDevicesRegisterTalkAndSurviveARestart) {
  fs::path dir = fs::temp_directory_path() / ("lorvex-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uint16_t port = FreeUdpPort();
  std::ofstream(dir / "lorvex-server.ini")
      << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\nCheckSostAvar=1\n";
  const std::string server = "127.0.0.1:" + std::to_string(port);
  const std::string state = (dir / "devices.state").string();
  const std::string exe = std::string(LORVEX_BIN_DIR) + "/lorvex-server";

  {
    Server s(exe, dir, {"--register", "all"});
    ASSERT_TRUE(WaitUntil([&] { return PortTaken(port); }));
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
    ASSERT_TRUE(WaitUntil([&] { return PortTaken(port); }));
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

}  // namespace
