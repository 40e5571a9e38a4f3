// The real device simulator for the service tests: a child process stopped
// and reaped on every path, a pump on the real clock, a message pane that
// keeps its lines, and the engine with its listener on 127.0.0.1 that the
// simulator registers with.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "service/EngineServiceTransport.h"
#include "service/ServiceExchange.h"
#include "tests/support/Loopback.h"
#include "tools/devsim/SettingsResponder.h"

#ifndef LORVEX_DEVSIM_PATH
#error "LORVEX_DEVSIM_PATH must name the lorvex-devsim executable"
#endif

namespace lorvex::service::testing {

class TRealPump final : public IServicePump {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void PumpOnce() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

class TLines final : public IServiceMessages {
 public:
  void Message(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The simulator as a child process, stopped and reaped on every path.
class TDevSim {
 public:
  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> all{LORVEX_DEVSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  // Asks it to stop as Ctrl-C does and waits for it, killing it after the
  // deadline. True when it ended by itself.
  bool Stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = test::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 20000);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended;
  }
  ~TDevSim() { Stop(); }

 private:
  pid_t pid_ = -1;
};


// An engine on 127.0.0.1 with registration open, the simulator's device
// 3/4/5 registered with it and made the device under service, and the
// exchange of the procedures over it.
class TDevsimBench {
 public:
  TDevsimBench()
      : reports_(settings_),
        engine_(reports_, settings_, TCipherConstants::Defaults(), "/dev/null"),
        listeners_(engine_.Ring()),
        transport_(engine_),
        exchange(engine_.Service(), transport_, pump_, lines) {}
  ~TDevsimBench() {
    devsim.Stop();
    engine_.StopWorkers();
    listeners_.DeactivateAll();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Returns an empty string, or what went wrong.
  std::string Start() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sd.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return "no temporary directory";
    dir_ = pattern;
    settings_.registrationEnabled = true;
    engine_.SetSender(&listeners_);
    if (std::string e = listeners_.Listener(0).Activate("127.0.0.1", 0); !e.empty()) return e;
    engine_.StartWorkers();
    if (!devsim.Start({"--server", "127.0.0.1:" + std::to_string(listeners_.Listener(0).LocalPort()),
                       "--first", "3/4/5", "--unique", "0102", "--state", State(), "--duration",
                       "120", "--keepalive-period", "1", "--quiet"}))
      return "lorvex-devsim not started";
    const bool registered = test::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(engine_.Lock);
          for (const DeviceRow& row : engine_.Table().Rows())
            if (row.inUse && row.cols[2] == "3/4/5") {
              engine_.Service().SetDeviceUnderService(static_cast<uint16_t>(std::stoi(row.cols[3])));
              return true;
            }
          return false;
        },
        20000);
    return registered ? std::string() : "the simulated device did not register";
  }

  std::string State() const { return dir_ + "/state"; }
  const std::string& Dir() const { return dir_; }

  // The store of the device as the stopped simulator left it; empty when
  // the simulator did not stop by itself or left no line for the device.
  std::optional<devsim::TDeviceSettings> Stored() {
    if (!devsim.Stop()) return std::nullopt;
    std::ifstream in(State());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("settings ", 0) != 0) continue;
      devsim::TConsole console{};
      devsim::TDeviceSettings s;
      if (!devsim::ParseSettingsLine(line, console, s).empty()) return std::nullopt;
      if (console == devsim::TConsole{3, 4, 5}) return s;
    }
    return std::nullopt;
  }

 private:
  TEngineSettings settings_;
  TReportQueue reports_;
  TEngine engine_;
  TUdpListeners listeners_;
  TEngineServiceTransport transport_;
  TRealPump pump_;
  std::string dir_;

 public:
  TLines lines;
  TServiceExchange exchange;
  TDevSim devsim;
};

}  // namespace lorvex::service::testing
