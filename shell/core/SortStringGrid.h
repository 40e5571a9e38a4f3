// Ordering of the device grid's rows by one column. Plain C++ so that the
// comparisons can be checked without a window.
//
// The sort kind is a small integer: bit 0 set means descending, bit 1 set
// means the column holds numbers (the cell index) rather than console
// numbers "N1/N2/N3". Empty cells always end up after the filled ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvex {

inline constexpr int kSortDescending = 1;
inline constexpr int kSortNumeric = 2;

// One grid row: the texts of its cells, column 0 first.
using TGridRow = std::vector<std::string>;

// "N1/N2/N3" as three parts reduced to their low 8 bits; a part that is not
// a number counts as 0, a missing part as 0.
std::array<uint8_t, 3> ConsoleSortKey(const std::string& text);
// The text as a number; not a number: 0.
double NumericSortKey(const std::string& text);

// Whether a row whose sort cell is `a` goes before one whose sort cell is
// `b` in the given kind (0..3). A strict weak ordering; equal keys are
// neither before nor after each other.
bool SortBefore(const std::string& a, const std::string& b, int kind);

// Orders the rows by the cell of `column` (a row without that column counts
// as empty). Rows with equal keys may change their order.
void SortGridRows(std::vector<TGridRow>& rows, int column, int kind);

}  // namespace lorvex
