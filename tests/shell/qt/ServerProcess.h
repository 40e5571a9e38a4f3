// A server executable run as a child process, for the tests that start the
// real programs: ready when it says so over the service-manager socket, its
// route and arp commands recorded in its data directory and never run.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

namespace lorvex::test {

namespace fs = std::filesystem;

// How the program is started: without windows, or with its main window
// drawn offscreen (no display needed, nobody to answer its boxes).
enum class Mode { Headless, WindowOffscreen };

// The file in the data directory where the server's commands are recorded.
inline constexpr char kCommandLogName[] = "commands.log";

// Whether a UDP socket of this network namespace is bound to the port, read
// from the kernel's table: unlike a probing bind, it can never take the port
// from a server that is about to bind it.
inline bool PortBound(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  std::getline(in, line);  // titles
  while (std::getline(in, line)) {
    // "  sl  local_address rem_address ...": the local address is field 2.
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t start = line.find_first_not_of(' ', colon + 1);
    std::size_t end = line.find(' ', start);
    if (start == std::string::npos || end == std::string::npos) continue;
    const std::string local = line.substr(start, end - start);
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
  }
  return false;
}

class Server {
 public:
  Server(const std::string& exe, const fs::path& dir, std::vector<std::string> extra = {},
         Mode mode = Mode::Headless)
      : child_(Argv(exe, dir, extra, mode), Options(dir, mode)) {}

  // "READY=1": the listeners are bound and the workers run.
  bool WaitReady(int ms = 10000) {
    return child_.WaitForNotify("READY=1", std::chrono::milliseconds(ms));
  }
  // Reads standard output and error until a line contains `text` or the time is up.
  bool WaitForLine(const std::string& text, int ms = 5000) {
    return child_.WaitForLine(text, std::chrono::milliseconds(ms));
  }
  // Sends the signal and waits (bounded) for the exit status; -1 when it did not end.
  int Stop(int sig, int ms = 10000) { return child_.Stop(sig, std::chrono::milliseconds(ms)); }
  std::string Output() const { return child_.Output(); }
  std::string Notifications() const { return child_.Notifications(); }
  void Signal(int sig) { child_.Signal(sig); }
  // Whether the process has ended (its status is then kept).
  bool Exited() { return child_.Exited(); }
  int ExitStatus() const { return child_.ExitStatus(); }
  TChild& Child() { return child_; }
  pid_t Pid() const { return child_.Pid(); }

 private:
  static std::vector<std::string> Argv(const std::string& exe, const fs::path& dir,
                                       const std::vector<std::string>& extra, Mode mode) {
    std::vector<std::string> args{exe, "--dir", dir.string()};
    if (mode == Mode::Headless) args.insert(args.begin() + 1, "--headless");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static TChildOptions Options(const fs::path& dir, Mode mode) {
    TChildOptions o;
    o.notify = true;
    o.env.emplace_back("LORVEX_TEST_COMMAND_LOG", (dir / kCommandLogName).string());
    if (mode == Mode::WindowOffscreen) o.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    return o;
  }

  TChild child_;
};

}  // namespace lorvex::test
