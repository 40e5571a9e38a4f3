// A real engine with its first listener on loopback and the real
// lorvex-devsim registering with it, for the configurator's end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "configurator/ConfigExchange.h"
#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "service/EngineServiceTransport.h"
#include "tests/support/Loopback.h"

namespace lorvex::configurator::test {

namespace fs = std::filesystem;
using lorvex::test::WaitUntil;

class TTempDir {
 public:
  TTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~TTempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// lorvex-devsim for the duration of a test; stopped like Ctrl-C, killed if
// it does not leave in time.
class TDevSim {
 public:
  explicit TDevSim(const std::vector<std::string>& args) {
    std::vector<std::string> all{LORVEX_DEVSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TDevSim() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10000)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits for the frame queue's notice, a few milliseconds at most per step.
class TRealPump final : public service::IServicePump {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void PumpOnce() override {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_for(lk, std::chrono::milliseconds(10), [&] { return signalled_; });
    signalled_ = false;
  }
  void Notify() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

struct TNoMessages final : service::IServiceMessages {
  void Message(std::string_view) override {}
};

struct TCancelView final : IConfigView {
  bool AskContinue() override { return false; }
};

// A real engine with its first listener on a loopback port, registration
// open, and the configurator's frames going to a queue.
class TEngineRig {
 public:
  TEngineRig()
      : reports_(settings_),
        engine_(reports_, settings_, TCipherConstants::Defaults(), "/dev/null"),
        listeners_(engine_.Ring()),
        transport_(engine_),
        service_(engine_.Service(), transport_, pump_, messages_) {
    settings_.registrationEnabled = true;
    settings_.registrationPermanent = true;
    engine_.SetSender(&listeners_);
    engine_.Intake().SetConfiguratorSink(&queue_);
    queue_.SetNotify([this] { pump_.Notify(); });
    error_ = listeners_.Listener(0).Activate("127.0.0.1", 0);
    engine_.StartWorkers();
  }
  ~TEngineRig() {
    engine_.StopWorkers();
    listeners_.DeactivateAll();
  }
  const std::string& Error() const { return error_; }
  uint16_t Port() { return listeners_.Listener(0).LocalPort(); }

  // The cell of a registered device, once its address is known.
  std::optional<uint16_t> Cell(uint8_t n1, uint8_t n2, uint8_t n3) {
    std::lock_guard<std::mutex> g(engine_.Lock);
    TBuffClient& t = engine_.Table();
    for (std::size_t i = 0; i < t.Count(); ++i) {
      const TClientRec& c = t.Cell(i);
      if (c.inUse() && c.n1() == n1 && c.n2() == n2 && c.n3() == n3 && c.peerPort() != 0)
        return static_cast<uint16_t>(i);
    }
    return std::nullopt;
  }
  uint16_t PeerPort(uint16_t cell) {
    std::lock_guard<std::mutex> g(engine_.Lock);
    return engine_.Table().Cell(cell).peerPort();
  }

  service::TServiceExchange& Service() { return service_; }
  TConfigFrameQueue& Queue() { return queue_; }
  TRealPump& Pump() { return pump_; }

 private:
  TEngineSettings settings_;
  TReportQueue reports_;
  TEngine engine_;
  TUdpListeners listeners_;
  service::TEngineServiceTransport transport_;
  TRealPump pump_;
  TNoMessages messages_;
  service::TServiceExchange service_;
  TConfigFrameQueue queue_;
  std::string error_;
};

// The configuration the simulator keeps for a device, from its state file.
inline std::optional<std::vector<uint8_t>> StoredConfig(const std::string& stateFile, const std::string& console) {
  std::ifstream in(stateFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, who, hex;
    if (!(words >> tag >> who >> hex) || tag != "config" || who != console || hex.size() != 512) continue;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < 512; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  return std::nullopt;
}

inline std::vector<std::string> DevSimArgs(uint16_t port, const std::string& state, const char* first,
                                           const char* devices) {
  return {"--server", "127.0.0.1:" + std::to_string(port), "--devices", devices, "--first", first,
          "--state", state, "--duration", "120", "--keepalive-period", "2", "--quiet"};
}

}  // namespace lorvex::configurator::test
