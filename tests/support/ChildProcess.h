// One way for the tests to run a program: started without a shell, its
// standard output and error collected, readiness awaited on an output line,
// a condition or the service-manager notification ("READY=1"), every wait
// bounded, and the child (with its process group) killed and reaped on
// every path. When the test has failed, the destructor shows what the child
// printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lorvex::test {

using namespace std::chrono_literals;

struct TChildOptions {
  // Set (or, with an empty value, removed) in the child's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // A notification socket of the test's own, named in NOTIFY_SOCKET. It is
  // an abstract socket, so a child inside another network namespace cannot
  // reach it: await such a child by its output instead.
  bool notify = false;
  // Standard input from a pipe the test writes (WriteInput); else /dev/null.
  bool input = false;
  // The child's working directory; empty: the test's own.
  std::string workDir;
};

class TChild {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TChild(std::vector<std::string> argv, TChildOptions options = {})
      : argv_(std::move(argv)) {
    if (argv_.empty()) return;
    std::vector<std::string> env = Environment(options.env);
    if (options.notify && OpenNotifySocket()) env.push_back("NOTIFY_SOCKET=@" + notifyName_);

    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    if (options.input && ::pipe2(in, O_CLOEXEC) != 0) return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workDir.empty())
      posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    if (options.input) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that whatever it starts goes with it.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args, envp;
    for (std::string& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (options.input) {
      ::close(in[0]);
      in_ = in[1];
    }
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      errors_ = std::string("cannot start ") + argv_[0] + ": " + std::strerror(rc) + "\n";
    }
    // Output is read as it comes, so a child that prints much never blocks
    // on a full pipe while the test is busy elsewhere.
    if (::pipe2(wake_, O_CLOEXEC) == 0) reader_ = std::thread([this] { Collect(); });
  }

  ~TChild() {
    Kill();
    StopReader();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s", Describe().c_str());
    for (int fd : {out_, err_, in_, notify_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return pid_ > 0 || exitStatus_ >= 0; }
  pid_t Pid() const { return pid_; }

  // Waits until `until` holds or the time is up. It is asked again at
  // least every 20 ms, so it may look at more than the output (a file, a
  // datagram).
  bool WaitFor(const std::function<bool()>& until, std::chrono::milliseconds timeout = 10s) {
    const auto end = Clock::now() + timeout;
    while (!until()) {
      if (Clock::now() >= end) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 20ms);
    }
    return true;
  }
  // A line of standard output or error that contains `text`.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return HasOutput(text); }, timeout);
  }
  // A notification that contains `state` ("READY=1", "STOPPING=1").
  bool WaitForNotify(const std::string& state, std::chrono::milliseconds timeout = 10s) {
    return WaitFor(
        [&] {
          std::lock_guard lock(mutex_);
          return notes_.find(state) != std::string::npos;
        },
        timeout);
  }
  bool HasOutput(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return output_.find(text) != std::string::npos || errors_.find(text) != std::string::npos;
  }

  // The exit status (128 + signal for a signal), once it has ended within
  // the time.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 10s) {
    if (!WaitFor([&] { return Exited(); }, timeout)) return std::nullopt;
    AwaitOutputEnd();
    return exitStatus_;
  }
  // Sends `sig` and waits for the end: the status, or -1 when it did not end.
  int Stop(int sig = SIGTERM, std::chrono::milliseconds timeout = 10s) {
    Signal(sig);
    return WaitExit(timeout).value_or(-1);
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  int ExitStatus() const { return exitStatus_; }

  bool WriteInput(const std::string& bytes) {
    if (in_ < 0) return false;
    return ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Copies: the reader may be appending meanwhile.
  std::string Output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::string Notifications() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  // The command line and everything it printed, for a failure message.
  std::string Describe() const {
    std::lock_guard lock(mutex_);
    std::string text = "--- child:";
    for (const std::string& a : argv_) text += " " + a;
    if (exitStatus_ >= 0) text += " (exit " + std::to_string(exitStatus_) + ")";
    text += "\n--- standard output:\n" + output_ + "\n--- standard error:\n" + errors_ + "\n---\n";
    return text;
  }

 private:
  static std::vector<std::string> Environment(
      const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool changed = name == "NOTIFY_SOCKET";
      for (const auto& c : changes) changed = changed || c.first == name;
      if (!changed) env.push_back(entry);
    }
    for (const auto& c : changes)
      if (!c.second.empty()) env.push_back(c.first + "=" + c.second);
    return env;
  }

  // An abstract datagram socket: no file, no path length to mind.
  bool OpenNotifySocket() {
    static std::atomic<unsigned> counter{0};
    notifyName_ = "lorvex-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (notify_ < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, notifyName_.data(), notifyName_.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + notifyName_.size());
    if (::bind(notify_, reinterpret_cast<sockaddr*>(&a), size) != 0) {
      ::close(notify_);
      notify_ = -1;
      return false;
    }
    return true;
  }

  // The reader thread: the pipes and the notification socket until both
  // pipes are closed at the child's end, or until it is told to stop.
  void Collect() {
    bool outOpen = out_ >= 0, errOpen = err_ >= 0;
    char buf[4096];
    while (outOpen || errOpen) {
      pollfd p[4] = {{outOpen ? out_ : -1, POLLIN, 0},
                     {errOpen ? err_ : -1, POLLIN, 0},
                     {notify_, POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
      if (::poll(p, 4, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[3].revents) break;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        std::lock_guard lock(mutex_);
        if (n > 0) (i == 0 ? output_ : errors_).append(buf, static_cast<std::size_t>(n));
        else (i == 0 ? outOpen : errOpen) = false;
      }
      if (p[2].revents & POLLIN) {
        const ssize_t n = ::recv(notify_, buf, sizeof buf, 0);
        std::lock_guard lock(mutex_);
        if (n > 0) notes_.append(buf, static_cast<std::size_t>(n)).push_back('\n');
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
  }
  // What the child wrote before it ended; bounded, since a grandchild may
  // hold the pipes open.
  void AwaitOutputEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 1s, [this] { return outputEnded_; });
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    AwaitOutputEnd();
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    reader_.join();
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exitStatus_ = 128 + SIGKILL;
  }

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int out_ = -1, err_ = -1, in_ = -1, notify_ = -1;
  int wake_[2] = {-1, -1};
  std::string notifyName_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_, errors_, notes_;
  bool outputEnded_ = false;
  std::thread reader_;
};

// Runs a program to its end: its status (-1 when it had to be killed at
// the time limit) and what it printed.
struct TRunResult {
  int status = -1;
  std::string out;
  std::string err;
};
inline TRunResult RunToEnd(std::vector<std::string> argv, std::chrono::milliseconds timeout = 60s,
                           TChildOptions options = {}) {
  TChild child(std::move(argv), std::move(options));
  TRunResult r;
  r.status = child.WaitExit(timeout).value_or(-1);
  r.out = child.Output();
  r.err = child.Errors();
  return r;
}

}  // namespace lorvex::test
