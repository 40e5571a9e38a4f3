// Indexes kept beside the device table so that no telegram, poll or pass
// has to walk all 65,534 cells: the free cells, the cells in use by console
// number and by N1, the cells with something for the workstation, and the
// cells with commands waiting to be repeated.
//
// The records stay the one truth. Every cell handed out for writing is
// marked; a query first looks at the marked cells again, so the index always
// answers for the records as they are. Settle() forgets the marks once no
// reference to a record is held any more (at the end of each operation under
// Lock), which keeps the re-examination short.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/ClientRec.h"

namespace lorvex {

class TCellIndex {
 public:
  TCellIndex() = default;
  // Built from scratch; may run outside Lock on records not yet installed.
  explicit TCellIndex(const std::vector<TClientRec>& cells) { Rebuild(cells); }

  void Rebuild(const std::vector<TClientRec>& cells);
  // The table's length changed: new cells are looked at, cells cut off are dropped.
  void Resized(const std::vector<TClientRec>& cells);

  void MarkDirty(uint16_t cell) {
    if (cell < dirtyMark_.size() && !dirtyMark_[cell]) {
      dirtyMark_[cell] = 1;
      dirty_.push_back(cell);
    }
  }
  // Brings the index up to date with the marked records.
  void Refresh(const std::vector<TClientRec>& cells);
  // Refresh and forget the marks; only when no record reference is held.
  void Settle(const std::vector<TClientRec>& cells);

  // Queries: valid after Refresh.
  std::optional<uint16_t> FirstFree() const;
  // Lowest cell in use with this console number, other than `skip`.
  std::optional<uint16_t> FirstWithConsole(uint8_t n1, uint8_t n2, uint8_t n3,
                                           std::optional<uint16_t> skip = std::nullopt) const;
  const std::set<uint16_t>& InUseOfN1(uint8_t n1) const { return byN1_[n1]; }
  // Lowest cell in use (of this N1) with an alarm, restoration, notice or
  // queued frame for the workstation.
  std::optional<uint16_t> FirstPendingOfN1(uint8_t n1) const;
  std::optional<uint16_t> FirstPending() const;
  std::vector<uint16_t> RepeatCells() const { return {repeat_.begin(), repeat_.end()}; }
  std::optional<uint16_t> HighestInUse() const;
  std::size_t InUseCount() const { return inUseCount_; }
  std::size_t DirtyCount() const { return dirty_.size(); }

  // What a cell owes the workstation at the next poll of its N1.
  static bool HasWorkstationWork(const TClientRec& c);

 private:
  struct Entry {
    bool present = false;  // the cell exists in the table
    bool inUse = false;
    bool pending = false;
    bool repeat = false;
    uint32_t console = 0;
  };
  static uint32_t ConsoleKey(uint8_t n1, uint8_t n2, uint8_t n3) {
    return static_cast<uint32_t>(n1) << 16 | static_cast<uint32_t>(n2) << 8 | n3;
  }
  static Entry Describe(const TClientRec& c);
  void Apply(uint16_t cell, const Entry& now);
  void SetFree(uint16_t cell, bool free);

  std::vector<Entry> entries_;
  std::vector<uint64_t> freeBits_;
  std::size_t freeCount_ = 0;
  std::size_t inUseCount_ = 0;
  std::map<uint32_t, std::set<uint16_t>> byConsole_;
  std::array<std::set<uint16_t>, 256> byN1_;
  std::array<std::set<uint16_t>, 256> pendingByN1_;
  std::set<uint16_t> pending_;
  std::set<uint16_t> repeat_;
  std::vector<uint16_t> dirty_;
  std::vector<uint8_t> dirtyMark_;
};

}  // namespace lorvex
