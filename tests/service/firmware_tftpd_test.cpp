// The emergency 87J60 loading against Debian's TFTP server (tftpd-hpa) at
// the factory address 10.0.3.1, port 5000, in a network namespace the test
// makes: file creation allowed, the block-size option refused, answers from
// a port of the server's own. The file stored must be the bytes sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/firmware/Firmware87J60.h"
#include "tests/service/DevSimBootLoader.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"
#include "tests/support/NetNamespace.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

constexpr const char* kTftpd = "/usr/sbin/in.tftpd";

// Runs a command to its end; quiet.
int RunQuiet(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server in its own process group, so that it and the children it
// forks for transfers end together.
class TServerGroup {
 public:
  explicit TServerGroup(const std::vector<std::string>& args) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~TServerGroup() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::poll(nullptr, 0, 20);
    }
    ::kill(-pid_, SIGKILL);  // any transfer child still there
  }

 private:
  pid_t pid_ = -1;
};

// A UDP socket of the namespace, bound to address:0.
int SocketIn(const std::string& ns, const char* address) {
  const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (target >= 0 && self >= 0 && ::setns(target, CLONE_NEWNET) == 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
    ::setns(self, CLONE_NEWNET);
  }
  if (target >= 0) ::close(target);
  if (self >= 0) ::close(self);
  return fd;
}

// The server is up once it answers a read request for a missing file.
bool AnswersAt(int fd, const char* address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const std::string rrq("\0\1probe-none\0octet\0", 19);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[600];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n >= 2 && buf[0] == 0 && buf[1] == 5) return true;
    }
  }
  return false;
}

TEST(TftpdHpa, EmergencyLoadingIsStoredByteForByte) {
  if (::access(kTftpd, X_OK) != 0) GTEST_SKIP() << kTftpd << " is missing (package tftpd-hpa)";
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  test::ScratchNamespace ns("fwtftp", RunQuiet);
  if (!ns.ok()) GTEST_SKIP() << "cannot make a network namespace here";
  ASSERT_EQ(ns.Ip({"link", "set", "lo", "up"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", "10.0.3.1/24", "dev", "lo"}), 0);
  ASSERT_EQ(ns.Ip({"addr", "add", "10.0.3.2/24", "dev", "lo"}), 0);

  TTempDir dir;
  const std::string root = dir.Path() + "/root";
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  ::chmod(root.c_str(), 0777);  // the server writes as an unprivileged user
  TServerGroup server(ns.Exec(kTftpd, {"--foreground", "--listen", "--address", "10.0.3.1:5000",
                                       "--create", "--refuse", "blksize", "--secure", root}));

  const int probe = SocketIn(ns.name(), "10.0.3.2");
  ASSERT_GE(probe, 0);
  const bool up = AnswersAt(probe, "10.0.3.1", 5000);
  ::close(probe);
  ASSERT_TRUE(up) << "tftpd-hpa did not answer";

  TServiceState state;
  TLines lines;
  const int fd = SocketIn(ns.name(), "10.0.3.2");
  ASSERT_GE(fd, 0);
  TUdpTransport udp(state, fd);
  TServiceExchange exchange(state, udp, udp, lines);
  // Netascii mode: no CR in the file, so the server stores it unchanged.
  std::string content(512 * 5 + 77, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 11 + (i >> 9));
    if (content[i] == '\r') content[i] = 'r';
  }
  const std::string file = dir.Write("fw_87j60.bin", content);
  EXPECT_TRUE(EmergencyLoad87J60(exchange, file)) << (lines.lines.empty() ? "" : lines.lines.back());
  // The final acknowledgement is sent once the file is written.
  EXPECT_EQ(ReadAll(root + "/fw_87j60.bin"), content);
  EXPECT_NE(state.Target().port, 5000);  // moved to the server's transfer port
}

}  // namespace
