// Workstation reads into the serial link, against a table whose cells hold
// alarms, restorations, notices, queued events and kept commands.
#include <array>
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
    return true;
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TEngineSettings settings;
  TReportQueue reports(settings);
  NoSleepClock clock;
  TEngine engine(reports, settings, TCipherConstants::Defaults(), "/dev/null", &clock);
  lorvex::fuzz::TouchingSender sender;
  CheckingPort port;
  engine.SetSender(&sender);
  engine.SetWorkstationPort(&port);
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

  {
    std::lock_guard<std::mutex> g(engine.Lock);
    TBuffClient& table = engine.Table();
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
  }
  // The input as successive reads of up to 128 bytes, each handled as the
  // serial worker would.
  for (std::size_t off = 0; off < size; off += 128) {
    const std::size_t n = std::min<std::size_t>(128, size - off);
    std::lock_guard<std::mutex> g(engine.Lock);
    engine.Link().HandlerCOMRead(data + off, n, (flags & 128) && off == 0);
    engine.Link().RepeatPass();
  }
  std::vector<ReportEntry> out;
  reports.Drain(out);
  return 0;
}
