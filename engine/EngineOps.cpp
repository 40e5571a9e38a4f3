// TEngine's table operations for the windows: each takes Lock itself, and
// whatever walks the whole table does it a slice at a time, so that the
// workers are never held up for longer than one slice.
#include <algorithm>
#include <iterator>

#include "engine/Engine.h"
#include "engine/Intake.h"

namespace lorvex {

std::size_t TEngine::CellCount() {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  return table_.Count();
}

std::vector<DeviceRow> TEngine::DeviceRows() {
  std::vector<DeviceRow> rows;
  std::vector<DeviceRow> slice;
  slice.reserve(kSliceCells);
  for (std::size_t from = 0;; from += kSliceCells) {
    {
      std::lock_guard<std::mutex> g(Lock);
      TLockHoldTimer held(lockStats_);
      const std::size_t end = std::min(table_.Count(), from + kSliceCells);
      if (from >= end) break;
      for (std::size_t i = from; i < end; ++i) {
        const TClientRec& c = table_.View(static_cast<uint16_t>(i));
        if (c.inUse()) slice.push_back(MakeDeviceRow(c, static_cast<uint16_t>(i)));
      }
    }
    std::move(slice.begin(), slice.end(), std::back_inserter(rows));
    slice.clear();
  }
  return rows;
}

std::optional<TDeviceInfo> TEngine::DeviceInfo(uint16_t cell) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  if (cell >= table_.Count()) return std::nullopt;
  const TClientRec& c = table_.View(cell);
  TDeviceInfo d;
  d.inUse = c.inUse();
  d.address = c.peerAddress();
  d.port = c.peerPort();
  d.interfaceIndex = c.interfaceIndex();
  d.console[0] = c.n1();
  d.console[1] = c.n2();
  d.console[2] = c.n3();
  d.disabled = c.disabled();
  return d;
}

std::optional<uint16_t> TEngine::FindDevice(uint8_t n1, uint8_t n2, uint8_t n3) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  std::optional<uint16_t> cell = table_.FindConsole(n1, n2, n3);
  table_.Settle();
  return cell;
}

bool TEngine::DeleteOne(uint16_t cell) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  const bool ok = table_.DeleteOne(cell);
  table_.Settle();
  return ok;
}

void TEngine::DeleteAll() {
  for (std::size_t from = 0;; from += kSliceCells) {
    std::lock_guard<std::mutex> g(Lock);
    TLockHoldTimer held(lockStats_);
    if (from >= table_.Count()) break;
    table_.DeleteRange(from, kSliceCells);
  }
}

void TEngine::ClearUnusedCells() {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  table_.ClearUnusedCells();
  table_.Settle();
}

bool TEngine::SetDisabled(uint16_t cell, bool disabled) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  if (cell >= table_.Count()) return false;
  table_.Cell(cell).setDisabled(disabled);
  intake_->DopFunc().DopRequest(cell, disabled ? DopRequestKind::SwitchOff
                                               : DopRequestKind::SwitchOn);
  table_.Settle();
  return true;
}

bool TEngine::PermitSubstitution(uint16_t cell) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  const bool ok = table_.PermitSubstitution(cell);
  table_.Settle();
  return ok;
}

bool TEngine::DopRequest(uint16_t cell, DopRequestKind kind) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  if (cell >= table_.Count()) return false;
  intake_->DopFunc().DopRequest(cell, kind);
  table_.Settle();
  return true;
}

bool TEngine::BeginService(uint16_t cell) {
  {
    std::lock_guard<std::mutex> g(Lock);
    TLockHoldTimer held(lockStats_);
    if (cell >= table_.Count()) return false;
    table_.Cell(cell).setU8(rec::kServiceNotice, 1);
    table_.Settle();
  }
  service_.SetDeviceUnderService(cell);
  return true;
}

bool TEngine::EndService(uint16_t cell) {
  std::lock_guard<std::mutex> g(Lock);
  TLockHoldTimer held(lockStats_);
  if (cell >= table_.Count()) return false;
  table_.Cell(cell).setU8(rec::kServiceNotice, 2);
  table_.Settle();
  return true;
}

std::vector<uint8_t> TEngine::TableSnapshot() {
  // Straight into the result, sized outside Lock; a table that grew
  // meanwhile makes room outside Lock too, one that shrank ends the copy.
  std::vector<uint8_t> bytes(CellCount() * TClientRec::kSize);
  std::size_t cells = 0;
  for (std::size_t from = 0;;) {
    std::size_t need = 0;
    {
      std::lock_guard<std::mutex> g(Lock);
      TLockHoldTimer held(lockStats_);
      const std::size_t count = table_.Count();
      if (from >= count) {
        cells = count;
        break;
      }
      const std::size_t n = std::min(kSliceCells, count - from);
      if ((from + n) * TClientRec::kSize <= bytes.size()) {
        table_.CopyRecords(from, n, bytes.data() + from * TClientRec::kSize);
        from += n;
        continue;
      }
      need = count * TClientRec::kSize;
    }
    bytes.resize(need);
  }
  bytes.resize(cells * TClientRec::kSize);
  return bytes;
}

TInterfaceSelection TEngine::SelectActiveInterface(
    TInterfaceManagement& state, const std::array<bool, kInterfaceCount>& inUse) {
  TManagementCounts counts;
  for (std::size_t from = 0;; from += kSliceCells) {
    std::lock_guard<std::mutex> g(Lock);
    TLockHoldTimer held(lockStats_);
    if (from >= table_.Count()) break;
    CountManagementCells(table_, from, from + kSliceCells, counts);
  }
  TManagementDecision d = DecideActiveInterface(counts, state, inUse);
  for (std::size_t from = 0;; from += kSliceCells) {
    std::lock_guard<std::mutex> g(Lock);
    TLockHoldTimer held(lockStats_);
    if (from >= table_.Count()) break;
    ClearManagementCounters(table_, from, from + kSliceCells, d.clearContacts);
  }
  return std::move(d.selection);
}

}  // namespace lorvex
