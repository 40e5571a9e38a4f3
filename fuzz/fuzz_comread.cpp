// Workstation reads into the serial link, against a table whose cells hold
// alarms, restorations, notices, queued events and kept commands.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/ReportQueue.h"
#include "fuzz/FuzzSupport.h"
#include "engine/WorkstationLink.h"

using namespace lorvex;

namespace {

// Makes the retransmission pause return at once, so inputs that trigger many retransmissions stay
// fast.
class NoSleepClock final : public IClock {
 public:
  TimePoint Now() const override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}
};


class CheckingPort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    // Every frame written must be whole and checked.
    if (n < 2 || n != static_cast<std::size_t>(d[1]) + 2 || !FrameValid({d, n})) __builtin_trap();
    if (record) written.insert(written.end(), d, d + n);
    return true;
  }
  bool record = false;
  std::vector<uint8_t> written;
};

// The cells' keys, made once per process: the key schedule would otherwise
// cost more than the reads themselves.
const std::array<TClientRec, 6>& KeyedCells() {
  static const std::array<TClientRec, 6> cells = [] {
    std::array<TClientRec, 6> out;
    for (uint16_t i = 0; i < 6; ++i) {
      TClientRec& c = out[i];
      const uint8_t seed[4] = {1, 2, 3, static_cast<uint8_t>(i)};
      const uint8_t id[6] = {6, 5, 4, 3, 2, static_cast<uint8_t>(i)};
      c.setConsole(static_cast<uint8_t>(1 + i % 2), 2, static_cast<uint8_t>(i));
      MakeDeviceKey(c, seed, id, TCipherConstants::Defaults());
    }
    return out;
  }();
  return cells;
}

// One engine per process: building one per input costs several times the
// reads themselves. Reset() puts back what an input can change: the
// switches, the Internet flags, the cells it wrote (compared with the table
// as set up), the link's own state (made again in place) and the reports.
struct World {
  TEngineSettings settings;
  TReportQueue reports{settings};
  NoSleepClock clock;
  std::unique_ptr<TEngine> engine;
  lorvex::fuzz::TouchingSender sender;
  CheckingPort port;
  std::vector<TClientRec> initial;
  std::vector<ReportEntry> drained;

  World() {
    reports.SetClock([] { return std::string("0:0:0"); });
    engine = std::make_unique<TEngine>(reports, settings, TCipherConstants::Defaults(), "/dev/null", &clock);
    engine->SetSender(&sender);
    engine->SetWorkstationPort(&port);
    std::lock_guard<std::mutex> g(engine->Lock);
    TBuffClient& table = engine->Table();
    for (uint16_t i = 0; i < 6; ++i) {
      TClientRec& c = table.Cell(i);
      c = KeyedCells()[i];
      c.setInUse(true);
      c.setPeerAddress("10.0.0.1");
      c.setPeerPort(4000);
      c.setLinkState(static_cast<LinkState>(i % 4));
      c.setU8(rec::kServiceNotice, static_cast<uint8_t>(i % 3));
      c.setDisabled(i == 5);
      std::array<uint8_t, 128> f{};
      const uint8_t console[3] = {c.n1(), c.n2(), c.n3()};
      BuildServerEvent(f.data(), console, 1, static_cast<uint8_t>(i), i == 4 ? 0x10 : 0x20);
      table.PutToWorkstation(i, f.data());
    }
    // Only the six cells: a free cell is nothing the link reads, and every
    // cell is compared again after each input.
    for (uint16_t i = 0; i < 6; ++i) initial.push_back(table.View(i));
    table.Replace(initial);
    initial.clear();
    for (uint16_t i = 0; i < table.Count(); ++i) initial.push_back(table.View(i));
    std::vector<ReportEntry> out;
    reports.Drain(out);
  }

  void Reset() {
    settings.~TEngineSettings();
    new (&settings) TEngineSettings();
    TInternetState& inet = engine->Internet();
    inet.online = false;
    inet.offline = false;
    inet.restoredPending = false;
    inet.lostPending = false;
    engine->SurGardRunning = false;
    (void)engine->TakeSaveRequest();
    std::array<uint8_t, kFrameSlotSize> injected;
    (void)engine->TakeInjectedFrame(injected);
    std::lock_guard<std::mutex> g(engine->Lock);
    TWorkstationLink& link = engine->Link();
    link.~TWorkstationLink();
    new (&link) TWorkstationLink(*engine, clock);
    TBuffClient& table = engine->Table();
    if (table.Count() != initial.size()) {
      table.Replace(initial);
    } else {
      // Only the cells that differ: a write marks a cell for the index.
      for (uint16_t i = 0; i < table.Count(); ++i)
        if (table.View(i).raw() != initial[i].raw()) table.Cell(i) = initial[i];
    }
    table.Settle();
    sender.sent = 0;
    port.written.clear();
  }
};

// What an input did: the table afterwards, the lines reported, the bytes
// written to the workstation and the number of datagrams sent.
struct Outcome {
  std::vector<uint8_t> table;
  std::vector<std::string> lines;
  std::vector<uint8_t> written;
  std::size_t sent = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(World& w, const uint8_t* data, std::size_t size, bool record) {
  Outcome outcome;
  if (size < 1) return outcome;
  TEngine& engine = *w.engine;
  TEngineSettings& settings = w.settings;
  w.port.record = record;
  const uint8_t flags = data[0];
  settings.RepeatOn = flags & 1;
  settings.CheckMoteKTS = flags & 2;
  settings.alarmBlocking = flags & 4;
  engine.Internet().offline = flags & 8;
  engine.Internet().restoredPending = flags & 16;
  engine.SurGardRunning = flags & 32;
  settings.trafficRunning = flags & 64;
  settings.CheckOutCom = flags & 64;
  ++data;
  --size;

  // The input as successive reads of up to 128 bytes, each handled as the
  // serial worker would.
  for (std::size_t off = 0; off < size; off += 128) {
    const std::size_t n = std::min<std::size_t>(128, size - off);
    std::lock_guard<std::mutex> g(engine.Lock);
    engine.Link().HandlerCOMRead(data + off, n, (flags & 128) && off == 0);
    engine.Link().RepeatPass();
    // As the serial worker ends each read under Lock.
    engine.Table().Settle();
  }
  // Drained into the world's own vector: the queue takes its room back in
  // exchange, so neither grows again for every input. The lines themselves
  // go before the input ends, or the fuzzer would count them as a leak and
  // look for one.
  std::vector<ReportEntry>& out = w.drained;
  w.reports.Drain(out);
  if (!record) {
    out.clear();
    return outcome;
  }
  outcome.table = engine.Table().Snapshot();
  // Without the traffic lines' own time stamps.
  for (const ReportEntry& e : out) outcome.lines.push_back(e.text.substr(e.text.find(' ') + 1));
  out.clear();
  outcome.written = w.port.written;
  outcome.sent = w.sender.sent;
  return outcome;
}

void Describe(const Outcome& expected, const Outcome& outcome) {
  std::fprintf(stderr, "reset missed a change: table %s, %zu/%zu lines, %zu/%zu bytes written, %zu/%zu sent\n",
               expected.table == outcome.table ? "same" : "differs", expected.lines.size(),
               outcome.lines.size(), expected.written.size(), outcome.written.size(),
               expected.sent, outcome.sent);
  lorvex::fuzz::PrintLineDifferences(expected.lines, outcome.lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  lorvex::fuzz::RunOnKeptWorld(Run, Describe, data, size);
  return 0;
}
