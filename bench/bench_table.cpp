// What one hold of Lock costs with a full table (65,534 cells): a bogus
// registration, a poll that finds nothing, the repeat pass, one slice of the
// supervision pass and one slice of a table save or of the grid rows. Each
// figure is one unit of work done under Lock; none may grow with the table.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/Intake.h"
#include "engine/Supervision.h"
#include "engine/WorkstationLink.h"

namespace lorvex {
namespace {

class NullPort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t*, std::size_t) override { return true; }
};

class NullSender final : public IDatagramSender {
 public:
  bool Send(uint8_t, std::string_view, uint16_t, const uint8_t*, std::size_t) override {
    return true;
  }
};

// One engine with every cell but the last in use, numbered n/n2/n3 so that
// N1 1 holds some 256 cells, all with nothing for the workstation.
struct FullTable {
  FullTable() : engine(reports, settings, TCipherConstants::Defaults(), "/dev/null") {
    engine.SetSender(&sender);
    engine.SetWorkstationPort(&port);
    settings.RepeatOn = true;
    std::lock_guard<std::mutex> g(engine.Lock);
    TBuffClient& t = engine.Table();
    while (t.Count() < kTableMaxCells) {
      const std::optional<uint16_t> free = t.FindFreeCell();
      if (!free) break;
      TClientRec& c = t.Cell(*free);
      c.setInUse(true);
      c.setLinkState(LinkState::Normal);
      c.setConsole(static_cast<uint8_t>(*free % 256), static_cast<uint8_t>(*free >> 8), 1);
      c.setPeerAddress("127.0.0.1");
      c.setPeerPort(4000);
      t.Settle();
    }
    t.Cell(static_cast<uint16_t>(t.Count() - 1)).setInUse(false);
    t.Settle();
  }
  static FullTable& Get() {
    static FullTable table;
    return table;
  }
  NullReports reports;
  TEngineSettings settings;
  NullSender sender;
  NullPort port;
  TEngine engine;
};

void BM_BogusRegistration(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  f.settings.registrationEnabled = true;
  RxSlot slot;
  std::array<uint8_t, 30> t{0xEF, 28, 0x55, 0x07, 200, 200, 200, 0x21};
  for (std::size_t i = 8; i < 28; ++i) t[i] = static_cast<uint8_t>(i * 37);
  SetFrameCrc(t);
  std::memcpy(slot.data.data(), t.data(), t.size());
  slot.length = t.size();
  std::memcpy(slot.peerAddress.data(), "127.0.0.1", 9);
  slot.peerPort = 4000;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    f.engine.Intake().HandleEthernetSlot(slot);
    f.engine.Table().Settle();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BogusRegistration);

void BM_PollWithNothingPending(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  uint8_t poll[6] = {0xFE, 0x04, 0x01, 1, 0x00, 0};
  FinishFrame(poll);
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    f.engine.Link().HandlerCOMRead(poll, sizeof poll, false);
    f.engine.Table().Settle();
  }
}
BENCHMARK(BM_PollWithNothingPending);

void BM_ConverterPollWithNothingPending(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  f.engine.SurGardRunning = true;
  uint8_t poll[6] = {0xFE, 0x04, 0x01, 1, 0x00, 0};
  FinishFrame(poll);
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    f.engine.Link().HandlerCOMRead(poll, sizeof poll, false);
    f.engine.Table().Settle();
  }
  f.engine.SurGardRunning = false;
}
BENCHMARK(BM_ConverterPollWithNothingPending);

void BM_RepeatPassNothingKept(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    f.engine.Link().RepeatPass();
    f.engine.Table().Settle();
  }
}
BENCHMARK(BM_RepeatPassNothingKept);

void BM_SupervisionSlice(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  TSupervision& s = f.engine.Supervision();
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    if (!s.PassActive()) s.BeginPass();
    s.Slice();
    f.engine.Table().Settle();
  }
  state.counters["cells"] = TSupervision::kSliceCells;
}
BENCHMARK(BM_SupervisionSlice);

void BM_SaveSlice(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  std::vector<uint8_t> out(TEngine::kSliceCells * TClientRec::kSize);
  std::size_t from = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    f.engine.Table().CopyRecords(from, TEngine::kSliceCells, out.data());
    from = (from + TEngine::kSliceCells) % (kTableMaxCells - TEngine::kSliceCells);
  }
  state.counters["cells"] = TEngine::kSliceCells;
}
BENCHMARK(BM_SaveSlice);

// Whole operations (many short holds): for the total, not for one hold.
void BM_WholeTableSnapshot(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  for (auto _ : state) benchmark::DoNotOptimize(f.engine.TableSnapshot().size());
}
BENCHMARK(BM_WholeTableSnapshot)->Unit(benchmark::kMillisecond);

void BM_WholeDeviceRows(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  for (auto _ : state) benchmark::DoNotOptimize(f.engine.DeviceRows().size());
}
BENCHMARK(BM_WholeDeviceRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorvex

namespace lorvex {
namespace {

// For comparison: the same copy in one hold, as a save once did it.
void BM_WholeTableSnapshotOneHold(benchmark::State& state) {
  FullTable& f = FullTable::Get();
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(f.engine.Lock);
    benchmark::DoNotOptimize(f.engine.Table().Snapshot().size());
  }
}
BENCHMARK(BM_WholeTableSnapshotOneHold)->Unit(benchmark::kMillisecond);

// The longest single hold of Lock inside a whole operation of the windows
// or the control command, from the engine's own hold timer, on a table of
// its own (some of them empty it).
template <class Op>
void LongestHold(benchmark::State& state, Op op) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<FullTable>();
    TLockStats& stats = f->engine.LockStats();
    stats.Enable(true);
    stats.Reset();
    state.ResumeTiming();
    op(*f);
    state.PauseTiming();
    state.counters["longest_hold_us"] =
        static_cast<double>(stats.Longest().count()) / 1000.0;
    stats.Enable(false);
    f.reset();
    state.ResumeTiming();
  }
}
void BM_LongestHoldDeleteAllThenClearUnused(benchmark::State& state) {
  LongestHold(state, [](FullTable& f) {
    f.engine.DeleteAll();
    f.engine.ClearUnusedCells();
  });
}
BENCHMARK(BM_LongestHoldDeleteAllThenClearUnused)->Iterations(2)->Unit(benchmark::kMillisecond);
void BM_LongestHoldClearUnusedFull(benchmark::State& state) {
  LongestHold(state, [](FullTable& f) { f.engine.ClearUnusedCells(); });
}
BENCHMARK(BM_LongestHoldClearUnusedFull)->Iterations(2)->Unit(benchmark::kMillisecond);
void BM_LongestHoldDeleteOneAndFind(benchmark::State& state) {
  LongestHold(state, [](FullTable& f) {
    for (uint16_t cell = 0; cell < 64; ++cell) {
      benchmark::DoNotOptimize(f.engine.FindDevice(static_cast<uint8_t>(cell), 0, 1));
      f.engine.DeleteOne(cell);
      f.engine.SetDisabled(static_cast<uint16_t>(cell + 100), true);
    }
  });
}
BENCHMARK(BM_LongestHoldDeleteOneAndFind)->Iterations(2)->Unit(benchmark::kMillisecond);
void BM_LongestHoldSnapshotAndRows(benchmark::State& state) {
  LongestHold(state, [](FullTable& f) {
    benchmark::DoNotOptimize(f.engine.TableSnapshot().size());
    benchmark::DoNotOptimize(f.engine.DeviceRows().size());
  });
}
BENCHMARK(BM_LongestHoldSnapshotAndRows)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lorvex
