// The drain token: listeners drain the ring themselves while the Ethernet
// worker sleeps, and the worker drains it while it is awake. Whoever holds
// the token, every datagram is handled once, in ring order, its answer
// leaves in that order, and none is left in the ring for the worker's
// safety time-out.
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/Reports.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

using test::WaitUntil;

// A datagram carries its writer and its number within the writer.
struct Tag {
  int writer = 0;
  int number = 0;
  bool operator==(const Tag&) const = default;
};

Tag TagOf(const uint8_t* d) { return {d[0], d[1] << 8 | d[2]}; }

// WaitUntil without its millisecond pauses, for the many short rounds.
bool YieldUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class RecordingHandler final : public IEthernetHandler {
 public:
  explicit RecordingHandler(TEngine& engine) : engine_(engine) {}
  // Runs under Lock.
  void HandleEthernetSlot(const RxSlot& s) override {
    const Tag t = TagOf(s.data.data());
    handled.push_back(t);
    readIndexes.push_back(engine_.Ring().ReadIndex());
    lastThread = std::this_thread::get_id();
    engine_.SendToDevice(0, "127.0.0.1", 4000, s.data.data(), 3);
    count.fetch_add(1, std::memory_order_release);
  }
  void CheckRegOneNumber() override {}

  std::vector<Tag> handled;
  std::vector<uint16_t> readIndexes;  // the ring's read index after each read
  std::thread::id lastThread;
  std::atomic<std::size_t> count{0};

 private:
  TEngine& engine_;
};

class RecordingSender final : public IDatagramSender {
 public:
  bool Send(uint8_t, std::string_view, uint16_t, const uint8_t* d, std::size_t) override {
    std::lock_guard<std::mutex> g(m);
    sent.push_back(TagOf(d));
    return true;
  }
  void SendBatch(const TOutDatagram* items, std::size_t count, bool* ok) override {
    // A send takes a while, as a system call does: other listeners write
    // meanwhile, before the holder lets go of the token.
    std::this_thread::yield();
    std::lock_guard<std::mutex> g(m);
    for (std::size_t i = 0; i < count; ++i) {
      sent.push_back(TagOf(items[i].data.data()));
      ok[i] = true;
    }
  }
  std::mutex m;
  std::vector<Tag> sent;
};

class DrainToken : public ::testing::Test {
 protected:
  DrainToken()
      : engine(reports, settings, TCipherConstants::Defaults(), "/dev/null"), handler(engine) {
    engine.SetEthernetHandler(&handler);
    engine.SetSender(&sender);
  }
  ~DrainToken() override { engine.StopWorkers(); }

  // Writes as a listener does: a batch, then the ring's drain is told.
  void WriteAsListener(int writer, int first, int count) {
    std::vector<std::array<uint8_t, 3>> data(static_cast<std::size_t>(count));
    std::vector<RxIncoming> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int n = first + i;
      auto& d = data[static_cast<std::size_t>(i)];
      d = {static_cast<uint8_t>(writer), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      items[static_cast<std::size_t>(i)] = {d.data(), d.size(), "127.0.0.1", 4000};
    }
    engine.Ring().WriteBatch(items.data(), items.size(), 0);
  }
  std::size_t Unread() {
    return static_cast<uint16_t>(engine.Ring().WriteIndex() - engine.Ring().ReadIndex()) %
           RxRing::kSlots;
  }

  NullReports reports;
  TEngineSettings settings;
  TEngine engine;
  RecordingHandler handler;
  RecordingSender sender;
};

TEST_F(DrainToken, ListenersAndTheWorkerHandleEveryDatagramOnceInRingOrder) {
  constexpr int kListeners = 3;
  constexpr int kPerWriter = 4000;
  constexpr int kMaxBatch = 16;
  engine.StartWorkers();
  std::atomic<bool> writing{true};
  // The tick and single writes wake the worker, so that it races the
  // listeners for the token.
  std::thread ticker([&] {
    while (writing.load()) {
      engine.TimerIGivTick();
      const std::size_t from = handler.count.load();
      WaitUntil([&] { return !writing.load() || handler.count.load() > from + 97; });
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kListeners + 1; ++w) {
    writers.emplace_back([&, w] {
      std::minstd_rand random(static_cast<unsigned>(w + 1));
      int n = 0;
      while (n < kPerWriter) {
        const int count = std::min(kPerWriter - n, 1 + static_cast<int>(random() % kMaxBatch));
        // Never more than the ring holds, so that none is overwritten.
        ASSERT_TRUE(WaitUntil(
            [&] { return Unread() + (kListeners + 1) * kMaxBatch < RxRing::kSlots; }, 20000));
        if (w == kListeners) {
          // A single write always signals the worker.
          for (int i = 0; i < count; ++i) {
            const uint8_t d[3] = {static_cast<uint8_t>(w), static_cast<uint8_t>((n + i) >> 8),
                                  static_cast<uint8_t>(n + i)};
            engine.Ring().Write(d, sizeof d, "127.0.0.1", 4000, 0);
          }
        } else {
          WriteAsListener(w, n, count);
        }
        n += count;
      }
    });
  }
  for (auto& t : writers) t.join();
  writing.store(false);
  ticker.join();

  // Then rounds of listeners alone writing at once while the worker
  // sleeps: a datagram written just before a holder lets go must not stay
  // in the ring until the worker's time-out.
  constexpr int kRounds = 3000;
  std::vector<int> next(kListeners + 1, kPerWriter);
  std::size_t written = (kListeners + 1) * kPerWriter;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int w = 0; w < kListeners; ++w) {
      const int count = 1 + (round + w) % 3;
      threads.emplace_back([&, w, count, first = next[static_cast<std::size_t>(w)]] {
        WriteAsListener(w, first, count);
      });
      next[static_cast<std::size_t>(w)] += count;
      written += static_cast<std::size_t>(count);
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(YieldUntil([&] { return handler.count.load() == written; }));
  }

  ASSERT_TRUE(WaitUntil([&] { return handler.count.load() == written; }, 20000))
      << handler.count.load();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> g(sender.m);
    return sender.sent.size() == written;
  }));
  engine.StopWorkers();
  EXPECT_TRUE(engine.Ring().Empty());
  EXPECT_EQ(engine.EthernetTimeoutFinds(), 0u);  // nothing waited for the safety net

  std::lock_guard<std::mutex> g(engine.Lock);
  ASSERT_EQ(handler.handled.size(), written);
  // Each writer's datagrams once each and in its order.
  std::fill(next.begin(), next.end(), 0);
  for (const Tag& t : handler.handled) {
    ASSERT_GE(t.writer, 0);
    ASSERT_LE(t.writer, kListeners);
    ASSERT_EQ(t.number, next[static_cast<std::size_t>(t.writer)]) << "writer " << t.writer;
    ++next[static_cast<std::size_t>(t.writer)];
  }
  // One slot after the other: no slot skipped or read twice.
  for (std::size_t i = 1; i < handler.readIndexes.size(); ++i)
    ASSERT_EQ(handler.readIndexes[i], (handler.readIndexes[i - 1] + 1) % RxRing::kSlots) << i;
  // The answers leave in the order the datagrams were handled.
  std::lock_guard<std::mutex> s(sender.m);
  EXPECT_EQ(sender.sent, handler.handled);
}

TEST_F(DrainToken, ASleepingWorkerIsNotWokenAndNothingIsHandledOnceStopped) {
  engine.StartWorkers();
  // The worker sleeps soon after it starts; until then it may take the
  // datagram itself. Once it sleeps the listener's own thread handles it
  // before the write returns, and the worker is not woken.
  bool drainedInline = false;
  for (int i = 0; i < 200 && !drainedInline; ++i) {
    const uint64_t wakeups = engine.EthernetWakeups();
    WriteAsListener(0, i, 1);
    std::size_t handled = 0;
    std::thread::id by;
    {
      std::lock_guard<std::mutex> g(engine.Lock);
      handled = handler.handled.size();
      by = handler.lastThread;
    }
    if (handled == static_cast<std::size_t>(i) + 1 && by == std::this_thread::get_id()) {
      drainedInline = true;
      EXPECT_EQ(engine.EthernetWakeups(), wakeups);
      std::lock_guard<std::mutex> g(sender.m);
      ASSERT_FALSE(sender.sent.empty());
      EXPECT_EQ(sender.sent.back(), (Tag{0, i}));  // its answer has left, too
    } else {
      ASSERT_TRUE(WaitUntil([&] { return handler.count.load() == static_cast<std::size_t>(i) + 1; }));
    }
  }
  EXPECT_TRUE(drainedInline);

  engine.StopWorkers();
  const std::size_t before = handler.count.load();
  WriteAsListener(0, 1000, 3);
  EXPECT_EQ(handler.count.load(), before);
  EXPECT_FALSE(engine.Ring().Empty());
}

}  // namespace
}  // namespace lorvex
