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
#include "tests/support/NetNamespace.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::Count;
using lorvex::test::ScratchNamespace;
using lorvex::test::Top;
using Argv = std::vector<std::string>;

const std::string kBin = LORVEX_BIN_DIR;
constexpr const char* kHost = "10.77.0.1";

// A child process with its standard output collected (and standard error
// dropped); killed at destruction if still running.
class Child {
 public:
  explicit Child(Argv argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      ::execvp(a[0], a.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads what is there, waiting at most `ms`.
  void Read(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || ::poll(&p, 1, ms) != 1) return;
    char buf[8192];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) output_.append(buf, static_cast<std::size_t>(n));
    else {
      ::close(out_);
      out_ = -1;
    }
  }
  bool WaitForText(const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || out_ < 0) return false;
      Read(100);
    }
    return true;
  }
  // Waits (bounded) for the end, reading all output; the exit status or -1.
  int Wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      Read(20);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (out_ >= 0) Read(200);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  int Stop(int ms) {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return Wait(ms);
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

int RunAndWait(const Argv& argv) {
  Child c(argv);
  return c.Wait(20000);
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("lorvex-inet-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(InternetEndToEnd, LostHostIsNoticedToTheWorkstationAfterTheHysteresis) {
  ScratchNamespace ns("lorvex-inet-", RunAndWait);
  if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace (needs root and iproute2)";
  ASSERT_EQ(ns.Ip({"link", "set", "lo", "up"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", std::string(kHost) + "/32", "dev", "lo"}), 0);

  TempDir dir;
  // The namespace is the test's own, so the fixed port is free there.
  std::ofstream(dir.path() / "lorvex-server.ini")
      << "[Form1]\nCheckBox_Internet=1\nCheckAvarOrimak=1\nIpAdrrServ_1=127.0.0.1\n"
      << "EditPortServ1=5000\n[InternetCheck]\nHost=" << kHost << "\n";

  Child server(ns.Exec(kBin + "/lorvex-server",
                       {"--headless", "--dir", dir.path().string(), "--register", "all"}));
  ASSERT_TRUE(server.WaitForText("CNCB0 - Успешно открыт.", 10000)) << server.Output();
  ASSERT_TRUE(server.WaitForText("Сетевые настройки OK!", 15000)) << server.Output();

  const std::string state = (dir.path() / "devices.state").string();
  {
    Child reg(ns.Exec(kBin + "/lorvex-devsim",
                      {"--server", "127.0.0.1:5000", "--first", "1/1/1", "--state", state,
                       "--register-only", "--json", "--quiet"}));
    ASSERT_EQ(reg.Wait(20000), 0) << reg.Output();
    ASSERT_EQ(Top(reg.Output(), "registered"), 1) << reg.Output();
  }

  // The workstation polls the device's N1 for the whole run, the device
  // keeps alive meanwhile.
  Child arm({kBin + "/lorvex-armsim", "--port", (dir.path() / "ports" / "COM2").string(),
             "--poll", "1", "--interval", "200", "--duration", "55", "--json"});
  Child device(ns.Exec(kBin + "/lorvex-devsim",
                       {"--server", "127.0.0.1:5000", "--first", "1/1/1", "--state", state,
                        "--duration", "50", "--keepalive-period", "2", "--json", "--quiet"}));

  // The host answers: the first check says the network is there.
  ASSERT_TRUE(arm.WaitForText("state 1 (back)", 20000)) << arm.Output();
  EXPECT_TRUE(server.WaitForText("\"Глобальная сеть OK!\"", 5000)) << server.Output();

  // The host goes away; seven failed checks 5 s apart turn the state.
  ASSERT_EQ(ns.Ip({"addr", "del", std::string(kHost) + "/32", "dev", "lo"}), 0);
  ASSERT_TRUE(arm.WaitForText("state 2 (lost)", 55000)) << arm.Output();
  EXPECT_TRUE(server.WaitForText("\"Нет Глобальной сети!\"", 5000)) << server.Output();

  const int armStatus = arm.Wait(60000);
  const int deviceStatus = device.Wait(60000);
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
  EXPECT_EQ(server.Stop(10000), 0) << server.Output();
}

}  // namespace
