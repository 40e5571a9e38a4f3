// Datagrams into the device intake, against a table with registered cells.
// The first input byte picks switches; the second how the rest is used:
// as a datagram as it stands, as the plain inner telegram of an envelope
// enciphered for one of the cells (so the inner parsing is reached), or as
// the fields of a well-formed registration (so classification is reached).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Intake.h"
#include "engine/ReportQueue.h"
#include "fuzz/FuzzSupport.h"

using namespace lorvex;

namespace {


constexpr const char* kPeers[] = {"10.0.0.1", "10.0.0.2", "10.0.3.1", "127.0.0.1"};

// The registered cells, keys made once per process: the key schedule would
// otherwise cost more than the intake itself.
const std::array<TClientRec, 3>& RegisteredCells() {
  static const std::array<TClientRec, 3> cells = [] {
    const TCipherConstants k = TCipherConstants::Defaults();
    std::array<TClientRec, 3> out;
    for (uint16_t i = 0; i < 3; ++i) {
      TClientRec& c = out[i];
      const uint8_t seed[4] = {1, 2, 3, static_cast<uint8_t>(i)};
      const uint8_t id[6] = {9, 8, 7, 6, 5, static_cast<uint8_t>(i)};
      c.setConsole(1, 2, static_cast<uint8_t>(i));
      MakeDeviceKey(c, seed, id, k);
      c.setInUse(true);
      c.setPeerAddress(kPeers[i]);
      c.setPeerPort(4000);
      c.setLinkState(LinkState::AlarmReported);
    }
    return out;
  }();
  return cells;
}

// A clock that stands still: the echo limit and the pauses then depend on
// the input alone, not on how fast inputs arrive.
class StillClock final : public IClock {
 public:
  TimePoint Now() const override { return {}; }
  void SleepFor(std::chrono::milliseconds) override {}
};

// One engine per process: building one per input costs more than the
// intake itself. Reset() puts back what an input can change (the cells it
// wrote, the intake's own state such as the echo limit, the service state;
// the switches are set per input), so every input meets the same state.
// devices[] are the device-side copies of the cells' keys and counters.
struct World {
  TEngineSettings settings;
  TReportQueue reports{settings};
  TCipherConstants k = TCipherConstants::Defaults();
  StillClock clock;
  std::unique_ptr<TEngine> engine;
  lorvex::fuzz::TouchingSender sender;
  std::array<TClientRec, 3> devices = RegisteredCells();
  std::vector<TClientRec> initial;

  World() {
    reports.SetClock([] { return std::string("0:0:0"); });
    engine = std::make_unique<TEngine>(reports, settings, k, "/dev/null", &clock);
    engine->SetSender(&sender);
    TBuffClient& table = engine->Table();
    for (uint16_t i = 0; i < 3; ++i) table.Cell(i) = devices[i];
    for (uint16_t i = 0; i < table.Count(); ++i) initial.push_back(table.Cell(i));
    Reset();
  }
  void Reset() {
    // The mirrors as a new engine meets them (the registration window, the
    // traffic count, ... are written by the intake); the engine keeps its
    // reference, the object is made again in place. So is the intake.
    settings.~TEngineSettings();
    new (&settings) TEngineSettings();
    TIntake& intake = engine->Intake();
    intake.~TIntake();
    new (&intake) TIntake(*engine);
    (void)engine->TakeSaveRequest();
    std::array<uint8_t, kFrameSlotSize> injected;
    (void)engine->TakeInjectedFrame(injected);
    TBuffClient& table = engine->Table();
    if (table.Count() == initial.size()) {
      // In place and only the cells that differ: no allocation, which
      // under the sanitizer costs most, and a short look for the index.
      for (uint16_t i = 0; i < table.Count(); ++i)
        if (table.View(i).raw() != initial[i].raw()) table.Cell(i) = initial[i];
    } else {
      table.Replace(initial);
    }
    TServiceState& service = engine->Service();
    service.SetDeviceUnderService(0);
    service.SetTarget({"10.0.3.1", 69, 0});
    service.ServiceAbort = false;
    service.ChipType = 0;
    service.TftpReplyFlag = false;
    sender.sent = 0;
    // Enciphering for a cell advances its counter.
    for (uint16_t i = 0; i < devices.size(); ++i)
      if (devices[i].raw() != RegisteredCells()[i].raw()) devices[i] = RegisteredCells()[i];
    // The traffic filter learns the address of the device it follows.
    TTrafficFilter& filter = engine->Filter();
    filter.SetCellIndex(0);
    filter.SetConsole(0, 0, 0);
    filter.Learn({}, 0);
  }
};

void Apply(World& w, uint8_t flags) {
  TEngineSettings& s = w.settings;
  s.installer = flags & 0x01;
  s.interfaceManagement = flags & 0x02;
  s.trafficRunning = flags & 0x04;
  s.CheckOutEthern = flags & 0x04;
  s.CheckCryptTlg = flags & 0x08;
  w.engine->Filter().on = flags & 0x10;
  s.CheckSostAvar = flags & 0x20;
  w.engine->SurGardRunning = flags & 0x40;
  s.registrationEnabled = flags & 0x80;
  s.autoSubstitution = flags & 0x80;
  w.engine->Service().AwaitedCode = flags;
}

// What an input did: the table afterwards, the lines reported, the number
// of datagrams sent.
struct Outcome {
  std::vector<uint8_t> table;
  std::vector<std::string> lines;
  std::size_t sent = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(World& w, const uint8_t* data, std::size_t size, bool record) {
  Outcome outcome;
  if (size < 3) return outcome;
  Apply(w, data[0]);
  const uint8_t mode = data[1] % 3;
  const uint8_t peer = data[2] % 4;
  data += 3;
  size -= 3;

  std::array<uint8_t, 256> d{};
  std::size_t n = 0;
  if (mode == 0) {
    n = size;
    std::memcpy(d.data(), data, std::min(size, d.size()));
  } else if (mode == 1 && size >= 1) {
    // An envelope around the rest, enciphered for cell data[0] % 3.
    const uint16_t cell = data[0] % 3;
    std::array<uint8_t, 128> inner{};
    const std::size_t innerSize = std::min<std::size_t>(size - 1, 120);
    std::memcpy(inner.data(), data + 1, innerSize);
    if (innerSize >= 2) {
      inner[1] = static_cast<uint8_t>(innerSize - 1 > 1 ? innerSize - 2 : 1);
      SetFrameCrc(inner);
    }
    std::size_t sealed = EncryptBuff_CBC(inner, w.devices[cell], w.k);
    if (sealed == 0 || sealed + 5 > 128) return outcome;
    d[0] = 0xEA;
    d[1] = static_cast<uint8_t>(3 + sealed);
    d[2] = 0;
    d[3] = static_cast<uint8_t>(cell);
    std::memcpy(d.data() + 4, inner.data(), sealed);
    SetFrameCrc(d);
    n = sealed + 5;
  } else if (mode == 2 && size >= 23) {
    // A registration: function, console, sequence, seed, identifier, unique.
    TClientRec dev;
    dev.setConsole(data[1], data[2], data[3]);
    MakeDeviceKey(dev, std::span<const uint8_t, 4>(data + 5, 4),
                  std::span<const uint8_t, 6>(data + 9, 6), w.k);
    std::array<uint8_t, 128> proof{0xE9, 0x05, 0x55, 0x04, data[15], data[16]};
    SetFrameCrc(proof);
    EncryptBuff_CBC(proof, dev, w.k);
    d[0] = 0xEF;
    d[1] = 27;
    d[2] = 0x55;
    d[3] = (data[0] & 1) ? 0x07 : 0x87;
    std::memcpy(d.data() + 4, data + 1, 3);
    d[7] = data[4];
    std::memcpy(d.data() + 8, data + 5, 10);
    std::memcpy(d.data() + 18, proof.data(), 10);
    SetFrameCrc(d);
    n = 29;
  } else {
    return outcome;
  }
  // Delivered as the ring would (cut to 128 bytes), twice: the second time
  // meets the state the first one left.
  for (int pass = 0; pass < 2; ++pass) {
    std::lock_guard<std::mutex> g(w.engine->Lock);
    RxSlot copy;
    w.engine->Ring().Write(d.data(), n, kPeers[peer], 4000, peer % 3);
    while (w.engine->Ring().Read(copy)) w.engine->Intake().HandleEthernetSlot(copy);
  }
  std::vector<ReportEntry> out;
  w.reports.Drain(out);
  if (!record) return outcome;
  outcome.table = w.engine->Table().Snapshot();
  // Without the traffic lines' own time stamps.
  for (const ReportEntry& e : out) outcome.lines.push_back(e.text.substr(e.text.find(' ') + 1));
  outcome.sent = w.sender.sent;
  return outcome;
}

void Describe(const Outcome& expected, const Outcome& outcome) {
  std::size_t at = 0;
  while (at < expected.table.size() && at < outcome.table.size() &&
         expected.table[at] == outcome.table[at])
    ++at;
  std::fprintf(stderr, "reset missed a change: table %zu/%zu bytes, first difference at %zu; "
               "%zu/%zu lines; %zu/%zu sent\n",
               expected.table.size(), outcome.table.size(), at, expected.lines.size(),
               outcome.lines.size(), expected.sent, outcome.sent);
  lorvex::fuzz::PrintLineDifferences(expected.lines, outcome.lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  lorvex::fuzz::RunOnKeptWorld(Run, Describe, data, size);
  return 0;
}
