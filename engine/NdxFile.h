// The .ndx file: the table's records, cell 0 first, 3166 bytes each, no
// header. These functions do file I/O and must not be called with Lock held,
// except CompareNdx with a table reference (see there).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/BuffClient.h"
#include "engine/ClientRec.h"

namespace lorvex {

enum class NdxLoadStatus {
  Missing,  // no file: the table stays as created
  Empty,    // the file held no bytes and has been deleted
  Loaded,   // records holds at least one record
  Error,    // nothing usable: message says why; the file is left as it is
};

struct NdxLoadResult {
  NdxLoadStatus status = NdxLoadStatus::Missing;
  std::vector<TClientRec> records;
  // Event pane text; empty when there is nothing to tell the operator.
  std::string message;
  // The file was longer than its whole records (or shorter than it said):
  // only the whole records are in records, message tells how many.
  bool damaged = false;
};

// Reads the whole file. A damaged file yields its whole records and a
// message; it is never rewritten here.
NdxLoadResult LoadNdx(const std::string& path);

// Writes the snapshot whole-or-nothing. Returns empty or the error text.
std::string SaveNdx(const std::string& path, std::span<const uint8_t> snapshotBytes);

inline constexpr char kNdxDifferText[] = "ФАЙЛ.NDX и БУФЕР не РАВНЫ!";
inline constexpr char kNdxEnableRegistrationText[] = "Включить РЕГИСТРАЦИЮ!!!";
inline constexpr char kNdxEqualText[] = "ФАЙЛ.NDX и БУФЕР-OK!";

struct NdxCompareResult {
  bool readOk = false;  // false: lines holds the I/O error text
  bool equal = false;
  std::vector<std::string> lines;  // for the event pane, in order
};

// Compares the in-use byte of every record with that of the same cell.
// When the file and the table hold different numbers of records, the records
// beyond the shorter side count as a difference only if one of them is in use:
// free trailing cells carry no device (the table grows and shrinks by free
// cells), while a device present on one side only is a real loss.
//
// The table overload reads the file while the caller holds Lock; it reads
// only the in-use bytes. The snapshot overload takes Snapshot() bytes and
// can run outside Lock.
NdxCompareResult CompareNdx(const std::string& path, const TBuffClient& table);
NdxCompareResult CompareNdx(const std::string& path, std::span<const uint8_t> snapshotBytes);

}  // namespace lorvex
