/*
 * Checks the operations that edit the configuration image in memory. Each test puts raw bytes into
 * a TBuffConfig, calls one of its editing methods and compares single offsets, so the expectations
 * double as a map of the byte layout. Neighbouring bytes and bits are compared as well where a
 * method must leave them alone.
 */
#include <gtest/gtest.h>

#include "configurator/BuffConfig.h"

namespace lorvex::configurator {
namespace {

struct TLoopCase {
  int loop;
  uint8_t type;
  bool cleared;
};

class ConfigLoopType : public ::testing::TestWithParam<TLoopCase> {};

// For loop 1 and type 1, bytes 105 and 109 become 0 and bit 1 goes out of the three masks: 0xFF
// gives 0xFD, 0x0F gives 0x0D, 0xAF gives 0xAD.
TEST_P(ConfigLoopType, AlarmAndUnusedLoopsLoseTheirTimesAndOutputs) {
  const auto& c = GetParam();
  TBuffConfig img;
  for (std::size_t i = 104; i < 112; ++i) img.Set(i, static_cast<uint8_t>(10 + i));
  img.Set(112, 0xFF);
  img.Set(113, 0x0F);
  img.Set(114, 0xAF);
  // ChSTrevVkl is given just the loop number, so the type has to be in the image before the call.
  img.SetLoopType(c.loop, c.type);
  img.ChSTrevVkl(c.loop);

  const uint8_t bit = static_cast<uint8_t>(1u << c.loop);
  for (int loop = 0; loop < 4; ++loop) {
    const bool zero = c.cleared && loop == c.loop;
    EXPECT_EQ(img.At(104 + loop), zero ? 0 : 10 + 104 + loop) << loop;
    EXPECT_EQ(img.At(108 + loop), zero ? 0 : 10 + 108 + loop) << loop;
  }
  EXPECT_EQ(img.At(112), c.cleared ? (0xFF & ~bit) : 0xFF);
  EXPECT_EQ(img.At(113), c.cleared ? (0x0F & ~bit) : 0x0F);
  EXPECT_EQ(img.At(114), c.cleared ? (0xAF & ~bit) : 0xAF);
}

INSTANTIATE_TEST_SUITE_P(Types, ConfigLoopType,
                         ::testing::Values(TLoopCase{1, 1, true},   // ШС2 "Тревожный"
                                           TLoopCase{3, 4, true},   // ШС4 "Неиспольз."
                                           TLoopCase{0, 0, false},  // "Охранный"
                                           TLoopCase{2, 5, false},  // "Вход"
                                           TLoopCase{3, 7, false}));

TEST(ConfigImage, ShowingReplacesValuesBeyondTheLists) {
  // Loop types end at 6 for the first three loops and at 7 for the fourth. In the output bytes the
  // mode ends at 4; a mode beyond it resets the whole byte, so 0x85 becomes 0 and loses its top
  // bit too.
  struct {
    std::size_t offset;
    uint8_t stored, shown;
  } cases[] = {
      {100, 7, 0}, {101, 6, 6}, {102, 200, 0}, {103, 7, 7}, {103, 8, 0},
      {118, 0x85, 0}, {118, 0x84, 0x84}, {119, 5, 0}, {119, 4, 4},
  };
  for (const auto& c : cases) {
    TBuffConfig img;
    img.Set(c.offset, c.stored);
    img.NormalizeForShow();
    EXPECT_EQ(img.At(c.offset), c.shown) << c.offset << " " << int(c.stored);
  }
}

TEST(ConfigImage, OutputModeKeepsTheScheduleBit) {
  TBuffConfig img;
  img.Set(118, 0x80);
  img.SetOutputMode(0, 3);
  EXPECT_EQ(img.At(118), 0x83);
  EXPECT_EQ(img.OutputMode(0), 3);
  img.SetOutputMode(1, 2);
  EXPECT_EQ(img.At(119), 2);
}

// In byte 124 the pair is 0x80 and 0x08, in byte 125 it is 0x20 and 0x08. Setting one flag clears
// its partner, and clearing a flag does not bring the partner back.
TEST(ConfigImage, ExclusiveFlags) {
  TBuffConfig img;
  img.Set(124, 0x77);
  img.SetAstra(true);
  EXPECT_EQ(img.At(124), 0xF7 & ~0x08);
  img.SetRielta(true);
  EXPECT_EQ(img.At(124), 0x7F);
  img.SetRielta(false);
  EXPECT_EQ(img.At(124), 0x77);

  img.Set(125, 0xD7);
  img.SetFob(true);
  EXPECT_EQ(img.At(125), 0xF7 & ~0x08);
  img.SetDs1990(true);
  EXPECT_EQ(img.At(125), 0xDF);
  img.SetDs1990(false);
  EXPECT_EQ(img.At(125), 0xD7);
}

// A code takes two bytes with the earlier digit in the low nibble. Fewer than three digits clear
// both bytes.
TEST(ConfigImage, CodesAsDigits) {
  struct {
    const char* typed;
    uint8_t b0, b1;
    const char* shown;
  } cases[] = {
      {"1234", 0x21, 0x43, "1234"},
      {"9087", 0x09, 0x78, "9087"},
      {"12", 0x00, 0x00, ""},
      {"", 0x00, 0x00, ""},
      {"123", 0x21, 0x99, "1299"},  // byte 1 keeps what it held
  };
  for (const auto& c : cases) {
    TBuffConfig img;
    // Filled beforehand to tell a cleared second byte from an untouched one.
    img.Set(5 * 3 + 1, 0x99);
    img.SetCodeText(3, 0, c.typed);
    EXPECT_EQ(img.At(15), c.b0) << c.typed;
    EXPECT_EQ(img.At(16), c.b1) << c.typed;
    EXPECT_EQ(img.CodeText(3, 0), c.shown) << c.typed;
  }
  TBuffConfig img;
  img.SetCodeText(19, 1, "5678");
  // Records are five bytes long, so record 19 starts at 95, and its second code follows the two
  // bytes of the first.
  EXPECT_EQ(img.At(95 + 2), 0x65);
  EXPECT_EQ(img.At(95 + 3), 0x87);
}

// Keys count from 1 and take four bytes each from 156, so key 16 starts at 216. A short text fills
// from the highest byte: "12" lands in byte 219.
TEST(ConfigImage, KeysAsHexHighestByteFirst) {
  TBuffConfig img;
  ASSERT_TRUE(img.SetKeyText(1, "A1B2C3D4"));
  EXPECT_EQ(img.At(156), 0xD4);
  EXPECT_EQ(img.At(159), 0xA1);
  EXPECT_EQ(img.KeyText(1), "A1B2C3D4");
  ASSERT_TRUE(img.SetKeyText(16, "12"));
  EXPECT_EQ(img.At(156 + 60 + 3), 0x12);
  EXPECT_EQ(img.KeyText(16), "12000000");
  ASSERT_TRUE(img.SetKeyText(16, ""));
  EXPECT_EQ(img.KeyText(16), "");
  EXPECT_FALSE(img.SetKeyText(1, "XYZ"));
  EXPECT_EQ(img.KeyText(1), "A1B2C3D4");
  img.SetKeyPermissions(16, 0x31);
  // Permissions are one byte per key from 235, hence 235 + 15 for key 16.
  EXPECT_EQ(img.At(250), 0x31);
}

// The tens plus one come before the dot and the units after it: 255 gives 25 + 1 and 5.
TEST(ConfigImage, VersionText) {
  EXPECT_EQ(VersionText(23), "3.3");
  EXPECT_EQ(VersionText(0), "1.0");
  EXPECT_EQ(VersionText(255), "26.5");
}

}  // namespace
}  // namespace lorvex::configurator
