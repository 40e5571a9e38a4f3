/*
 * Accepts one client at a time on a Unix socket in the data directory and hands its parsed request
 * to the executor, where the handler answers through a shared TControlConnection. Start sets up
 * the descriptors and then the thread, on which Run accepts and Serve reads. Stop wakes both
 * through a pipe, joins the thread and only then closes what it used. Serve writes nothing more to
 * a connection once its request is posted, and the connection's flags have no lock.
 */
#include "shell/core/ControlServer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lorvex::control {

namespace {

// A client that says nothing gets this long before it is dropped, so it
// cannot hold up the next one for ever.
constexpr int kRequestTimeoutMs = 5000;
// A client that stops reading its answer is given up after this long.
constexpr int kSendTimeoutMs = 5000;

bool FillAddress(sockaddr_un& a, const std::string& path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// Reads errno, so it has to run before any further call that may change it.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// True when a server answers on the socket at `path`.
bool SomeoneListens(const std::string& path) {
  sockaddr_un a{};
  if (!FillAddress(a, path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting to a socket file whose server has died fails, which is how Start tells a stale name
  // from one in use.
  const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return live;
}

}  // namespace

// The path holds only in this process and only while dirFd is open.
std::string PathInDirFd(int dirFd, const char* name) {
  return "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
}

TControlConnection::TControlConnection(int fd) : fd_(fd) {}

TControlConnection::~TControlConnection() {
  // A handler that drops its last reference without finishing still leaves the client a status
  // line.
  if (!finished_) Finish(TExit::Usage, "the server ended the command without an answer");
  ::close(fd_);
}

bool TControlConnection::WriteLine(const std::string& line) {
  if (broken_ || finished_) return false;
  std::string out = line + "\n";
  std::size_t done = 0;
  while (done < out.size()) {
    // send() may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that could end the process. The send timeout set in Serve also
    // shows up here as an error.
    ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool TControlConnection::Message(std::string_view text) { return WriteLine(MessageLine(text)); }
bool TControlConnection::Data(std::string_view text) { return WriteLine(DataLine(text)); }

void TControlConnection::Finish(TExit status, std::string_view text) {
  // Written before finished_ is set, since WriteLine drops everything afterwards; a second Finish
  // therefore sends nothing.
  WriteLine(StatusLine(status, text));
  finished_ = true;
  ::shutdown(fd_, SHUT_WR);
}

bool TControlConnection::PeerGone() {
  if (broken_) return true;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  // The zero timeout makes this a look without waiting; unread input alone does not count as gone.
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) broken_ = true;
  return broken_;
}

TControlServer::TControlServer(std::string dataDir, IControlExecutor& executor,
                               TControlHandler handler)
    : dataDir_(std::move(dataDir)), executor_(executor), handler_(std::move(handler)) {}

TControlServer::~TControlServer() { Stop(); }

std::string TControlServer::Start() {
  if (Running()) return {};
  dirFd_ = ::open(dataDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return ErrnoText("data directory");
  const std::string path = PathInDirFd(dirFd_, kSocketName);
  // Callers build the text before fail runs, so errno is read before the closes can change it.
  auto fail = [this](std::string why) {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    ::close(dirFd_);
    dirFd_ = -1;
    return why;
  };

  struct stat st {};
  // Without following links, a symbolic link of this name is seen as itself and refused as not a
  // socket.
  if (::fstatat(dirFd_, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(std::string(kSocketName) + " exists and is not a socket");
    if (SomeoneListens(path)) return fail("another server answers on " + std::string(kSocketName));
    // A dead server's socket.
    if (::unlinkat(dirFd_, kSocketName, 0) != 0) return fail(ErrnoText("stale control socket"));
  }

  sockaddr_un a{};
  if (!FillAddress(a, path)) return fail("control socket path too long");
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(ErrnoText("control socket"));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return fail(ErrnoText("control socket"));
  // No connection is taken before listen(), so nobody gets in before the
  // mode is narrowed.
  if (::fchmodat(dirFd_, kSocketName, 0600, 0) != 0 ||
      ::fstatat(dirFd_, kSocketName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    std::string why = ErrnoText("control socket mode");
    ::unlinkat(dirFd_, kSocketName, 0);
    return fail(why);
  }
  // Device and inode identify this very socket file for Stop.
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  if (::listen(listenFd_, 8) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    std::string why = ErrnoText("control socket");
    ::unlinkat(dirFd_, kSocketName, 0);
    return fail(why);
  }
  // Last, because the thread uses listenFd_ and wakeFds_ from its first step.
  thread_ = std::thread([this] { Run(); });
  return {};
}

void TControlServer::Stop() {
  if (!thread_.joinable()) return;
  // The byte is never read, so the pipe stays readable: a Serve in progress returns on it and Run
  // then sees it too.
  const char b = 1;
  (void)!::write(wakeFds_[1], &b, 1);
  thread_.join();
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  wakeFds_[0] = wakeFds_[1] = -1;
  ::close(listenFd_);
  listenFd_ = -1;
  // Only our own socket: another server may have taken the name since.
  struct stat st {};
  if (::fstatat(dirFd_, kSocketName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == socketDev_ &&
      st.st_ino == socketIno_)
    ::unlinkat(dirFd_, kSocketName, 0);
  ::close(dirFd_);
  dirFd_ = -1;
}

void TControlServer::Run() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
  }
}

void TControlServer::Serve(int fd) {
  // From here the connection owns fd, so each early return below also closes it.
  auto conn = std::make_shared<TControlConnection>(fd);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    conn->Finish(TExit::Usage, "refused: the control socket serves its own user only");
    return;
  }
  const timeval tv{kSendTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string text;
  char buf[512];
  for (;;) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) break;
    if (text == "\n") break;
    if (text.size() > kMaxRequestSize) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int r = ::poll(p, 2, kRequestTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      conn->Finish(TExit::Usage, "no complete request");
      return;
    }
    if (p[1].revents) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // The peer closed or failed early; ParseRequest judges what has come so far.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  TParsedRequest parsed = ParseRequest(text);
  if (!parsed.request) {
    conn->Finish(TExit::Usage, "bad request: " + parsed.error);
    return;
  }
  // The handler is copied and the connection shared, so the work does not refer to this server and
  // can run after Stop.
  executor_.Post([handler = handler_, request = std::move(*parsed.request), conn] {
    handler(request, conn);
  });
}

}  // namespace lorvex::control
