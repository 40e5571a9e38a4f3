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

// A UDP port on loopback that is free right now.
uint16_t FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool PortTaken(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return taken;
}

class Server {
 public:
  Server(const std::string& exe, const fs::path& dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::string d = dir.string();
      ::execl(exe.c_str(), exe.c_str(), "--headless", "--dir", d.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads standard output until a line contains `text` or the time is up.
  bool WaitForLine(const std::string& text, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, left) != 1) return false;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends the signal and waits (bounded) for the exit status.
  int Stop(int sig, int ms = 10000) {
    ::kill(pid_, sig);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        WaitForLine("\x01", 200);  // collect what is left
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

bool WaitUntil(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class Headless : public ::testing::Test {
 protected:
  Headless() {
    dir = fs::temp_directory_path() /
          ("lorvex-headless-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = FreeUdpPort();
  }
  ~Headless() override { fs::remove_all(dir); }

  void WriteIni(const std::string& program, const std::string& extra = "") {
    std::ofstream(dir / (program + ".ini"))
        << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\n"
        << extra << "[Cipher]\nSystemKey=00112233445566778899\n";
  }
  std::string Exe(const std::string& program) const {
    return std::string(LORVEX_BIN_DIR) + "/" + program;
  }

  fs::path dir;
  uint16_t port = 0;
};

TEST_F(Headless, BindsItsPortAndShutsDownInOrderOnSigterm) {
  WriteIni("lorvex-server");
  Server s(Exe("lorvex-server"), dir);
  ASSERT_TRUE(WaitUntil([&] { return PortTaken(port); }));
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  EXPECT_FALSE(PortTaken(port));
  // Settings written (the cipher section kept as it was), table saved.
  std::ifstream ini(dir / "lorvex-server.ini");
  std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("EditPortServ2=5001"), std::string::npos);
  EXPECT_NE(text.find("SystemKey=00112233445566778899"), std::string::npos);
  EXPECT_EQ(fs::file_size(dir / "lorvex-server.ndx"), 20u * 3166u);
}

TEST_F(Headless, DamagedTableFileIsReportedWithATimeStampAndItsWholeRecordsKept) {
  WriteIni("lorvex-server");
  std::vector<char> bytes(2 * 3166 + 100, 0);
  bytes[1] = 1;  // cell 0 in use
  std::ofstream(dir / "lorvex-server.ndx", std::ios::binary).write(bytes.data(), bytes.size());
  Server s(Exe("lorvex-server"), dir);
  ASSERT_TRUE(s.WaitForLine("\n"));
  const std::string first = s.Output().substr(0, s.Output().find('\n'));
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
  fs::last_write_time(dir / "lorvex-server-installer.ndx",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = fs::last_write_time(dir / "lorvex-server-installer.ndx");
  Server s(Exe("lorvex-server-installer"), dir);
  // Its interface 1 is forced to the bench address, which this machine lacks.
  ASSERT_TRUE(s.WaitForLine("Ош. Конфликт карты 1 >10.0.4.101:5000.Парам. не вступили в силу!"));
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  EXPECT_EQ(fs::last_write_time(dir / "lorvex-server-installer.ndx"), before);
}

TEST(HeadlessCommandLine, HelpAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"--help"}, 0}, {{"--dir"}, 2}, {{"--frobnicate"}, 2}};
  for (const Case& c : cases) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string exe = std::string(LORVEX_BIN_DIR) + "/lorvex-server";
      std::vector<char*> argv{exe.data()};
      for (auto a : c.args) argv.push_back(strdup(a.c_str()));
      argv.push_back(nullptr);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
  }
}

}  // namespace
