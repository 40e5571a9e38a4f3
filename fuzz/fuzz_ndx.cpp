// Loads arbitrary bytes as a .ndx file and runs the table operations that
// read stored fields: grid rows, both queues, growth and clean-up, then
// loads the same file into an engine and polls every loaded device over the
// workstation link. Stored queue indexes and length bytes can be anything;
// nothing may read or write outside a record, and no frame written to the
// workstation may be longer than a slot.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/BuffClient.h"
#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/NdxFile.h"
#include "engine/WorkstationLink.h"
#include "fuzz/FuzzSupport.h"

namespace {

// One scratch file per process under TMPDIR, removed at exit.
const std::string& InputPath() {
  static const std::string* path = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* p = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_ndx." +
                              std::to_string(::getpid()) + ".ndx");
    std::atexit([] { ::unlink(InputPath().c_str()); });
    return p;
  }();
  return *path;
}

// Reads every byte the link writes; a frame longer than a slot is a fault.
class TouchingPort final : public lorvex::IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    if (n > lorvex::kFrameSlotSize) __builtin_trap();
    volatile uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
    return true;
  }
};

// Polls the workstation way, acknowledging each frame, for every number
// the first loaded cells hold.
void PollLoadedTable(const std::string& path, bool installer) {
  using namespace lorvex;
  NullReports reports;
  TEngineSettings settings;
  settings.installer = installer;
  settings.RepeatOn = true;
  TouchingPort port;
  fuzz::TouchingSender sender;
  TEngine engine(reports, settings, TCipherConstants::Defaults(), path);
  engine.SetWorkstationPort(&port);
  engine.SetSender(&sender);
  engine.LoadTable();
  std::lock_guard<std::mutex> g(engine.Lock);
  const std::size_t cells = engine.Table().Count() < 64 ? engine.Table().Count() : 64;
  for (std::size_t i = 0; i < cells; ++i) {
    const uint8_t n1 = engine.Table().Cell(static_cast<uint16_t>(i)).n1();
    for (int n = 0; n < 10; ++n) {
      uint8_t poll[6] = {0xFE, 0x04, 0x01, n1, 0x00, 0};
      SetFrameCrc({poll, sizeof poll});
      engine.Link().HandlerCOMRead(poll, sizeof poll, false);
      if (!engine.Link().AwaitingAck()) break;
      uint8_t ack[7] = {0xFE, 0x05, 0x01, n1, 0x00, engine.Link().CurrentPacket(), 0};
      SetFrameCrc({ack, sizeof ack});
      engine.Link().HandlerCOMRead(ack, sizeof ack, false);
    }
    engine.Link().RepeatPass();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex;
  const std::string& path = InputPath();
  // A scratch file: no need for the crash-safe write of the real table.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  NdxLoadResult loaded = LoadNdx(path);
  NullReports reports;
  TEngineSettings settings;
  settings.RepeatOn = true;
  settings.installer = size % 2 == 1;
  TBuffClient table(reports, settings);
  table.Replace(std::move(loaded.records));

  std::size_t rowChars = 0;
  for (const DeviceRow& row : table.Rows()) {
    for (const std::string& col : row.cols) rowChars += col.size();
  }

  uint8_t frame[kFrameSlotSize] = {};
  const std::size_t cells = table.Count() < 64 ? table.Count() : 64;
  for (std::size_t i = 0; i < cells; ++i) {
    const uint16_t cell = static_cast<uint16_t>(i);
    // Take what the damaged queue claims to hold, then cycle it once.
    for (int n = 0; n < 10 && table.GetForWorkstation(cell, frame); ++n) {
    }
    frame[7] = static_cast<uint8_t>(i);
    for (int n = 0; n < 9; ++n) table.PutToWorkstation(cell, frame);
    for (int n = 0; n < 9; ++n) table.GetForWorkstation(cell, frame);
    const TClientRec& r = table.Cell(cell);
    if (r.u8(rec::kWsQueueRead) >= kQueueSlots || r.u8(rec::kWsQueueWrite) >= kQueueSlots) {
      __builtin_trap();
    }
    table.PutRepeat(cell, frame);
    table.AckRepeat(cell, frame[7]);
  }

  table.ClearUnusedCells();
  table.FindFreeCell();
  std::vector<uint8_t> snap = table.Snapshot();
  if (snap.size() != table.Count() * TClientRec::kSize) __builtin_trap();
  (void)rowChars;

  PollLoadedTable(path, settings.installer.load());
  ::unlink(path.c_str());
  return 0;
}
