// The worker's wake-up: signals cost nothing while it is awake, and a burst
// of signals ends one sleep with one notification.
#include "engine/WakeEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/RxRing.h"

namespace lorvex {
namespace {

using namespace std::chrono_literals;

bool WaitUntilSleeping(const WakeEvent& e) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!e.Sleeping()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(WakeEvent, SignalsWithoutASleeperNotifyNobodyAndAreNotLost) {
  WakeEvent e;
  RxRing ring;
  ring.SetWake(&e);
  uint8_t d[4] = {1, 2, 3, 4};
  for (int i = 0; i < 200; ++i) ring.Write(d, sizeof d, "127.0.0.1", 4000, 0);
  EXPECT_EQ(e.Notifies(), 0u);
  EXPECT_TRUE(e.WaitFor(0ms));   // the pending signal ends the next wait at once
  EXPECT_FALSE(e.WaitFor(0ms));  // and is reset by it
}

TEST(WakeEvent, ABurstEndsOneSleepWithOneNotification) {
  WakeEvent e;
  RxRing ring;
  ring.SetWake(&e);
  bool woken = false;
  std::thread sleeper([&] { woken = e.WaitFor(60s); });
  ASSERT_TRUE(WaitUntilSleeping(e));
  uint8_t d[4] = {1, 2, 3, 4};
  for (int i = 0; i < 200; ++i) ring.Write(d, sizeof d, "127.0.0.1", 4000, 0);
  sleeper.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(e.Notifies(), 1u);
  RxSlot s;
  int n = 0;
  while (ring.Read(s)) ++n;
  EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace lorvex

#include <condition_variable>
#include <mutex>

#include "engine/Engine.h"

namespace lorvex {
namespace {

// Holds the first datagram until released, counts the rest.
class GateHandler final : public IEthernetHandler {
 public:
  void HandleEthernetSlot(const RxSlot&) override {
    std::unique_lock<std::mutex> g(m);
    if (++handled == 1) {
      cv.notify_all();
      cv.wait(g, [this] { return open; });
    }
    cv.notify_all();
  }
  void CheckRegOneNumber() override {}
  bool WaitHandled(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return handled >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  int handled = 0;
  bool open = false;
};

TEST(WakeEvent, TheEthernetWorkerDrainsABurstWithoutBeingWokenAgain) {
  NullReports reports;
  TEngineSettings settings;
  TEngine engine(reports, settings, TCipherConstants::Defaults(), "/dev/null");
  GateHandler handler;
  engine.SetEthernetHandler(&handler);
  engine.StartWorkers();
  struct Stop {
    TEngine& e;
    GateHandler& h;
    ~Stop() {
      h.Open();
      e.StopWorkers();
    }
  } stop{engine, handler};
  uint8_t d[4] = {1, 2, 3, 4};
  engine.Ring().Write(d, sizeof d, "127.0.0.1", 4000, 0);
  ASSERT_TRUE(handler.WaitHandled(1));  // the worker is busy with the first
  const uint64_t before = engine.EthernetWakeups();
  for (int i = 0; i < 199; ++i) engine.Ring().Write(d, sizeof d, "127.0.0.1", 4000, 0);
  handler.Open();
  ASSERT_TRUE(handler.WaitHandled(200));
  EXPECT_EQ(engine.EthernetWakeups(), before);  // a busy worker is never signalled
  EXPECT_LE(before, 1u);                        // at most the sleep before the first
}

}  // namespace
}  // namespace lorvex
