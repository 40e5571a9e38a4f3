// The registered-device table: one TClientRec per cell, the cell index being
// the device's address inside the server. The class has no lock of its own;
// every call is made with the engine's Lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "engine/CellIndex.h"
#include "engine/ClientRec.h"
#include "engine/EngineSettings.h"
#include "engine/Reports.h"

namespace lorvex {

inline constexpr std::size_t kTableInitialCells = 20;
inline constexpr std::size_t kTableGrowthCells = 20;
// Indexes 0..65533; 0xFFFF stays out of reach of a 16-bit cell index.
inline constexpr std::size_t kTableMaxCells = 65534;
// Cells kept above the highest used one by ClearUnusedCells.
inline constexpr std::size_t kTableSpareCells = 4;

inline constexpr char kWorkstationOverflowText[] = "Переполнение Буфера, нет связи с АРМ(ом)!";

// The device grid row of a cell: address, port, "N1/N2/N3", cell index, "1" when disabled.
DeviceRow MakeDeviceRow(const TClientRec& rec, uint16_t index);

class TBuffClient {
 public:
  TBuffClient(IReports& reports, const TEngineSettings& settings);

  std::size_t Count() const { return cells_.size(); }
  // Precondition: i < Count(). A cell taken for writing is looked at again
  // by the index at its next query, so any field may be changed through it.
  TClientRec& Cell(uint16_t i) {
    index_.MarkDirty(i);
    return cells_[i];
  }
  const TClientRec& Cell(uint16_t i) const { return cells_[i]; }
  const TClientRec& View(uint16_t i) const { return cells_[i]; }
  // The silence counter and the per-interface counters are no indexed
  // fields: the passes over the whole table write them without handing the
  // cells out for the index to look at again. Nothing else may be written
  // through CountersOf.
  void SetSilence(uint16_t i, uint8_t v) { cells_[i].setSilence(v); }
  TClientRec& CountersOf(uint16_t i) { return cells_[i]; }

  // Lookups through the index (no pass over the table).
  // Lowest cell in use with this console number, other than `skip`.
  std::optional<uint16_t> FindConsole(uint8_t n1, uint8_t n2, uint8_t n3,
                                      std::optional<uint16_t> skip = std::nullopt);
  // Cells in use with this N1, in cell order.
  const std::set<uint16_t>& CellsOfN1(uint8_t n1);
  // Lowest cell in use (of N1, or of any) with something for the workstation.
  std::optional<uint16_t> FirstPendingOfN1(uint8_t n1);
  std::optional<uint16_t> FirstPending();
  // Cells whose repeat pending byte is set, in cell order.
  std::vector<uint16_t> RepeatCells();
  std::size_t InUseCount();
  // Ends an operation under Lock: the index forgets which records it must
  // look at again. No reference to a record may be held across it.
  void Settle() { index_.Settle(cells_); }
  TCellIndex& Index() { return index_; }

  // Lowest cell not in use (a cell only busy-marked is free). With none free
  // the table grows by 20 cells, never beyond 65534, and the first new cell
  // is returned; at the limit the search fails.
  std::optional<uint16_t> FindFreeCell();
  uint16_t LastFreeCell() const { return lastFreeCell_; }

  // Workstation queue of a cell: a ring of 8 frames of 128 bytes with a full
  // flag. Put returns false when the queue is full (after reporting the
  // overflow); the installer edition drops the frame silently and returns
  // true. Get returns false when the queue is empty. Both return false for a
  // cell index outside the table.
  bool PutToWorkstation(uint16_t cell, const uint8_t* frame128);
  bool GetForWorkstation(uint16_t cell, uint8_t* out128);

  // Repeat buffer of a cell, only while repeats are switched on (otherwise
  // both do nothing and return false). PutRepeat returns whether the command
  // was kept; AckRepeat whether a kept command was dropped.
  bool PutRepeat(uint16_t cell, const uint8_t* frame128);
  bool AckRepeat(uint16_t cell, uint8_t sequenceByteAtOffset7);

  // Shrinks (or grows) the table to the highest used cell + 4, or to 4 cells.
  void ClearUnusedCells();
  // Clear busy mark, in use and disabled; the rest of the record stays.
  bool DeleteOne(uint16_t cell);
  void DeleteAll();
  bool PermitSubstitution(uint16_t cell);

  // Grid rows of the cells in use, in cell order.
  std::vector<DeviceRow> Rows() const;

  // All records' bytes, cell 0 first, for saving outside Lock.
  std::vector<uint8_t> Snapshot() const;
  // Installs loaded records and clears their per-interface counters, which
  // describe links of the previous run. An empty vector leaves the table as
  // it is; records beyond 65534 are not taken.
  void Replace(std::vector<TClientRec> records);
  // Installs records prepared outside Lock (per-interface counters already
  // cleared, at most 65534) with their index; hands the old ones back through
  // the arguments, to be freed outside Lock.
  void Install(std::vector<TClientRec>& records, TCellIndex& index);

  // Copies cells [from, from + count) into `out`, for a save in slices.
  void CopyRecords(std::size_t from, std::size_t count, uint8_t* out) const;
  // Delete all, in slices: cells [from, from + count).
  void DeleteRange(std::size_t from, std::size_t count);

 private:
  TClientRec* CellOrNull(uint16_t cell);
  void Resize(std::size_t count);

  IReports& reports_;
  const TEngineSettings& settings_;
  std::vector<TClientRec> cells_;
  TCellIndex index_;
  uint16_t lastFreeCell_ = 0;
};

}  // namespace lorvex
