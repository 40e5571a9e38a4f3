// The control socket itself: binding in a data directory of any length, its
// mode, stale and live sockets, the peer check, and one request with its
// streamed answer per connection.
#include "shell/core/ControlServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace lorvex::control;

// Runs posted work at once, on the server's thread.
class InlineExecutor final : public IControlExecutor {
 public:
  // The handler and all its calls on the connection are over before Post returns. Plain locals
  // captured by the handler need no lock while the test waits for the answer's end before it reads
  // them.
  void Post(std::function<void()> work) override { work(); }
};

// Binds without listening, which is the state a dead server's socket is in. `fd` is set even when
// the bind fails, so the caller closes it either way. `path` must be shorter than sun_path: the
// copy checks no bound, and the terminating zero comes from the zeroed structure.
bool Bind(const std::string& path, int& fd) {
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

class ControlServerTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in the string it is given, so `made` is a writable copy and holds the
  // real name afterwards.
  ControlServerTest() {
    char base[] = "cs.XXXXXX";
    fs::path tmp = fs::temp_directory_path();
    std::string made = (tmp / base).string();
    EXPECT_NE(::mkdtemp(made.data()), nullptr);
    root = made;
    // A data directory whose path is 200 bytes long, more than a socket
    // address can hold.
    dir = root;
    while (dir.string().size() < 200) dir /= "d123456789";
    // Each step of the loop adds 11 bytes, the slash and ten characters, so it can overshoot. From
    // a 14-byte root, 17 steps give 201 bytes and this cut drops the last one, which makes the
    // length exactly 200 whatever the temporary directory is.
    dir = dir.string().substr(0, 200);
    fs::create_directories(dir);
    EXPECT_EQ(dir.string().size(), 200u);
    // O_PATH gives a descriptor that only names the directory. That is enough to build a path
    // through it and needs no read permission on the directory.
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  // Servers are locals of the test bodies, so they are destroyed before the fixture takes their
  // directory away.
  ~ControlServerTest() override {
    ::close(dirFd);
    fs::remove_all(root);
  }

  // A name for the socket that goes through the open directory instead of its 200-byte path. The
  // clients copy it into sun_path without a length check and so rely on it being short.
  std::string SocketPath() const { return PathInDirFd(dirFd, kSocketName); }

  // Connects, sends `request`, reads the answer to its end (bounded).
  std::string Exchange(const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = SocketPath();
    std::memcpy(a.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      // Returned as if it were an answer, so the caller's comparison fails and prints the reason.
      return "connect failed";
    }
    // MSG_NOSIGNAL turns a server that has already closed into a failed expectation; without it
    // SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string answer;
    char buf[256];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The ten seconds bound each wait, not the whole exchange. On a timeout the part received so
      // far is returned, and the caller's comparison shows what is missing.
      if (::poll(&p, 1, 10000) != 1) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means that the server closed the connection, which is how the end of an answer is
      // recognised here.
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  static std::string Request(const std::string& verb) {
    TControlRequest r;
    r.verb = verb;
    return EncodeRequest(r);
  }

  // `root` is the short directory that is removed at the end, `dir` the long one below it that the
  // servers work in.
  fs::path root, dir;
  int dirFd = -1;
  InlineExecutor executor;
};

TEST_F(ControlServerTest, LongDataDirectoryOwnerOnlySocketAndStreamedAnswer) {
  std::vector<std::string> verbs;
  TControlServer server(dir.string(), executor,
                        [&](const TControlRequest& r, const std::shared_ptr<TControlConnection>& c) {
                          verbs.push_back(r.verb);
                          c->Message("Повтор пакета N-1");
                          c->Data("x: 1");
                          // The three calls map to the three lines expected below: Message is sent
                          // with "> ", Data with "= ", and Refused becomes status 1 followed by
                          // the text.
                          c->Finish(TExit::Refused, "done");
                        });
  ASSERT_EQ(server.Start(), "");
  struct stat st {};
  // stat can take the long path, because only socket addresses have the small limit.
  ASSERT_EQ(::stat((dir / kSocketName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(Exchange(Request("status")), "> Повтор пакета N-1\n= x: 1\nstatus 1 done\n");
  // One request per connection; the next connection is served as well.
  EXPECT_EQ(Exchange(Request("devices")), "> Повтор пакета N-1\n= x: 1\nstatus 1 done\n");
  EXPECT_EQ(verbs, (std::vector<std::string>{"status", "devices"}));

  server.Stop();
  // symlink_status looks at the directory entry itself, so this holds only if Stop removed the
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kSocketName)));
}

TEST_F(ControlServerTest, BadRequestIsAnsweredWithoutReachingTheHandler) {
  bool called = false;
  TControlServer server(dir.string(), executor,
                        [&](const TControlRequest&, const std::shared_ptr<TControlConnection>&) {
                          called = true;
                        });
  ASSERT_EQ(server.Start(), "");
  // The first two lines are well formed; the third is what spoils the request. The comparison
  // below is a prefix test, as rfind from position 0 can match only at the start.
  const std::string answer = Exchange("lorvex-control 1\nverb status\nrm -rf x\n\n");
  EXPECT_EQ(answer.rfind("status 2 bad request", 0), 0u) << answer;
  EXPECT_FALSE(called);
}

TEST_F(ControlServerTest, HandlerWithoutAnAnswerStillEndsWithAStatus) {
  TControlServer server(dir.string(), executor,
                        [](const TControlRequest&, const std::shared_ptr<TControlConnection>& c) {
                          // The handler returns without calling Finish, so the status line
                          // expected below has to come from the server's side. Its wording is left
                          // open; only the code 2 is checked.
                          c->Message("line");
                        });
  ASSERT_EQ(server.Start(), "");
  const std::string answer = Exchange(Request("status"));
  EXPECT_EQ(answer.rfind("> line\nstatus 2 ", 0), 0u) << answer;
}

TEST_F(ControlServerTest, StaleSocketIsReplacedLiveOneAndOtherFilesAreNot) {
  auto handler = [](const TControlRequest&, const std::shared_ptr<TControlConnection>& c) {
    c->Finish(TExit::Ok);
  };
  {
    // A socket left by a dead server: bound, nobody listening.
    int fd = -1;
    // Closing the descriptor does not remove the name from the directory, so Start finds a socket
    // file that refuses connections.
    ASSERT_TRUE(Bind(SocketPath(), fd));
    ::close(fd);
    TControlServer server(dir.string(), executor, handler);
    EXPECT_EQ(server.Start(), "");
    EXPECT_EQ(Exchange(Request("status")), "status 0\n");

    // While it runs, a second server on the same directory keeps off.
    TControlServer second(dir.string(), executor, handler);
    EXPECT_NE(second.Start(), "");
    EXPECT_FALSE(second.Running());
    // Asked again because the second server's failed Start must not have removed or replaced the
    // socket of the first.
    EXPECT_EQ(Exchange(Request("status")), "status 0\n");
  }
  // Something that is not a socket is left alone.
  std::ofstream(dir / kSocketName) << "data";
  // The first server went out of scope above and freed the name; a stream could not have opened a
  // socket file for writing.
  TControlServer server(dir.string(), executor, handler);
  EXPECT_NE(server.Start(), "");
  std::ifstream in(dir / kSocketName);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "data");
}

TEST_F(ControlServerTest, PeerGoneIsNoticed) {
  std::mutex m;
  std::condition_variable cv;
  bool gone = false;
  int clientFd = -1;
  // The handler runs on its own thread so that the test can close the
  // client while the command runs.
  class ThreadExecutor final : public IControlExecutor {
   public:
    // Good for one request at a time: assigning to a std::thread that is still joinable terminates
    // the program.
    void Post(std::function<void()> work) override { t = std::thread(std::move(work)); }
    ~ThreadExecutor() override {
      if (t.joinable()) t.join();
    }
    std::thread t;
  } threads;
  // Declared after `threads`, so the server is destroyed first and the handler's thread is joined
  // after it. The mutex, the condition and `gone` are declared earlier still and outlive both.
  TControlServer server(dir.string(), threads,
                        [&](const TControlRequest&, const std::shared_ptr<TControlConnection>& c) {
                          c->Message("started");
                          // Bounded: the client closes at once after the first line.
                          for (int i = 0; i < 10000 && !c->PeerGone(); ++i) {
                            // A poll on no descriptors, used as a one-millisecond sleep. 10000
                            // rounds take about ten seconds, less than the twenty the test waits.
                            pollfd none{-1, 0, 0};
                            ::poll(&none, 0, 1);
                          }
                          std::lock_guard<std::mutex> g(m);
                          gone = c->PeerGone();
                          cv.notify_all();
                        });
  ASSERT_EQ(server.Start(), "");
  clientFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = SocketPath();
  std::memcpy(a.sun_path, path.data(), path.size());
  ASSERT_EQ(::connect(clientFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = Request("status");
  ASSERT_EQ(::send(clientFd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[64];
  pollfd p{clientFd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  // The first bytes prove that the handler is running, so the close below happens in the middle of
  // the command.
  ASSERT_GT(::recv(clientFd, buf, sizeof buf, 0), 0);
  ::close(clientFd);
  std::unique_lock<std::mutex> lk(m);
  // The predicate covers a handler that has notified before the wait begins.
  cv.wait_for(lk, std::chrono::seconds(20), [&] { return gone; });
  EXPECT_TRUE(gone);
  // Released before Stop, so that a handler still on its way to the mutex is not held up.
  lk.unlock();
  server.Stop();
}

// A peer of another user id is refused even when the socket's mode would
// let it in. Needs root to take another user id in a child.
TEST_F(ControlServerTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  bool called = false;
  TControlServer server(dir.string(), executor,
                        [&](const TControlRequest&, const std::shared_ptr<TControlConnection>& c) {
                          called = true;
                          c->Finish(TExit::Ok);
                        });
  ASSERT_EQ(server.Start(), "");
  // Open the way for the other user: the test's own directory and socket.
  for (fs::path p = dir; p.string().size() >= root.string().size(); p = p.parent_path())
    ::chmod(p.c_str(), 0711);
  ::chmod((dir / kSocketName).c_str(), 0666);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Encoded before the fork. The server's thread does not exist in the child, and a lock it held
  // would stay locked there, so the child keeps to system calls on prepared data.
  const std::string req = Request("status");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    ::close(out[0]);
    // The group goes first, since after setuid the child may no longer change it. Exit codes 3 and
    // 4 tell a failed preparation from a failed connect.
    if (::chdir(dir.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Relative to the directory entered above, so the bare name fits into the address.
    std::strcpy(a.sun_path, kSocketName);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) (void)!::write(out[1], buf, static_cast<std::size_t>(n));
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[256];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of file comes once the child has exited, and only because the parent closed its own
    // write end above.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Zero means that the child read the answer to its end. A child killed by its alarm has not
  // exited normally and fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer.rfind("status 2 refused", 0), 0u) << answer;
  EXPECT_FALSE(called);
}

}  // namespace
