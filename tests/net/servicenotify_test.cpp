// The service-manager notification: one datagram with the state to the
// socket NOTIFY_SOCKET names, in the abstract namespace or by path; nothing
// (and no harm) when there is no socket to tell.
#include "net/ServiceNotify.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace {

// Sets NOTIFY_SOCKET for one case and puts back what was there.
class TNotifyVariable {
 public:
  explicit TNotifyVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("NOTIFY_SOCKET")) old_ = old;
    if (value) ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
    else ::unsetenv("NOTIFY_SOCKET");
  }
  ~TNotifyVariable() {
    if (old_) ::setenv("NOTIFY_SOCKET", old_->c_str(), 1);
    else ::unsetenv("NOTIFY_SOCKET");
  }

 private:
  std::optional<std::string> old_;
};

// A datagram socket bound at `address` (a leading '@': abstract).
int Bind(const std::string& address) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, address.data(), address.size());
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  if (address[0] == '@') a.sun_path[0] = '\0';
  else ++size;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return {};
  char buf[256];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(ServiceNotify, ReachesTheSocketByAbstractNameOrByPath) {
  lorvex::test::TTempDir dir;
  ASSERT_TRUE(dir.ok());
  // The socket's file through a short name of its directory: the test's own
  // directory may be deep.
  const int dirFd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  const std::string byPath = "/proc/self/fd/" + std::to_string(dirFd) + "/notify";
  const std::string abstract = "@lx-notify-" + std::to_string(::getpid());
  for (const std::string& address : {abstract, byPath}) {
    SCOPED_TRACE(address);
    const int fd = Bind(address);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    TNotifyVariable variable(address);
    EXPECT_TRUE(lorvex::NotifyServiceManager("READY=1"));
    EXPECT_EQ(Receive(fd), "READY=1");
    EXPECT_TRUE(lorvex::NotifyServiceManager("STOPPING=1"));
    EXPECT_EQ(Receive(fd), "STOPPING=1");
    ::close(fd);
  }
  ::close(dirFd);
}

TEST(ServiceNotify, WithoutASocketToTellNothingIsSent) {
  const std::optional<std::string> cases[] = {
      std::nullopt,                      // not under a service manager
      std::string(),                     // set but empty
      std::string("relative/notify"),    // neither a path nor abstract
      std::string("/") + std::string(200, 'x'),  // longer than a socket address
      std::string("@lx-nobody-listens-") + std::to_string(::getpid()),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    TNotifyVariable variable(value);
    EXPECT_FALSE(lorvex::NotifyServiceManager("READY=1"));
  }
}

}  // namespace
