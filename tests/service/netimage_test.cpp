// Conversions between the network image and the settings window's fields,
// the MAC service and the edits' key filters.
#include <gtest/gtest.h>

#include "service/NetImage.h"

namespace lorvex::service {
namespace {

using namespace netimage;

// Keeps the lines a conversion or key filter reports, so that a test can compare them. Each view
// is copied into a string, because the text behind it need not outlive the call.
struct TLines final : IServiceMessages {
  void Message(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

using TFour = std::array<uint8_t, 4>;

// Pins how loose address text becomes four bytes. Missing parts repeat the last one given, so
// "1.2.3" ends in 3.3; a part too big for a byte keeps its low eight bits, 300 - 256 = 44; an
// empty, non-numeric or far too long part gives 255; a fifth part is dropped.
TEST(NetImageConversion, AddressText) {
  const std::pair<const char*, TFour> cases[] = {
      {"10.0.3.1", {10, 0, 3, 1}},      {"1.2.3", {1, 2, 3, 3}},
      {"7", {7, 7, 7, 7}},              {"300.1.1.1", {44, 1, 1, 1}},
      {"a.1", {255, 1, 1, 1}},          {"1..3", {1, 255, 3, 3}},
      {"1.2.3.4.5", {1, 2, 3, 4}},      {"99999999999.1.2.3", {255, 1, 2, 3}},
      {"", {9, 8, 7, 6}},  // an empty edit keeps what the image had
  };
  for (const auto& [text, want] : cases) {
    // The starting bytes differ from the other expected results, so the empty-text case can pass
    // only if AddressToBytes leaves them alone.
    TFour b{9, 8, 7, 6};
    AddressToBytes(text, b);
    EXPECT_EQ(b, want) << text;
  }
}

// Text that is empty, not a number or above 65535 gives 65535, so a caller cannot tell such text
// from a typed 65535.
TEST(NetImageConversion, PortText) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"5000", 5000}, {"0", 0}, {"65535", 65535}, {"", 65535}, {"x1", 65535}, {"70000", 65535}};
  for (const auto& [text, want] : cases) EXPECT_EQ(PortFromText(text), want) << text;
}

// Drives the MAC and console texts through FieldsToImage. Both repeat the last part for missing
// ones and keep the image's bytes on empty text, but a bad part becomes 0 here, not 255 as in an
// address.
TEST(NetImageConversion, MacAndConsoleSplits) {
  struct TCase {
    const char* mac;
    TMac want;
    std::size_t hexErrors;
  };
  const TCase cases[] = {
      {"00:11:22:aa:BB:cc", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}, 0},
      {"12", {0x12, 0x12, 0x12, 0x12, 0x12, 0x12}, 0},
      {"zz:01", {0, 1, 1, 1, 1, 1}, 1},
      {"", {1, 2, 3, 4, 5, 6}, 0},
  };
  for (const TCase& c : cases) {
    TNetImage image;
    image.SetMac({1, 2, 3, 4, 5, 6});
    // Taking the fields from the image first leaves the edited text as the only difference between
    // the two.
    TNetFields f = FieldsFromImage(image);
    f.mac = c.mac;
    TLines lines;
    FieldsToImage(f, image, lines);
    EXPECT_EQ(image.Mac(), c.want) << c.mac;
    // Each bad hex part reports one line: "zz:01" gives one, while the 01 repeated into the other
    // bytes gives none.
    EXPECT_EQ(lines.lines.size(), c.hexErrors) << c.mac;
    for (const auto& l : lines.lines) EXPECT_EQ(l, kTextHexError);
  }

  const std::pair<const char*, std::array<uint8_t, 3>> consoles[] = {
      {"1/2/3", {1, 2, 3}}, {"1/2", {1, 2, 2}}, {"a/2/3", {0, 2, 3}}, {"", {4, 5, 6}}};
  for (const auto& [text, want] : consoles) {
    TNetImage image;
    image.SetU8(kConsole, 4);
    image.SetU8(kConsole + 1, 5);
    image.SetU8(kConsole + 2, 6);
    TNetFields f = FieldsFromImage(image);
    f.console = text;
    TLines lines;
    FieldsToImage(f, image, lines);
    // The extra parentheses keep the commas inside the braces from being read as macro arguments.
    EXPECT_EQ((std::array<uint8_t, 3>{image.U8(kConsole), image.U8(kConsole + 1), image.U8(kConsole + 2)}),
              want)
        << text;
  }
}

// An empty APN is stored as spaces over its whole width, a given one as its text followed by
// zeros. Reading must undo both, so that the spaces come back as an empty field.
TEST(NetImageConversion, ApnPaddingBothWays) {
  TNetImage image;
  TNetFields f = FieldsFromImage(image);
  f.apn1 = "";
  f.apn2 = "internet.mts.ru";
  TLines lines;
  FieldsToImage(f, image, lines);
  for (std::size_t i = 0; i < kApnSize; ++i) EXPECT_EQ(image.U8(kApn1 + i), ' ') << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.Bytes()[kApn2]), 15), "internet.mts.ru");
  for (std::size_t i = 15; i < kApnSize; ++i) EXPECT_EQ(image.U8(kApn2 + i), 0) << i;
  const TNetFields back = FieldsFromImage(image);
  EXPECT_EQ(back.apn1, "");
  EXPECT_EQ(back.apn2, "internet.mts.ru");
}

// Ticks one box at a time and checks that exactly its bit is set in the two flag bytes, then that
// reading the image ticks the same box. A box moved to another bit fails under its offset and bit
// number.
TEST(NetImageConversion, EachBoxHasItsBit) {
  struct TBox {
    bool TNetFields::*box;
    std::size_t offset;
    uint8_t bit;
  };
  const TBox boxes[] = {
      {&TNetFields::dhcp, kFlags1, 0},         {&TNetFields::icmp, kFlags1, 2},
      {&TNetFields::server1On, kFlags1, 3},    {&TNetFields::programming, kFlags1, 4},
      {&TNetFields::sim1On, kFlags1, 5},       {&TNetFields::apn1Given, kFlags1, 6},
      {&TNetFields::server2On, kFlags1, 7},    {&TNetFields::sim2On, kFlags2, 0},
      {&TNetFields::apn2Given, kFlags2, 1},    {&TNetFields::server3On, kFlags2, 2},
      {&TNetFields::secondCentre, kFlags2, 3}, {&TNetFields::server4On, kFlags2, 4},
      {&TNetFields::prioritySim1, kFlags2, 5}, {&TNetFields::monthlyBalance, kFlags2, 6},
  };
  for (const TBox& b : boxes) {
    TNetImage image;
    // Bits the window does not show are written as 0.
    image.SetU8(kFlags1, 0xFF);
    image.SetU8(kFlags2, 0xFF);
    TNetFields f{};
    f.*b.box = true;
    TLines lines;
    FieldsToImage(f, image, lines);
    // The other flag byte started as 0xFF, so finding 0 there shows it was written afresh and not
    // merged with its old bits.
    const uint8_t other = b.offset == kFlags1 ? kFlags2 : kFlags1;
    EXPECT_EQ(image.U8(b.offset), 1u << b.bit) << b.offset << "/" << int(b.bit);
    EXPECT_EQ(image.U8(other), 0);
    EXPECT_TRUE(FieldsFromImage(image).*b.box);
  }
}

// Turns an image into fields and those into a second, fresh image, which must match. This holds
// only for bytes that the fields can express, hence the chosen flag and APN values.
TEST(NetImageConversion, ImageFieldsImageKeepsEveryByte) {
  TNetImage image;
  // Neighbouring bytes get different values, so swapped or shifted fields show up. The device
  // address starts at offset 4, giving 4 * 7 + 1 = 29, then 36, 43 and 50.
  for (std::size_t i = kDeviceIp; i < kFlags2; ++i) image.SetU8(i, static_cast<uint8_t>(i * 7 + 1));
  for (std::size_t i = 0; i < kApnSize; ++i) {
    // One APN is ten letters padded with zeros and the other fills its whole width, leaving no
    // room for a terminator.
    image.SetU8(kApn1 + i, i < 10 ? static_cast<uint8_t>('a' + i) : 0);
    image.SetU8(kApn2 + i, static_cast<uint8_t>('A' + i));
  }
  image.SetU8(kFlags1, 0xFD);  // bit 1 is never shown
  image.SetU8(kFlags2, 0x7F);  // nor bit 7
  const TNetFields f = FieldsFromImage(image);
  EXPECT_EQ(f.deviceIp, "29.36.43.50");
  EXPECT_EQ(f.devicePort, std::to_string(image.U16(kDevicePort)));
  TNetImage again;
  TLines lines;
  FieldsToImage(f, again, lines);
  EXPECT_TRUE(lines.lines.empty());
  // The header before the device address and the check byte are left out of the comparison, as
  // neither comes from the fields.
  for (std::size_t i = kDeviceIp; i < kCheck; ++i) EXPECT_EQ(again.U8(i), image.U8(i)) << i;
}

TEST(NetImageConversion, LittleEndianPortsAndTextForms) {
  TNetImage image;
  image.SetU16(kPort1, 5001);
  // 5001 is 0x1389, and the low byte goes first.
  EXPECT_EQ(image.U8(kPort1), 0x89);
  EXPECT_EQ(image.U8(kPort1 + 1), 0x13);
  image.SetMac({0x00, 0x04, 0xA3, 0x0B, 0xC1, 0xFF});
  image.SetU8(kConsole, 12);
  image.SetU8(kConsole + 1, 0);
  image.SetU8(kConsole + 2, 255);
  const TNetFields f = FieldsFromImage(image);
  EXPECT_EQ(f.port1, "5001");
  EXPECT_EQ(f.mac, "00:04:A3:0B:C1:FF");
  EXPECT_EQ(f.console, "12/0/255");
}

// The six bytes step as one big-endian number: adding 1 to 00:00:FF at the end carries into
// 00:01:00, and taking 1 from 01:00:00 borrows down to 00:FF:FF. The first two cases wrap the
// whole address.
TEST(MacService, StepsWrapAtBothEnds) {
  struct TCase {
    TMac from;
    int delta;
    TMac want;
  };
  const TCase cases[] = {
      {{0, 0, 0, 0, 0, 0}, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0, 0, 0, 0, 0, 0}},
      {{0x00, 0x04, 0xA3, 0x00, 0x00, 0xFF}, 1, {0x00, 0x04, 0xA3, 0x00, 0x01, 0x00}},
      {{0x00, 0x04, 0xA3, 0x01, 0x00, 0x00}, -1, {0x00, 0x04, 0xA3, 0x00, 0xFF, 0xFF}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MacText(MacStep(c.from, c.delta)), MacText(c.want)) << MacText(c.from) << c.delta;
}

// Each case gives the text already in the edit, the key pressed, whether it is let in, and the
// message expected. The pairs sit on both sides of a limit: a third dot passes and a fourth does
// not, and likewise the fifth and sixth colon or the second and third slash.
TEST(EditFilters, Keys) {
  struct TCase {
    TEditKind kind;
    const char* text;
    char key;
    bool accepted;
    const char* line;  // into the message pane, or nullptr
  };
  // 6553 with a 6 would make 65536 and is refused with the range message, while a 5 makes 65535
  // and passes. A sixth digit is refused without a message, though the number would be out of
  // range as well.
  const TCase cases[] = {
      {TEditKind::Port, "6553", '6', false, kTextPortRange.data()},
      {TEditKind::Port, "6553", '5', true, nullptr},
      {TEditKind::Port, "9999", '9', false, kTextPortRange.data()},
      {TEditKind::Port, "655", '9', true, nullptr},
      {TEditKind::Port, "65535", '\b', true, nullptr},
      {TEditKind::Port, "12345", '1', false, nullptr},
      {TEditKind::Port, "12", 'a', false, nullptr},
      {TEditKind::Address, "1.2.3", '.', true, nullptr},
      {TEditKind::Address, "1.2.3.", '.', false, nullptr},
      {TEditKind::Address, "1.2", 'x', false, nullptr},
      {TEditKind::Mac, "0A:0B:0C:0D:0E", ':', true, nullptr},
      {TEditKind::Mac, "0A:0B:0C:0D:0E:", ':', false, nullptr},
      {TEditKind::Mac, "", 'f', true, nullptr},
      {TEditKind::Mac, "", 'g', false, nullptr},
      {TEditKind::Console, "1/2", '/', true, nullptr},
      {TEditKind::Console, "1/2/", '/', false, nullptr},
      {TEditKind::Apn, "internet", ' ', false, nullptr},
      {TEditKind::Apn, "abcdefghijklmnopqrstuvwx", 'y', false, nullptr},
      {TEditKind::Apn, "abcdefghijklmnopqrstuvw", 'x', true, nullptr},
      {TEditKind::BalanceQuery, "*100#12345", '6', false, nullptr},
      {TEditKind::Region, "1", '2', true, nullptr},
      {TEditKind::Region, "12", '3', false, nullptr},
      {TEditKind::Phone, "912345678", '9', true, nullptr},
      {TEditKind::Phone, "9123456789", '9', false, nullptr},
      {TEditKind::Ident, "1234", '5', true, nullptr},
      {TEditKind::Ident, "12345", '6', false, nullptr},
  };
  for (const TCase& c : cases) {
    TLines lines;
    EXPECT_EQ(KeyAccepted(c.kind, c.text, c.key, &lines), c.accepted) << c.text << " + " << c.key;
    // A refusal with a message and a silent one are different results, so a case without a line
    // requires that nothing was reported.
    if (c.line)
      EXPECT_EQ(lines.lines, std::vector<std::string>{c.line}) << c.text;
    else
      EXPECT_TRUE(lines.lines.empty()) << c.text;
  }
}

}  // namespace
}  // namespace lorvex::service
