/*
 * Reduces each record to a small entry and keeps ordered sets and a bitmap of free cells that
 * answer lookups without a pass over the table. Apply is the one place where a cell enters or
 * leaves them: it compares the remembered entry with the new one and moves only what differs. The
 * First and Highest queries do not look at records, so dirty cells must be refreshed before them.
 */
#include "engine/CellIndex.h"

#include <bit>

namespace lorvex {

bool TCellIndex::HasWorkstationWork(const TClientRec& c) {
  const LinkState state = c.linkState();
  if (state == LinkState::LossFound || state == LinkState::RestoreDue) return true;
  const uint8_t notice = c.u8(rec::kServiceNotice);
  // Stored indexes 9 and 1 both mean slot 1, so such a queue is empty unless its full flag is set.
  if (notice == 1 || notice == 2) return true;
  // As the queue reads its own indexes: modulo 8, any nonzero full flag is full.
  return c.u8(rec::kWsQueueFull) != 0 ||
         c.u8(rec::kWsQueueRead) % kQueueSlots != c.u8(rec::kWsQueueWrite) % kQueueSlots;
}

// Workstation work counts only for a cell in use, while the repeat mark follows its byte alone,
// whether or not the cell is in use.
TCellIndex::Entry TCellIndex::Describe(const TClientRec& c) {
  Entry e;
  e.present = true;
  e.inUse = c.inUse();
  e.console = ConsoleKey(c.n1(), c.n2(), c.n3());
  e.pending = e.inUse && HasWorkstationWork(c);
  e.repeat = c.u8(rec::kRepeatPending) != 0;
  return e;
}

void TCellIndex::SetFree(uint16_t cell, bool free) {
  uint64_t& word = freeBits_[cell / 64];
  const uint64_t bit = uint64_t{1} << (cell % 64);
  const bool was = (word & bit) != 0;
  // Apply calls this on every update; leaving when nothing changes keeps freeCount_ equal to the
  // number of set bits.
  if (was == free) return;
  if (free) {
    word |= bit;
    ++freeCount_;
  } else {
    word &= ~bit;
    --freeCount_;
  }
}

void TCellIndex::Apply(uint16_t cell, const Entry& now) {
  Entry& was = entries_[cell];
  // The console key carries N1 above its low 16 bits.
  const uint8_t wasN1 = static_cast<uint8_t>(was.console >> 16);
  const uint8_t nowN1 = static_cast<uint8_t>(now.console >> 16);
  // A cell in use whose number changed is taken out under the old key and put in under the new
  // one, so the in-use count goes down and up again.
  if (was.inUse != now.inUse || (was.inUse && was.console != now.console)) {
    if (was.inUse) {
      auto it = byConsole_.find(was.console);
      if (it != byConsole_.end()) {
        it->second.erase(cell);
        if (it->second.empty()) byConsole_.erase(it);
      }
      byN1_[wasN1].erase(cell);
      --inUseCount_;
    }
    if (now.inUse) {
      byConsole_[now.console].insert(cell);
      byN1_[nowN1].insert(cell);
      ++inUseCount_;
    }
  }
  // A change of N1 alone also has to move a pending cell, as the pending sets are kept per N1.
  if (was.pending != now.pending || (was.pending && wasN1 != nowN1)) {
    if (was.pending) {
      pendingByN1_[wasN1].erase(cell);
      pending_.erase(cell);
    }
    if (now.pending) {
      pendingByN1_[nowN1].insert(cell);
      pending_.insert(cell);
    }
  }
  if (was.repeat != now.repeat) {
    if (now.repeat) {
      repeat_.insert(cell);
    } else {
      repeat_.erase(cell);
    }
  }
  SetFree(cell, now.present && !now.inUse);
  // Must stay last: was refers to the stored entry, and the steps above need its old values to
  // find the sets holding the cell.
  was = now;
}

void TCellIndex::Rebuild(const std::vector<TClientRec>& cells) {
  entries_.assign(cells.size(), Entry{});
  freeBits_.assign((cells.size() + 63) / 64, 0);
  freeCount_ = 0;
  inUseCount_ = 0;
  byConsole_.clear();
  for (auto& s : byN1_) s.clear();
  for (auto& s : pendingByN1_) s.clear();
  pending_.clear();
  repeat_.clear();
  dirty_.clear();
  dirtyMark_.assign(cells.size(), 0);
  // The entries are blank and the sets empty by now, so Apply only inserts.
  for (std::size_t i = 0; i < cells.size(); ++i)
    Apply(static_cast<uint16_t>(i), Describe(cells[i]));
}

void TCellIndex::Resized(const std::vector<TClientRec>& cells) {
  const std::size_t now = cells.size();
  const std::size_t was = entries_.size();
  // Dropped cells are withdrawn while entries_ and freeBits_ still cover them; shortening those
  // first would leave their indexes behind in the sets.
  for (std::size_t i = now; i < was; ++i) Apply(static_cast<uint16_t>(i), Entry{});
  if (now < was) {
    entries_.resize(now);
    dirtyMark_.resize(now);
    std::erase_if(dirty_, [now](uint16_t c) { return c >= now; });
  }
  // Comes before the new cells are applied, since SetFree writes into these words. For 65 cells
  // (65 + 63) / 64 gives 2 words.
  freeBits_.resize((now + 63) / 64, 0);
  if (now > was) {
    entries_.resize(now);
    dirtyMark_.resize(now, 0);
    for (std::size_t i = was; i < now; ++i) Apply(static_cast<uint16_t>(i), Describe(cells[i]));
  }
}

void TCellIndex::Refresh(const std::vector<TClientRec>& cells) {
  for (uint16_t c : dirty_) {
    if (c < cells.size()) Apply(c, Describe(cells[c]));
  }
}

// After this, a write through a reference taken earlier goes unnoticed until the cell is marked
// again.
void TCellIndex::Settle(const std::vector<TClientRec>& cells) {
  Refresh(cells);
  for (uint16_t c : dirty_) {
    if (c < dirtyMark_.size()) dirtyMark_[c] = 0;
  }
  dirty_.clear();
}

std::optional<uint16_t> TCellIndex::FirstFree() const {
  if (freeCount_ == 0) return std::nullopt;
  // The lowest set bit of the first nonzero word is the lowest free cell: word 1, bit 6 is cell
  // 70.
  for (std::size_t w = 0; w < freeBits_.size(); ++w) {
    if (freeBits_[w])
      return static_cast<uint16_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(freeBits_[w])));
  }
  return std::nullopt;
}

std::optional<uint16_t> TCellIndex::FirstWithConsole(uint8_t n1, uint8_t n2, uint8_t n3,
                                                     std::optional<uint16_t> skip) const {
  auto it = byConsole_.find(ConsoleKey(n1, n2, n3));
  if (it == byConsole_.end()) return std::nullopt;
  for (uint16_t c : it->second) {
    // An empty skip differs from every cell, so nothing is passed over then.
    if (c != skip) return c;
  }
  return std::nullopt;
}

std::optional<uint16_t> TCellIndex::FirstPendingOfN1(uint8_t n1) const {
  const auto& s = pendingByN1_[n1];
  if (s.empty()) return std::nullopt;
  return *s.begin();
}

std::optional<uint16_t> TCellIndex::FirstPending() const {
  if (pending_.empty()) return std::nullopt;
  return *pending_.begin();
}

// Compares only the last cell of each N1 set, which is the highest in it.
std::optional<uint16_t> TCellIndex::HighestInUse() const {
  std::optional<uint16_t> best;
  for (const auto& s : byN1_) {
    if (!s.empty() && (!best || *s.rbegin() > *best)) best = *s.rbegin();
  }
  return best;
}

}  // namespace lorvex
