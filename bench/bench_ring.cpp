// Receive ring costs: the bare write/read pair, and datagrams per second
// through the Ethernet worker with a handler that only counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "engine/Engine.h"
#include "engine/RxRing.h"

namespace lorvex {
namespace {

void BM_RingWriteRead(benchmark::State& state) {
  RxRing ring;
  uint8_t datagram[40] = {0xEA, 38};
  RxSlot slot;
  for (auto _ : state) {
    ring.Write(datagram, sizeof datagram, "192.168.1.10", 5000, 0);
    ring.Read(slot);
    benchmark::DoNotOptimize(slot.length);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingWriteRead);

class CountingHandler final : public IEthernetHandler {
 public:
  void HandleEthernetSlot(const RxSlot& slot) override {
    bytes += slot.length;
    handled.fetch_add(1, std::memory_order_release);
  }
  void CheckRegOneNumber() override {}
  std::atomic<uint64_t> handled{0};
  uint64_t bytes = 0;
};

// The producer keeps the ring below full, so every datagram is handled and
// the figure is the worker's sustained rate, wake-ups included.
void BM_RingThroughWorker(benchmark::State& state) {
  NullReports reports;
  TEngineSettings settings;
  TEngine engine(reports, settings, TCipherConstants::Defaults(), "/dev/null");
  CountingHandler handler;
  engine.SetEthernetHandler(&handler);
  engine.StartWorkers();
  uint8_t datagram[40] = {0xEA, 38};
  const uint64_t batch = 100000;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i) {
      while (sent - handler.handled.load(std::memory_order_acquire) >= 200)
        std::this_thread::yield();
      engine.Ring().Write(datagram, sizeof datagram, "192.168.1.10", 5000, 0);
      ++sent;
    }
    while (handler.handled.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  engine.StopWorkers();
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(BM_RingThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lorvex
