// The registered-device table: one TClientRec per cell, the cell index being
// the device's address inside the server. The class has no lock of its own;
// every call is made with the engine's Lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
  // Precondition: i < Count().
  TClientRec& Cell(uint16_t i) { return cells_[i]; }
  const TClientRec& Cell(uint16_t i) const { return cells_[i]; }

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

 private:
  TClientRec* CellOrNull(uint16_t cell);
  void Resize(std::size_t count);

  IReports& reports_;
  const TEngineSettings& settings_;
  std::vector<TClientRec> cells_;
  uint16_t lastFreeCell_ = 0;
};

}  // namespace lorvex
