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
#include "tests/service/DevsimSupport.h"
#include "tests/support/Loopback.h"
#include "tools/devsim/SettingsResponder.h"

#ifndef LORVEX_DEVSIM_PATH
#error "LORVEX_DEVSIM_PATH must name the lorvex-devsim executable"
#endif

namespace lorvex::service {
namespace {

namespace fs = std::filesystem;
using testing::TDevSim;
using testing::TLines;
using testing::TRealPump;

class SettingsAgainstDevsim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench_.Start(), ""); }

  devsim::TDeviceSettings Stored() {
    auto s = bench_.Stored();
    EXPECT_TRUE(s.has_value()) << "no settings of 3/4/5 in the simulator's state file";
    return s.value_or(devsim::TDeviceSettings{});
  }

  testing::TDevsimBench bench_;
  TServiceExchange& exchange_ = bench_.exchange;
  TLines& lines_ = bench_.lines;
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
