// The device simulator's answers to remote service: the real lorvex-devsim
// against a scripted server on 127.0.0.1 that never answers its
// registration, and sends it service requests from the server's port
// meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/Crc8.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Lays a telegram out as type, length, 0x55, code, data and check byte. The length counts the
// bytes after itself, so Frame(0xEF, 1, "admin") is 10 bytes long with 8 in f[1]. It is set before
// SetFrameCrc because the check byte covers the finished frame.
Bytes Frame(uint8_t type, uint8_t code, const std::string& data = {}) {
  Bytes f(data.size() + 5, 0);
  f[0] = type;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = 0x55;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}
// The data is copied through iterators, so zero bytes such as those in the version reply survive
// the string. In the expected replies a refusal is the request's code with its top bit set: 1
// becomes 0x81.
Bytes Reply(uint8_t code, Bytes data = {}) {
  return Frame(0xEF, code, std::string(data.begin(), data.end()));
}

const Bytes kVersions = Frame(0xFE, 21);
Bytes User(const std::string& u) { return Frame(0xEF, 1, u); }
Bytes Password(const std::string& p) { return Frame(0xEF, 2, p); }

struct Exchange {
  Bytes request;
  std::optional<Bytes> reply;  // none: the device stays silent
};

// The name becomes the test's suffix, so gtest needs it to be unique and made of letters, digits
// or underscores.
struct Case {
  const char* name;
  std::vector<std::string> options;  // "@cred" is the credentials file
  std::vector<Exchange> exchanges;
};

class DevSimService : public ::testing::TestWithParam<Case> {
 protected:
  // Checks are EXPECTs because ASSERT returns from its function, which a constructor does not
  // allow. The socket is bound here, before Start needs the port for the command line.
  DevSimService() {
    std::string made = (fs::temp_directory_path() / "ds.XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so dir is taken from it afterwards.
    EXPECT_NE(::mkdtemp(made.data()), nullptr);
    dir = made;
    const int fd = ::open((dir / "cred").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::write(fd, "admin\nsecret\n", 13), 13);
    ::close(fd);
    server = test::BindLoopback(SOCK_DGRAM, port);
  }
  ~DevSimService() override {
    // pid stays -1 when nothing was started, and kill(-1) would signal every process it may reach.
    // A simulator still waiting out its time-out is killed, then reaped.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(server);
    fs::remove_all(dir);
  }

  // The arguments are finished before the fork, so the child works on its own copy. The long
  // time-out keeps the simulator waiting for its registration while the exchanges run.
  void Start(std::vector<std::string> options) {
    std::vector<std::string> args{LORVEX_DEVSIM_PATH, "--server", "127.0.0.1:" + std::to_string(port),
                                  "--register-only", "--timeout", "30000", "--quiet"};
    for (std::string& o : options) args.push_back(o == "@cred" ? (dir / "cred").string() : o);
    pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // The pointers refer to the strings in args, which live until execv replaces the process. If
      // execv fails, _exit ends the child without running the parent's test code in it.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // The next datagram to the server, within the bound.
  std::optional<Bytes> Receive(sockaddr_in* from = nullptr) {
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return std::nullopt;
    uint8_t buf[256];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = ::recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n <= 0) return std::nullopt;
    if (from) *from = a;
    return Bytes(buf, buf + n);
  }

  fs::path dir;
  int server = -1;
  uint16_t port = 0;
  pid_t pid = -1;
};

// The registration is read for its sender's address, where the requests then go. Exchanges run
// strictly one after another, so the next datagram received belongs to the request just sent.
TEST_P(DevSimService, AnswersAsConfigured) {
  const Case& c = GetParam();
  Start(c.options);
  sockaddr_in device{};
  ASSERT_TRUE(Receive(&device).has_value());  // its registration, left unanswered
  auto send = [&](const Bytes& b) {
    ::sendto(server, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
  };
  for (const Exchange& e : c.exchanges) {
    send(e.request);
    if (!e.reply) {
      // Silence is shown by the answer to a version query sent after it
      // coming first.
      send(kVersions);
      auto r = Receive();
      ASSERT_TRUE(r.has_value());
      // An answer to the request itself would have come first with another code, such as 1 or
      // 0x81. Taking the version reply here also keeps it out of the next exchange.
      EXPECT_EQ((*r)[3], 21) << "request code " << int(e.request[3]);
      continue;
    }
    auto r = Receive();
    ASSERT_TRUE(r.has_value()) << "request code " << int(e.request[3]);
    EXPECT_EQ(*r, *e.reply) << "request code " << int(e.request[3]);
  }
}

// A version length of 5 is the frame's length byte: 3 plus two data bytes, where the full reply
// has six. "secre" shows that a mere prefix of the password is refused.
INSTANTIATE_TEST_SUITE_P(
    Options, DevSimService,
    ::testing::Values(
        Case{"CheckedAgainstTheCredentialsFile",
             {"--credentials", "@cred"},
             {{kVersions, Reply(21, {2, 3, 5, 7, 0, 0})},
              {User("admin"), Reply(1)},
              {User("root"), Reply(0x81)},
              {Password("secret"), Reply(2)},
              {Password("secre"), Reply(0x82)}}},
        Case{"ShortVersionReply", {"--version-length", "5"}, {{kVersions, Reply(21, {2, 3})}}},
        Case{"ChipOfChoice", {"--chip", "2"}, {{kVersions, Reply(21, {2, 3, 5, 7, 0, 2})}}},
        Case{"NoCredentialsRefusesEveryPair", {"--service"}, {{User("admin"), Reply(0x81)}}},
        Case{"RefuseMode",
             {"--credentials", "@cred", "--service-access", "refuse"},
             {{User("admin"), Reply(0x81)}, {Password("secret"), Reply(0x82)}}},
        Case{"SilentAccessCheck",
             {"--credentials", "@cred", "--service-access", "silent"},
             {{User("admin"), std::nullopt}, {Password("secret"), std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevSimServiceOptions, CredentialsFileOpenToOthersIsRefused) {
  std::string made = (fs::temp_directory_path() / "ds.XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path cred = fs::path(made) / "cred";
  const int fd = ::open(cred.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::write(fd, "admin\nsecret\n", 13), 13);
  ::fchmod(fd, 0640);
  ::close(fd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(LORVEX_DEVSIM_PATH, LORVEX_DEVSIM_PATH, "--credentials", cred.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit with 2 tells a refusal apart from a crash and from the 127 of a failed execl.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  fs::remove_all(made);
}

}  // namespace
}  // namespace lorvex
