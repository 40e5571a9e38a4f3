// The byte text of traffic lines, against a printf of each byte as the
// reference, and appended after what the line already holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/HexText.h"

namespace lorvex::test {
namespace {

struct HexCase {
  std::string prefix;
  std::vector<uint8_t> bytes;
  std::string expected;
};

TEST(HexText, AppendsTwoUpperCaseDigitsAndASpacePerByte) {
  const HexCase cases[] = {
      {"", {}, ""},
      {"12:5:9 (COM)R:", {}, "12:5:9 (COM)R:"},
      {"", {0x00}, "00 "},
      {"", {0x0A, 0xA0, 0x0F, 0xF0}, "0A A0 0F F0 "},
      {"x", {0xFE, 0x04, 0x01, 0x01, 0x00, 0x9C}, "xFE 04 01 01 00 9C "},
      {"", {0x09, 0x10, 0x7F, 0x80, 0xFF}, "09 10 7F 80 FF "},
  };
  for (const HexCase& c : cases) {
    std::string line = c.prefix;
    AppendHexBytes(line, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(line, c.expected);
  }
}

TEST(HexText, EveryByteValueAsPrintfFormatsIt) {
  std::vector<uint8_t> all(256);
  std::string reference = "0:0:0 (E)R";
  for (int v = 0; v < 256; ++v) {
    all[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", v);
    reference += hex;
  }
  std::string line = "0:0:0 (E)R";
  AppendHexBytes(line, all.data(), all.size());
  EXPECT_EQ(line, reference);
  // Twice onto the same line: the second run goes after the first.
  AppendHexBytes(line, all.data() + 250, 6);
  EXPECT_EQ(line, reference + "FA FB FC FD FE FF ");
}

}  // namespace
}  // namespace lorvex::test
