// The event journal: events committed per second when the journal thread
// groups them, and the delay from an event entering the journal to its
// commit notice, which is when the device's acknowledgement goes out
// (p50/p99 at a steady offered rate).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/ClientRec.h"
#include "engine/Journal.h"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A scratch directory under TMPDIR, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "lvjb-XXXXXX").string();
    if (::mkdtemp(t.data())) dir_ = t;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string Path() const { return dir_ + "/bench.journal"; }

 private:
  std::string dir_;
};

std::array<uint8_t, kFrameSlotSize> EventFrame() {
  std::array<uint8_t, kFrameSlotSize> f{0xFE, 0x08, 0x03, 1, 2, 3, 0x01, 0x10, 0x20, 0x00};
  return f;
}

// Producers enter events as fast as they can; the journal thread takes
// whatever queued up while the last group was being synced.
void BM_JournalGroupCommit(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 2000;
  Scratch scratch;
  NullReports reports;
  TJournalOptions o;
  o.path = scratch.Path();
  TJournal journal(reports, o);
  if (!journal.Open()) {
    state.SkipWithError("journal not opened");
    return;
  }
  const auto frame = EventFrame();
  const uint8_t console[3] = {1, 2, 3};
  uint64_t events = 0;
  const uint64_t commitsBefore = journal.Commits();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerProducer; ++i)
          journal.Enter(static_cast<uint16_t>(i), console, TJournalKind::DeviceEvent, frame.data(), true);
      });
    for (auto& t : threads) t.join();
    journal.WaitIdle();
    events += static_cast<uint64_t>(producers) * kPerProducer;
  }
  const uint64_t commits = journal.Commits() - commitsBefore;
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["events_per_commit"] = commits ? static_cast<double>(events) / commits : 0;
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JournalGroupCommit)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Events offered at a steady rate (per second, the argument); the latency
// of each from Enter() to its commit notice.
void BM_JournalAckLatency(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  Scratch scratch;
  NullReports reports;
  TJournalOptions o;
  o.path = scratch.Path();
  TJournal journal(reports, o);
  if (!journal.Open()) {
    state.SkipWithError("journal not opened");
    return;
  }
  std::mutex m;
  std::unordered_map<int64_t, Clock::time_point> entered;
  std::vector<double> latencyMs;
  journal.SetCommitHandler([&](const std::vector<int64_t>& ids) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(m);
    for (int64_t id : ids) {
      auto it = entered.find(id);
      if (it == entered.end()) continue;
      latencyMs.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
      entered.erase(it);
    }
  });
  const auto frame = EventFrame();
  const uint8_t console[3] = {1, 2, 3};
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  for (auto _ : state) {
    constexpr int kEvents = 500;
    auto next = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      std::this_thread::sleep_until(next);
      next += period;
      // Recorded before Enter() so the notice cannot come first.
      std::lock_guard<std::mutex> g(m);
      const auto t = Clock::now();
      const int64_t id = journal.Enter(1, console, TJournalKind::DeviceEvent, frame.data(), true);
      entered[id] = t;
    }
    journal.WaitIdle();
  }
  journal.SetCommitHandler(nullptr);
  std::sort(latencyMs.begin(), latencyMs.end());
  auto pct = [&](double p) {
    if (latencyMs.empty()) return 0.0;
    return latencyMs[std::min(latencyMs.size() - 1, static_cast<std::size_t>(p * latencyMs.size()))];
  };
  state.counters["ack_p50_ms"] = pct(0.50);
  state.counters["ack_p99_ms"] = pct(0.99);
  state.counters["ack_max_ms"] = latencyMs.empty() ? 0 : latencyMs.back();
  state.SetItemsProcessed(static_cast<int64_t>(latencyMs.size()));
}
BENCHMARK(BM_JournalAckLatency)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lorvex
