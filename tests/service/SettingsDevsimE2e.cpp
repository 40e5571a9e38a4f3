// The settings procedures end to end: a real engine with its UDP listener on
// 127.0.0.1 and the real lorvex-devsim, whose settings store is read back
// from its state file after it has stopped.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "service/DeviceCredentials.h"
#include "service/DeviceTest.h"
#include "service/EngineServiceTransport.h"
#include "service/NetSettings.h"
#include "tests/support/Loopback.h"
#include "tools/devsim/SettingsResponder.h"

#ifndef LORVEX_DEVSIM_PATH
#error "LORVEX_DEVSIM_PATH must name the lorvex-devsim executable"
#endif

namespace lorvex::service {
namespace {

namespace fs = std::filesystem;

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

class SettingsAgainstDevsim : public ::testing::Test {
 protected:
  SettingsAgainstDevsim()
      : reports_(settings_),
        engine_(reports_, settings_, TCipherConstants::Defaults(), "/dev/null"),
        listeners_(engine_.Ring()),
        transport_(engine_),
        exchange_(engine_.Service(), transport_, pump_, lines_) {}

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sd.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    settings_.registrationEnabled = true;
    engine_.SetSender(&listeners_);
    ASSERT_EQ(listeners_.Listener(0).Activate("127.0.0.1", 0), "");
    engine_.StartWorkers();
    ASSERT_TRUE(devsim_.Start({"--server", "127.0.0.1:" + std::to_string(listeners_.Listener(0).LocalPort()),
                               "--first", "3/4/5", "--unique", "0102", "--state", State(),
                               "--duration", "120", "--keepalive-period", "1", "--quiet"}));
    // Registered: the cell in use is the device under service.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(engine_.Lock);
          for (const DeviceRow& row : engine_.Table().Rows())
            if (row.inUse && row.cols[2] == "3/4/5") {
              engine_.Service().SetDeviceUnderService(static_cast<uint16_t>(std::stoi(row.cols[3])));
              return true;
            }
          return false;
        },
        20000));
  }
  void TearDown() override {
    devsim_.Stop();
    engine_.StopWorkers();
    listeners_.DeactivateAll();
    fs::remove_all(dir_);
  }

  std::string State() const { return dir_ + "/state"; }

  // The store of the device as the stopped simulator left it.
  devsim::TDeviceSettings Stored() {
    EXPECT_TRUE(devsim_.Stop());
    std::ifstream in(State());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("settings ", 0) != 0) continue;
      devsim::TConsole console{};
      devsim::TDeviceSettings s;
      EXPECT_EQ(devsim::ParseSettingsLine(line, console, s), "");
      if (console == devsim::TConsole{3, 4, 5}) return s;
    }
    ADD_FAILURE() << "no settings line for 3/4/5 in the state file";
    return {};
  }

  TEngineSettings settings_;
  TReportQueue reports_;
  TEngine engine_;
  TUdpListeners listeners_;
  TEngineServiceTransport transport_;
  TRealPump pump_;
  TLines lines_;
  TServiceExchange exchange_;
  TDevSim devsim_;
  std::string dir_;
};

TEST_F(SettingsAgainstDevsim, NetworkReadEditWriteChangesOnlyTheEditedFields) {
  TNetSettings net(exchange_);
  ASSERT_EQ(net.Read(), TNetOutcome::Done) << ::testing::PrintToString(lines_.lines);
  EXPECT_TRUE(net.SmsSupported());
  EXPECT_EQ(net.Fields().console, "3/4/5");
  EXPECT_EQ(net.Fields().deviceIp, "10.0.3.1");
  net.Fields().server2 = "192.168.7.8";
  net.Fields().port3 = "6001";
  ASSERT_EQ(net.Write(false, {}), TNetOutcome::Done) << ::testing::PrintToString(lines_.lines);
  EXPECT_EQ(net.MainStatus().text, nettext::kStatusWritten);

  devsim::TDeviceSettings expected = devsim::DefaultSettings({3, 4, 5}, 0x0201);
  const uint8_t server2[] = {192, 168, 7, 8};
  std::copy(std::begin(server2), std::end(server2), expected.net.begin() + (netimage::kServer2 - 4));
  expected.net[netimage::kPort3 - 4] = 6001 & 0xFF;
  expected.net[netimage::kPort3 + 1 - 4] = 6001 >> 8;
  // The NTP block comes back as the window shows it: the device's empty
  // block, written with the region it read (0).
  EXPECT_EQ(Stored(), expected);
}

TEST_F(SettingsAgainstDevsim, IdentityCredentialsWebTestAndRestart) {
  EXPECT_EQ(ReadIdent(exchange_), std::optional<uint16_t>(0x0201));
  ASSERT_TRUE(WriteIdent(exchange_, 1234));
  EXPECT_EQ(ReadIdent(exchange_), std::optional<uint16_t>(1234));
  ASSERT_TRUE(ChangeCredentials(exchange_, "fitter", "s3cret!", false));
  ASSERT_TRUE(EnableWeb(exchange_)) << ::testing::PrintToString(lines_.lines);
  TChannels channels;
  channels.sim2 = {false, false, false, false};
  channels.lan[2] = false;
  ASSERT_TRUE(RunChannelBlocking(exchange_, channels));
  EXPECT_EQ(lines_.lines.back(), std::string(testtext::kConfirmed) + "B");
  Reset87J60(exchange_);
  TNetSettings(exchange_).Restart();

  devsim::TDeviceSettings expected = devsim::DefaultSettings({3, 4, 5}, 1234);
  expected.user = "fitter";
  expected.password = "s3cret!";
  expected.lanMask = 0x0B;
  expected.simMask = 0x0F;
  expected.restarts = 3;
  expected.j60Restarts = 1;
  EXPECT_EQ(Stored(), expected);
}

TEST(DevsimSettingsStore, LinesRoundTripAndBadLinesAreRefused) {
  devsim::TDeviceSettings s = devsim::DefaultSettings({9, 8, 7}, 0xBEEF);
  s.ntp.reset();
  s.user = "u";
  s.restarts = 12;
  const std::string line = devsim::FormatSettingsLine({9, 8, 7}, s);
  devsim::TConsole console{};
  devsim::TDeviceSettings back;
  ASSERT_EQ(devsim::ParseSettingsLine(line, console, back), "");
  EXPECT_EQ(console, (devsim::TConsole{9, 8, 7}));
  EXPECT_EQ(back, s);

  const std::string bad[] = {
      "settings 9/8 ident=0001",        "settings 9/8/7 ident=01",
      "settings 9/8/7 net=00",          "settings 9/8/7 colour=red",
      "settings 9/8/7 restarts=-1",     "settings 9/8/7 user=414243444546474849505152535455565758",
      "settings 9/8/7 ntp=nonE",        "settings 300/1/1",
  };
  for (const std::string& b : bad) {
    devsim::TDeviceSettings untouched = s;
    EXPECT_NE(devsim::ParseSettingsLine(b, console, untouched), "") << b;
    EXPECT_EQ(untouched, s) << b;
  }
}

TEST(DevsimSettingsStore, AStateFileWithABadSettingsLineStopsTheSimulator) {
  std::string pattern = (fs::temp_directory_path() / "sd.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string state = pattern + "/state";
  std::ofstream(state) << "settings 1/1/1 ident=XYZW\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(LORVEX_DEVSIM_PATH, LORVEX_DEVSIM_PATH, "--state", state.c_str(), "--quiet",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  bool ended = test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace lorvex::service
