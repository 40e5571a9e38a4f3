// Both emergency loadings through the running engine: its listener's socket
// sends, its Ethernet worker captures the boot loaders' answers (the TFTP
// acknowledgements moving the target, the plain confirmations), and the
// real lorvex-devsim boot loaders answer over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "service/EngineServiceTransport.h"
#include "service/firmware/Firmware4620.h"
#include "service/firmware/Firmware87J60.h"
#include "tests/service/DevSimBootLoader.h"
#include "tests/service/HexMaker.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

// The worker answers on its own thread: each polling step gives it a
// moment of real time and moves the procedure's clock on by more, so a
// lost answer costs little real time.
class TYieldingPump final : public IServicePump {
 public:
  uint64_t NowMs() override { return now_; }
  void PumpOnce() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    now_ += 20;
  }

 private:
  uint64_t now_ = 0;
};

struct LoaderCase {
  const char* name;
  const char* kind;
  std::vector<std::string> faults;
};

class EngineLoading : public ::testing::TestWithParam<LoaderCase> {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<TEngine>(reports_, settings_, TCipherConstants::Defaults(), "/dev/null");
    listeners_ = std::make_unique<TUdpListeners>(engine_->Ring());
    ASSERT_EQ(listeners_->Listener(0).Activate("127.0.0.1", 0), "");
    engine_->SetSender(listeners_.get());
    engine_->StartWorkers();
  }
  void TearDown() override {
    if (engine_) engine_->StopWorkers();
    if (listeners_) listeners_->DeactivateAll();
  }
  TEngineSettings settings_;
  TReportQueue reports_{settings_};
  std::unique_ptr<TEngine> engine_;
  std::unique_ptr<TUdpListeners> listeners_;
  TTempDir dir_;
};

TEST_P(EngineLoading, BootLoaderStoresWhatWasSent) {
  const std::string store = dir_.Path() + "/stored";
  std::vector<std::string> args{"--boot-loader", GetParam().kind, "--store", store, "--quiet"};
  args.insert(args.end(), GetParam().faults.begin(), GetParam().faults.end());
  TBootLoaderProcess loader(args);
  ASSERT_NE(loader.Port(), 0);

  TEngineServiceTransport transport(*engine_);
  TYieldingPump pump;
  TLines lines;
  TServiceExchange exchange(engine_->Service(), transport, pump, lines);
  TFirmwareOptions options;
  options.manufacturer = true;  // no device registered to ask for versions
  options.emergencyTarget = {"127.0.0.1", loader.Port(), 0};

  std::string expected;
  if (std::string(GetParam().kind) == "tftp") {
    expected.resize(512 * 4 + 100);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>(i * 3 + (i >> 9));
    ASSERT_TRUE(EmergencyLoad87J60(exchange, dir_.Write("e_87j60.bin", expected), options))
        << lines.lines.back();
  } else {
    const auto bin = Bytes(2000, 3);
    expected.assign(bin.begin(), bin.end());
    ASSERT_TRUE(EmergencyUpdate4620(exchange, dir_.Write("e_4620.hex", MakeHex(bin, 16)), options))
        << lines.lines.back();
  }
  EXPECT_EQ(ReadAll(store), expected);
}

INSTANTIATE_TEST_SUITE_P(Loaders, EngineLoading,
                         ::testing::Values(LoaderCase{"Tftp", "tftp", {}},
                                           LoaderCase{"TftpDropping", "tftp", {"--drop", "4"}},
                                           LoaderCase{"Hex", "hex", {}},
                                           LoaderCase{"HexDropping", "hex", {"--drop", "4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
