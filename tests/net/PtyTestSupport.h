// Helpers for tests of the workstation port over real pseudo-terminals: a
// temporary data directory, the workstation's end of a pair, reads with a
// bounded deadline, and running a program as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineInterfaces.h"

#include "tests/support/ChildProcess.h"

namespace lorvex::test {

using TBytes = std::vector<uint8_t>;

// Bytes that a tty left in cooked mode would change, swallow or act on:
// CR, LF, ^C, ^D, XON, XOFF, ^Z, DEL, NUL.
inline const TBytes kAwkwardFrame = {0xFE, 0x0A, 0x0D, 0x0A, 0x03, 0x04,
                                     0x11, 0x13, 0x1A, 0x7F, 0x00, 0xFF};

inline int MsLeft(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  end - std::chrono::steady_clock::now())
                  .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class TTempDataDir {
 public:
  TTempDataDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvex-port-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TTempDataDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TTempDataDir(const TTempDataDir&) = delete;
  TTempDataDir& operator=(const TTempDataDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Port(const std::string& name) const { return path_ + "/ports/" + name; }

  // The names of the symlinks in ports/.
  std::set<std::string> Links() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_ + "/ports", ec))
      if (e.is_symlink(ec)) names.insert(e.path().filename().string());
    return names;
  }

  std::string LinkTarget(const std::string& name) const {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(Port(name), ec);
    return ec ? std::string() : target.string();
  }

 private:
  std::string path_;
};

// A serial port as a workstation program opens it.
class TWorkstationEnd {
 public:
  explicit TWorkstationEnd(const std::string& path, bool makeRaw = true) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0 && makeRaw) MakeRaw();
  }
  ~TWorkstationEnd() { Close(); }
  TWorkstationEnd(const TWorkstationEnd&) = delete;
  TWorkstationEnd& operator=(const TWorkstationEnd&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void MakeRaw() {
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }

  bool Write(const TBytes& bytes) const { return WriteFd(fd_, bytes); }
  TBytes ReadBytes(std::size_t n, int ms = 3000) const { return ReadFd(fd_, n, ms); }

  static bool WriteFd(int fd, const TBytes& bytes) {
    std::size_t done = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd, POLLOUT, 0};
      if (MsLeft(end) == 0) return false;
      ::poll(&p, 1, MsLeft(end));
    }
    return true;
  }

  // Reads until n bytes came or `ms` passed.
  static TBytes ReadFd(int fd, std::size_t n, int ms) {
    TBytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
      int left = MsLeft(end);
      if (left == 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      uint8_t buf[512];
      ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
      if (r > 0) got.insert(got.end(), buf, buf + r);
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// Calls Read until n bytes came or `ms` passed.
inline TBytes ReadFromPort(IWorkstationPort& port, std::size_t n, int ms = 3000) {
  TBytes got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t buf[256];
  while (got.size() < n && MsLeft(end) > 0) {
    std::size_t r = port.Read(buf, std::min(sizeof buf, n - got.size()));
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

// Waits for a child with a deadline, killing it when the deadline passes.
// Returns the exit code, or -1 when it did not exit by itself.
inline int WaitChild(pid_t pid, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (MsLeft(end) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct TProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments in a working directory and collects its
// output.
inline TProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& cwd, int ms = 10000) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  TChildOptions options;
  options.workDir = cwd;
  TRunResult r = RunToEnd(std::move(argv), std::chrono::milliseconds(ms), options);
  return {r.status, std::move(r.out), std::move(r.err)};
}

}  // namespace lorvex::test
