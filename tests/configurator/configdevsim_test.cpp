// The configurator against the real lorvex-devsim over loopback: the
// device registers with a real engine and its UDP listener, the exchange
// talks to it through the engine, and the simulator's state file shows
// exactly what was written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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
#include "configurator/ConfigFile.h"
#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "service/EngineServiceTransport.h"
#include "tests/support/Loopback.h"

namespace lorvex::configurator {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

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
std::optional<std::vector<uint8_t>> StoredConfig(const std::string& stateFile, const std::string& console) {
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

std::vector<uint8_t> ImageOf(const TConfigExchange& e) {
  const auto img = e.Image().Image();
  return {img.begin(), img.end()};
}

std::vector<std::string> DevSimArgs(uint16_t port, const std::string& state, const char* first,
                                    const char* devices) {
  return {"--server", "127.0.0.1:" + std::to_string(port), "--devices", devices, "--first", first,
          "--state", state, "--duration", "120", "--keepalive-period", "2", "--quiet"};
}

TEST(ConfigDevSim, ReadEditWriteChangesExactlyTheEditedBytes) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  TDevSim devsim(DevSimArgs(rig.Port(), state, "1/2/3", "2"));
  std::optional<uint16_t> a, b;
  ASSERT_TRUE(WaitUntil([&] { return (a = rig.Cell(1, 2, 3)) && (b = rig.Cell(1, 2, 4)); }, 15000));

  TServiceState& st = rig.Service().State();
  st.SetDeviceUnderService(*a);
  TCancelView viewA;
  TConfigExchange first(rig.Service(), viewA);
  ASSERT_TRUE(first.Identify(rig.Queue(), "<Пульт. номер - 1/2/3>"));
  EXPECT_EQ(first.Title(), "<Пульт. номер - 1/2/3> \"Вельтон-Net\"");
  ASSERT_TRUE(first.ReadImage(rig.Queue()));
  std::vector<uint8_t> expected(256, 0);
  expected[121] = 15;
  expected[123] = 30;
  ASSERT_EQ(ImageOf(first), expected);

  // A few edits as the window makes them.
  TBuffConfig& img = first.Image();
  img.SetLoopType(1, 2);
  img.SetCodeText(1, 0, "4711");
  img.SetKeyText(3, "A1B2C3D4");
  img.SetKeyPermissions(3, 0x21);
  img.Set(off::kPeriodEthern, 14);
  img.SetFob(true);
  img.Set(250, 0x99);
  img.Set(255, 0x42);
  expected = ImageOf(first);
  ASSERT_TRUE(first.WriteImage(rig.Queue()));
  EXPECT_EQ(first.Status(), "Запись OK.");
  ASSERT_TRUE(WaitUntil([&] { return StoredConfig(state, "1/2/3") == expected; }));

  // Read back: the device gives what was written.
  ASSERT_TRUE(first.ReadImage(rig.Queue()));
  EXPECT_EQ(ImageOf(first), expected);

  // Saved from this device and written to the other one: the same 256 bytes.
  std::string folder;
  ASSERT_EQ(EnsureConfigFolder(dir.Path(), first.DeviceType(), folder), "");
  const std::string file = folder + "/" + DefaultConfigFileName(first.DeviceType());
  ASSERT_EQ(SaveConfigFile(file, first.DeviceType(), first.Image()), "");

  st.SetDeviceUnderService(*b);
  TCancelView viewB;
  TConfigExchange second(rig.Service(), viewB);
  ASSERT_TRUE(second.Identify(rig.Queue(), "<Пульт. номер - 1/2/4>"));
  ASSERT_TRUE(LoadConfigFile(file, second.DeviceType(), second.Image()).ok);
  ASSERT_TRUE(second.WriteImage(rig.Queue()));
  ASSERT_TRUE(WaitUntil([&] { return StoredConfig(state, "1/2/4") == expected; }));
  EXPECT_EQ(StoredConfig(state, "1/2/3"), expected);
}

// A raw loopback socket instead of the engine: the simulator's split
// replies reach the exchange as two datagrams each.
class TSocketLink final : public service::IServiceTransport, public service::IServicePump {
 public:
  TSocketLink(TConfigFrameQueue& queue, uint16_t devicePort) : queue_(queue), devicePort_(devicePort) {
    uint16_t port = 0;
    fd_ = test::BindLoopback(SOCK_DGRAM, port);
  }
  ~TSocketLink() { ::close(fd_); }
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(devicePort_);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return pump_.NowMs(); }
  void PumpOnce() override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) return;
    std::array<uint8_t, 128> buf{};
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return;
    ++datagrams;
    queue_.OnConfiguratorFrame(buf.data(), static_cast<uint16_t>(n));
  }
  int datagrams = 0;

 private:
  TConfigFrameQueue& queue_;
  uint16_t devicePort_;
  int fd_ = -1;
  TRealPump pump_;
};

TEST(ConfigDevSim, SplitRepliesAreReassembled) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  auto args = DevSimArgs(rig.Port(), state, "1/2/5", "1");
  args.insert(args.end(), {"--config-split", "3", "--config-key", "0123456789ABCDEF"});
  TDevSim devsim(args);
  std::optional<uint16_t> cell;
  ASSERT_TRUE(WaitUntil([&] { return (cell = rig.Cell(1, 2, 5)).has_value(); }, 15000));

  TConfigFrameQueue queue;
  TSocketLink link(queue, rig.PeerPort(*cell));
  TServiceState st;
  st.SetDeviceUnderService(*cell);
  TNoMessages messages;
  service::TServiceExchange service(st, link, link, messages);
  TCancelView view;
  TConfigExchange exchange(service, view);
  ASSERT_TRUE(exchange.Identify(queue, "<Пульт. номер - 1/2/5>"));  // two split replies
  ASSERT_TRUE(exchange.ReadImage(queue));                            // the first chunk split
  EXPECT_EQ(link.datagrams, 2 + 2 + 2 + 5);
  EXPECT_EQ(exchange.Image().At(off::kPeriodGsm), 30);
  exchange.ButtonKeyClick();
  ASSERT_TRUE(exchange.RunUntilIdle(queue));
  const std::array<uint8_t, 8> key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(exchange.KeyBytes(), key);
}

}  // namespace
}  // namespace lorvex::configurator
