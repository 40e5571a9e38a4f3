/*
 * Orders grid rows by turning the sort cell of each row into a key and comparing the keys.
 * SortGridRows picks the cells, SortBefore reads the kind bits and chooses between a number and a
 * three-byte console key, and the two key functions do the parsing. No state is shared, and text
 * that does not parse gets key 0 instead of raising an error.
 */
#include "shell/core/SortStringGrid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace lorvex {

namespace {

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A whole decimal integer (optional sign); anything else, or a value that
// does not fit 32 bits, is not a number and counts as 0.
int32_t IntegerOrZero(std::string_view s) {
  // std::from_chars takes neither leading blanks nor a plus sign, so both go first.
  s = Trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end check refuses trailing text: "12x" gives 0, not 12.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

// Empty cells get the key that puts them last in each kind.
constexpr std::array<uint8_t, 3> kEmptyConsoleAscending = {255, 255, 255};
constexpr std::array<uint8_t, 3> kEmptyConsoleDescending = {0, 0, 0};
constexpr double kEmptyNumberAscending = 65535;
constexpr double kEmptyNumberDescending = -1;

}  // namespace

std::array<uint8_t, 3> ConsoleSortKey(const std::string& text) {
  std::array<uint8_t, 3> key{0, 0, 0};
  std::string_view rest(text);
  for (std::size_t part = 0; part < key.size(); ++part) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // Going through uint32_t keeps the low 8 bits of negative values too: 300 becomes 44 and -1
    // becomes 255.
    key[part] = static_cast<uint8_t>(static_cast<uint32_t>(IntegerOrZero(piece)) & 0xFF);
    // Parts not reached stay 0, so "12/5" gives {12, 5, 0}. Text after a third slash is ignored.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return key;
}

double NumericSortKey(const std::string& text) {
  std::string_view s = Trimmed(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

bool SortBefore(const std::string& a, const std::string& b, int kind) {
  const bool descending = (kind & kSortDescending) != 0;
  if (kind & kSortNumeric) {
    const double empty = descending ? kEmptyNumberDescending : kEmptyNumberAscending;
    const double ka = a.empty() ? empty : NumericSortKey(a);
    const double kb = b.empty() ? empty : NumericSortKey(b);
    // The comparison must stay strict: std::sort requires that equal keys are not before each
    // other.
    return descending ? ka > kb : ka < kb;
  }
  const auto empty = descending ? kEmptyConsoleDescending : kEmptyConsoleAscending;
  const auto ka = a.empty() ? empty : ConsoleSortKey(a);
  const auto kb = b.empty() ? empty : ConsoleSortKey(b);
  return descending ? kb < ka : ka < kb;  // array comparison: first part first
}

void SortGridRows(std::vector<TGridRow>& rows, int column, int kind) {
  // Static, because the lambda returns a reference that has to outlive its call.
  static const std::string kNone;
  const auto cell = [column](const TGridRow& r) -> const std::string& {
    return column >= 0 && static_cast<std::size_t>(column) < r.size() ? r[column] : kNone;
  };
  std::sort(rows.begin(), rows.end(), [&](const TGridRow& x, const TGridRow& y) {
    return SortBefore(cell(x), cell(y), kind);
  });
}

}  // namespace lorvex
