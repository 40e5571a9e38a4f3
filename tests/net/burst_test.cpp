// A burst of datagrams over real UDP while the Ethernet worker is held up:
// the first 255 are handled in order, the rest lost, nothing else happens.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/Engine.h"
#include "engine/ReportQueue.h"
#include "net/UdpListener.h"
#include "tests/net/UdpTestClient.h"

namespace lorvex {
namespace {

using test::UdpTestClient;
using test::WaitUntil;

class Numbering final : public IEthernetHandler {
 public:
  void HandleEthernetSlot(const RxSlot& s) override {
    std::lock_guard<std::mutex> g(m);
    got.push_back(s.data[0] << 8 | s.data[1]);
  }
  void CheckRegOneNumber() override {}
  std::size_t Count() {
    std::lock_guard<std::mutex> g(m);
    return got.size();
  }
  std::mutex m;
  std::vector<int> got;
};

TEST(Burst, ThreeHundredWhileTheWorkerIsHeld) {
  TEngineSettings settings;
  TReportQueue reports(settings);
  TEngine engine(reports, settings, TCipherConstants::Defaults(), "/dev/null");
  Numbering handler;
  engine.SetEthernetHandler(&handler);
  TUdpListeners listeners(engine.Ring());
  ASSERT_EQ(listeners.Listener(0).Activate("127.0.0.1", 0), "");
  engine.StartWorkers();
  UdpTestClient device;
  {
    std::lock_guard<std::mutex> hold(engine.Lock);
    // In steps of 50, each taken in by the listener before the next, so the
    // kernel's socket buffer never decides what is lost.
    for (int i = 0; i < 300; ++i) {
      device.SendTo(listeners.Listener(0).LocalPort(),
                    {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0xEE});
      if ((i + 1) % 50 == 0) {
        ASSERT_TRUE(WaitUntil([&] { return engine.Ring().Received() == uint64_t(i + 1); }));
      }
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return handler.Count() == 255 && engine.Ring().Empty(); }));
  engine.StopWorkers();
  std::lock_guard<std::mutex> g(handler.m);
  ASSERT_EQ(handler.got.size(), 255u);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(handler.got[i], i);
  std::vector<ReportEntry> out;
  reports.Drain(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lorvex
