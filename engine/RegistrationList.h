// RegistrationObj.txt: the listing of the device grid's console numbers in
// the grid's current order, for the operator to print or check by hand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lorvex {

inline constexpr char kRegistrationListFileName[] = "RegistrationObj.txt";
// Put before a row whose number drops by 2 or more: a likely gap in the numbering.
inline constexpr char kRegistrationGapMarker[] = "********--->>????????????";

// The file's text. consoleTexts are the grid's column-2 texts, row by row
// (empty for a row without a device); cellCount is the table's cell count.
// When the table has more cells than the grid has rows, the grid is stale
// and the text is empty.
std::string BuildRegistrationList(const std::vector<std::string>& consoleTexts,
                                  std::size_t cellCount);

// Writes BuildRegistrationList's text whole-or-nothing. Returns empty or the
// error text.
std::string WriteRegistrationList(const std::string& path,
                                  const std::vector<std::string>& consoleTexts,
                                  std::size_t cellCount);

}  // namespace lorvex
