/*
 * Keeps the device records in one vector and answers lookups through an index of the cells. A
 * method that takes a cell for writing marks it dirty first, and each index query re-reads the
 * dirty cells before answering, so a change made through a held reference is still seen. The dirty
 * marks last until Settle, at the end of an operation under Lock. Workstation queues and repeat
 * slots are bytes of the record itself, so they travel with it when the table is saved or
 * replaced.
 */
#include "engine/BuffClient.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/RecordCheck.h"

namespace lorvex {

namespace {

// Queue indexes come from the record, which may have been loaded from a
// damaged file: any stored value is taken modulo 8, so a slot outside the
// ring is never addressed, and the normalised value is written back by the
// next put or get. Any nonzero full flag counts as full.
std::size_t QueueIndex(uint8_t stored) { return stored % kQueueSlots; }
std::size_t NextQueueIndex(std::size_t i) { return (i + 1) % kQueueSlots; }

// A repeat slot is busy while its repeats-left byte is nonzero; the frame bytes left in a freed
// slot do not count.
bool AnyRepeatBusy(const TClientRec& r) {
  for (std::size_t i = 0; i < kQueueSlots; ++i) {
    if (r.u8(rec::kRepeatsLeft + i) != 0) return true;
  }
  return false;
}

}  // namespace

DeviceRow MakeDeviceRow(const TClientRec& rec, uint16_t index) {
  DeviceRow row;
  row.inUse = rec.inUse();
  row.cols[0] = rec.peerAddress();
  row.cols[1] = std::to_string(rec.peerPort());
  row.cols[2] =
      ConsoleText(rec.n1(), rec.n2(), rec.n3());
  row.cols[3] = std::to_string(index);
  row.cols[4] = rec.disabled() ? "1" : "";
  return row;
}

// cells_ has to be declared before index_: members are initialised in declaration order, and the
// index is built from the cells.
TBuffClient::TBuffClient(IReports& reports, const TEngineSettings& settings)
    : reports_(reports), settings_(settings), cells_(kTableInitialCells), index_(cells_) {}

// Marks the cell dirty even if the caller then changes nothing, which costs only another look at
// it. The pointer must not be kept across a resize or a replacement of the table.
TClientRec* TBuffClient::CellOrNull(uint16_t cell) {
  if (cell >= cells_.size()) return nullptr;
  index_.MarkDirty(cell);
  return &cells_[cell];
}

void TBuffClient::Resize(std::size_t count) {
  count = std::min(count, kTableMaxCells);
  if (count > cells_.capacity()) {
    // Room for the largest table at once: the pages are only committed as
    // cells are used, and the table is never copied under Lock again.
    cells_.reserve(kTableMaxCells);
  }
  cells_.resize(count);
  // Comes after the vector has its new size, because the index reads the added cells from it.
  index_.Resized(cells_);
}

std::optional<uint16_t> TBuffClient::FindConsole(uint8_t n1, uint8_t n2, uint8_t n3,
                                                 std::optional<uint16_t> skip) {
  // Picks up writes made earlier in the same operation but keeps the cells marked, since the
  // caller may still hold a reference and write again.
  index_.Refresh(cells_);
  return index_.FirstWithConsole(n1, n2, n3, skip);
}

// Returns the index's own set, not a copy. A later query can alter it, so a loop that changes N1
// or the in-use mark of its cells must not query the index while iterating.
const std::set<uint16_t>& TBuffClient::CellsOfN1(uint8_t n1) {
  index_.Refresh(cells_);
  return index_.InUseOfN1(n1);
}

std::optional<uint16_t> TBuffClient::FirstPendingOfN1(uint8_t n1) {
  index_.Refresh(cells_);
  return index_.FirstPendingOfN1(n1);
}

std::optional<uint16_t> TBuffClient::FirstPending() {
  index_.Refresh(cells_);
  return index_.FirstPending();
}

std::vector<uint16_t> TBuffClient::RepeatCells() {
  index_.Refresh(cells_);
  return index_.RepeatCells();
}

std::size_t TBuffClient::InUseCount() {
  index_.Refresh(cells_);
  return index_.InUseCount();
}

// Finding a cell does not reserve it: until the caller sets it in use, the next search returns the
// same one.
std::optional<uint16_t> TBuffClient::FindFreeCell() {
  index_.Refresh(cells_);
  if (std::optional<uint16_t> free = index_.FirstFree()) {
    lastFreeCell_ = *free;
    return lastFreeCell_;
  }
  std::size_t old = cells_.size();
  if (old >= kTableMaxCells) return std::nullopt;
  // The old size is the index of the first new cell: with 20 cells all in use the table grows to
  // 40 and cell 20 is returned. Near the limit Resize cuts the step short, so 65530 cells become
  // 65534.
  Resize(old + kTableGrowthCells);
  lastFreeCell_ = static_cast<uint16_t>(old);
  return lastFreeCell_;
}

bool TBuffClient::PutToWorkstation(uint16_t cell, const uint8_t* frame128) {
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  if (r->u8(rec::kWsQueueFull) != 0) {
    if (settings_.installer.load(std::memory_order_relaxed)) return true;
    reports_.ReportEvent(kWorkstationOverflowText);
    return false;
  }
  std::size_t read = QueueIndex(r->u8(rec::kWsQueueRead));
  std::size_t write = QueueIndex(r->u8(rec::kWsQueueWrite));
  std::memcpy(r->wsQueueSlot(write), frame128, kFrameSlotSize);
  write = NextQueueIndex(write);
  r->setU8(rec::kWsQueueRead, static_cast<uint8_t>(read));
  r->setU8(rec::kWsQueueWrite, static_cast<uint8_t>(write));
  // Equal indexes mean either empty or full, and only this flag tells them apart. With read 2 and
  // write 1 the frame goes to slot 1, write moves to 2 and the ring is full.
  r->setU8(rec::kWsQueueFull, write == read ? 1 : 0);
  return true;
}

bool TBuffClient::GetForWorkstation(uint16_t cell, uint8_t* out128) {
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  bool full = r->u8(rec::kWsQueueFull) != 0;
  std::size_t read = QueueIndex(r->u8(rec::kWsQueueRead));
  std::size_t write = QueueIndex(r->u8(rec::kWsQueueWrite));
  // A frame whose length byte does not fit its slot is never handed out:
  // the link would send bytes from beyond it.
  while (full || read != write) {
    // Taking one frame always leaves a free slot, so the full flag drops at once. The advanced
    // indexes are stored before the frame is checked; a rejected frame is therefore consumed, and
    // the loop ends after at most one turn of the ring.
    const uint8_t* slot = r->wsQueueSlot(read);
    read = NextQueueIndex(read);
    full = false;
    r->setU8(rec::kWsQueueRead, static_cast<uint8_t>(read));
    r->setU8(rec::kWsQueueWrite, static_cast<uint8_t>(write));
    r->setU8(rec::kWsQueueFull, 0);
    if (SlotFrameFits(slot)) {
      std::memcpy(out128, slot, kFrameSlotSize);
      return true;
    }
    reports_.ReportEvent(ClearedFrameText(cell));
  }
  return false;
}

bool TBuffClient::PutRepeat(uint16_t cell, const uint8_t* frame128) {
  if (!settings_.RepeatOn.load(std::memory_order_relaxed)) return false;
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  // The counter is one byte in the record; a count of 0 would leave the slot free.
  uint16_t count = std::min<uint16_t>(settings_.RepeatCount.load(std::memory_order_relaxed), 255);
  // A setting of 300 is kept as 255; 0 keeps nothing.
  if (count == 0) return false;
  for (std::size_t i = 0; i < kQueueSlots; ++i) {
    if (r->u8(rec::kRepeatsLeft + i) != 0) continue;
    std::memcpy(r->repeatSlot(i), frame128, kFrameSlotSize);
    r->setU8(rec::kRepeatTicks + i, 0);
    r->setU8(rec::kRepeatsLeft + i, static_cast<uint8_t>(count));
    // One flag for the whole cell, from which the index builds the RepeatCells list. AckRepeat
    // clears it when no slot is busy any more.
    r->setU8(rec::kRepeatPending, 1);
    return true;
  }
  return false;  // all slots busy: the command went out once and is not repeated
}

bool TBuffClient::AckRepeat(uint16_t cell, uint8_t sequenceByteAtOffset7) {
  if (!settings_.RepeatOn.load(std::memory_order_relaxed)) return false;
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  bool dropped = false;
  for (std::size_t i = 0; i < kQueueSlots; ++i) {
    // Matches byte 7 of the kept frame against the acknowledged one. Only the lowest matching slot
    // is freed; a second command with the same byte waits for its own acknowledgement.
    if (r->u8(rec::kRepeatsLeft + i) != 0 && r->repeatSlot(i)[7] == sequenceByteAtOffset7) {
      r->setU8(rec::kRepeatsLeft + i, 0);
      dropped = true;
      break;
    }
  }
  // Worked out again even when nothing matched, so a flag left set with no busy slot is cleared
  // here too.
  if (!AnyRepeatBusy(*r)) r->setU8(rec::kRepeatPending, 0);
  return dropped;
}

void TBuffClient::ClearUnusedCells() {
  index_.Refresh(cells_);
  std::optional<uint16_t> highest = index_.HighestInUse();
  // With cell 10 the highest in use the table gets 14 cells, 0 to 13. Cells in use are never cut
  // off, and their indexes do not move.
  Resize(highest ? *highest + kTableSpareCells : kTableSpareCells);
}

// Only the marks change, so the console number, the queue and the repeat slots are still in the
// record when the cell is taken again.
bool TBuffClient::DeleteOne(uint16_t cell) {
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  r->setBusy(false);
  r->setInUse(false);
  r->setDisabled(false);
  return true;
}

void TBuffClient::DeleteAll() { DeleteRange(0, cells_.size()); }

void TBuffClient::DeleteRange(std::size_t from, std::size_t count) {
  const std::size_t end = std::min(cells_.size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    TClientRec& r = Cell(static_cast<uint16_t>(i));
    r.setBusy(false);
    r.setInUse(false);
    r.setDisabled(false);
  }
  // Empties the dirty list after each slice so that it does not grow with the table. No record
  // reference may be held across this call.
  index_.Settle(cells_);
}

// The output is relative to the slice: with from 100, cell 102 lands at two record sizes into it.
// Cells past the end of the table leave their part of the buffer unwritten.
void TBuffClient::CopyRecords(std::size_t from, std::size_t count, uint8_t* out) const {
  const std::size_t end = std::min(cells_.size(), from + count);
  for (std::size_t i = from; i < end; ++i)
    std::memcpy(out + (i - from) * TClientRec::kSize, cells_[i].data(), TClientRec::kSize);
}

bool TBuffClient::PermitSubstitution(uint16_t cell) {
  TClientRec* r = CellOrNull(cell);
  if (!r) return false;
  r->setU8(rec::kSubstitutionPermitted, 1);
  return true;
}

// Walks the whole table because a const method cannot refresh the index.
std::vector<DeviceRow> TBuffClient::Rows() const {
  std::vector<DeviceRow> rows;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (cells_[i].inUse()) rows.push_back(MakeDeviceRow(cells_[i], static_cast<uint16_t>(i)));
  }
  return rows;
}

std::vector<uint8_t> TBuffClient::Snapshot() const {
  std::vector<uint8_t> bytes(cells_.size() * TClientRec::kSize);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    std::memcpy(bytes.data() + i * TClientRec::kSize, cells_[i].data(), TClientRec::kSize);
  }
  return bytes;
}

void TBuffClient::Replace(std::vector<TClientRec> records) {
  if (records.empty()) return;
  if (records.size() > kTableMaxCells) records.resize(kTableMaxCells);
  for (std::size_t i = 0; i < records.size(); ++i) {
    TClientRec& r = records[i];
    const std::string why = CheckRecord(r);
    if (!why.empty()) {
      // A record that fails the check is blanked in place, not erased: the cell index is the
      // device's address, and erasing would shift every later device.
      r = TClientRec();
      reports_.ReportEvent(ClearedRecordText(i, why));
    }
    r.clearPerInterfaceFields();
  }
  cells_ = std::move(records);
  // Nothing of the old index applies to the new records, so it is built anew instead of being
  // marked dirty cell by cell.
  index_.Rebuild(cells_);
  lastFreeCell_ = 0;
}

// Swaps instead of copying, which keeps the time under Lock short whatever the table size. The
// index must have been built from these same records.
void TBuffClient::Install(std::vector<TClientRec>& records, TCellIndex& index) {
  cells_.swap(records);
  std::swap(index_, index);
  lastFreeCell_ = 0;
}

}  // namespace lorvex
