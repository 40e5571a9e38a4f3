#include "engine/RegistrationList.h"

#include <charconv>
#include <string_view>

#include "engine/AtomicFile.h"

namespace lorvex {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kRowSeparator[] = "   ";

// Third part of "N1/N2/N3"; a missing or non-numeric part reads as 0, which
// never triggers the gap marker.
int ThirdPart(std::string_view text) {
  std::size_t first = text.find('/');
  if (first == std::string_view::npos) return 0;
  std::size_t second = text.find('/', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view part = text.substr(second + 1);
  part = part.substr(0, part.find('/'));
  int value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

std::string BuildRegistrationList(const std::vector<std::string>& consoleTexts,
                                  std::size_t cellCount) {
  std::string out;
  if (cellCount > consoleTexts.size()) return out;
  int previous = 0;  // third part of the previous row; the first row has none
  for (std::size_t i = 0; i < consoleTexts.size(); ++i) {
    const std::string& text = consoleTexts[i];
    std::string number = std::to_string(i + 1);
    if (text.empty()) {
      // The grid's device rows come first; the first empty one ends the listing.
      out += number + kRowSeparator + kLineEnd;
      break;
    }
    int third = ThirdPart(text);
    if (third != 0 && third + 2 <= previous) out += std::string(kRegistrationGapMarker) + kLineEnd;
    previous = third;
    out += number + kRowSeparator + text + kLineEnd;
  }
  return out;
}

std::string WriteRegistrationList(const std::string& path,
                                  const std::vector<std::string>& consoleTexts,
                                  std::size_t cellCount) {
  std::string err = WriteFileAtomic(path, BuildRegistrationList(consoleTexts, cellCount));
  if (err.empty()) return err;
  return path + ": " + err;
}

}  // namespace lorvex
