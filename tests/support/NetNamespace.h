// A network namespace a test creates for itself, so that addresses and
// routes can change without touching this machine's own network.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lorvex::test {

class ScratchNamespace {
 public:
  using Argv = std::vector<std::string>;
  // Runs a command to its end: its exit status, anything but 0 when it could
  // not start.
  using Runner = std::function<int(const Argv&)>;

  // The namespace is named `prefix` and this process's id; one left over by a
  // killed run of the same name goes first. ok() tells whether it was made.
  ScratchNamespace(const std::string& prefix, Runner run)
      : name_(prefix + std::to_string(::getpid())), run_(std::move(run)) {
    if (::access(("/run/netns/" + name_).c_str(), F_OK) == 0) run_({"ip", "netns", "del", name_});
    ok_ = run_({"ip", "netns", "add", name_}) == 0;
  }
  ~ScratchNamespace() {
    if (ok_) run_({"ip", "netns", "del", name_});
  }
  ScratchNamespace(const ScratchNamespace&) = delete;
  ScratchNamespace& operator=(const ScratchNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // `ip -n <namespace> args...`: its exit status.
  int Ip(const Argv& args) const {
    Argv argv{"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_(argv);
  }
  // The command line that runs `program args...` inside the namespace.
  Argv Exec(const std::string& program, const Argv& args) const {
    Argv argv{"ip", "netns", "exec", name_, program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

 private:
  std::string name_;
  Runner run_;
  bool ok_ = false;
};

}  // namespace lorvex::test
