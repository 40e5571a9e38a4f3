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
