// Workstation frames in, SurGard Contact ID texts out.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/Crc8.h"
#include "surgard/SurGardConverter.h"
#include "surgard/SurGardMessage.h"

using namespace lorvex;

namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// Receiver text: the visible part plus the terminator byte.
std::string T(const std::string& visible) { return visible + '\x14'; }

// The default device address. N2 x 100 + N3 gives account 12 x 100 + 34 = 1234, and a group from 1
// to 9 adds group x 1000, so Frame's default group 2 turns up as 3234 in the expected texts.
// Changing a default here shifts most expectations below.
struct Console {
  uint8_t n1 = 1, n2 = 12, n3 = 34;
};

// FE L 03 N1 N2 N3 group packet code data... CRC
Bytes Frame(uint8_t code, std::initializer_list<uint8_t> data, uint8_t group = 2,
            Console console = {}) {
  Bytes f;
  f.reserve(10 + data.size());
  // The braces around the literals matter: the elements of a braced list in a range-for must share
  // one type, and a plain 0xFE would be an int beside the uint8_t fields. After this loop the code
  // sits at offset 8, so the first data byte lands at offset 9.
  for (uint8_t b : {uint8_t{0xFE}, uint8_t{0x00}, uint8_t{0x03}, console.n1, console.n2, console.n3,
                    group, uint8_t{0x17}, code})
    f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  // Room for the check byte. It has to exist before the length is taken, because L counts it.
  f.push_back(0x00);
  // L counts what follows it, so it is the size less bytes 0 and 1. With no data the frame has 10
  // bytes and L is 8; with {0x81, 0x05} it has 12 and L is 10. It is written before the check byte
  // so that the sum is taken over the finished frame.
  f[1] = static_cast<uint8_t>(f.size() - 2);
  SetFrameCrc(f);
  return f;
}

Texts Convert(const Bytes& f, uint8_t receiver = 99, uint8_t line = 1) {
  return ConvertFrame(f.data(), f.size(), receiver, line);
}

// --- The documented examples -------------------------------------------------

struct ExampleCase {
  // Becomes the test's name suffix through the lambda at the instantiation, so it must be unique
  // within its table and made of letters, digits or underscores, as GoogleTest demands. The same
  // holds for the other case structs with a name.
  const char* name;
  Bytes frame;
  uint8_t receiver;
  uint8_t line;
  // Whole texts in the order they are expected, terminator included.
  Texts texts;
};

class Examples : public testing::TestWithParam<ExampleCase> {};

TEST_P(Examples, GiveTheseTexts) {
  const ExampleCase& c = GetParam();
  EXPECT_EQ(Convert(c.frame, c.receiver, c.line), c.texts);
}

// Spelled out byte by byte rather than built by Frame, since its packet byte is 0x00 and not 0x17.
// L is 8 for 10 bytes, the address is 1/12/34, the group 0x80 = 128 and the code 0xD2 = 210. The
// lambda lets the constant be const and still get its check byte. Many cases below are this frame
// with one thing changed, so it must itself stay convertible.
const Bytes kKeepAlive = [] {
  Bytes f = {0xFE, 0x08, 0x03, 0x01, 0x0C, 0x22, 0x80, 0x00, 0xD2, 0x00};
  SetFrameCrc(f);
  return f;
}();

INSTANTIATE_TEST_SUITE_P(
    Converter, Examples,
    testing::Values(
        // Device 1/12/34, group 2, one mask with bits 0 and 2.
        ExampleCase{"AlarmTwoZones", Frame(1, {0x81, 0x05}), 99, 1,
                    {T("5991 183234E13002001"), T("5991 183234E13002003")}},
        // Group 128 keeps its first two digits and adds nothing to the account.
        ExampleCase{"KeepAlive", kKeepAlive, 99, 1, {T("5991 181234R60212   ")}},
        ExampleCase{"ReceiverTwoDigits", kKeepAlive, 7, 1, {T("5071 181234R60212   ")}},
        ExampleCase{"LineDigit", kKeepAlive, 99, 0, {T("5990 181234R60212   ")}},
        // 120 x 100 + 5 = 12005 keeps its first four digits.
        ExampleCase{"AccountFirstFourDigits", Frame(16, {}, 0x80, {0, 120, 5}), 99, 1,
                    {T("5991 181200E43112   ")}},
        // Group 0 is one of 0..9 but adds nothing.
        ExampleCase{"GroupZero", Frame(16, {}, 0), 99, 1, {T("5991 181234E43100   ")}},
        ExampleCase{"GroupNine", Frame(16, {}, 9), 99, 1, {T("5991 181023E43109   ")}},
        ExampleCase{"GroupTenNotInAccount", Frame(16, {}, 10), 99, 1,
                    {T("5991 181234E43110   ")}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Frames that give nothing --------------------------------------------------

struct NothingCase {
  const char* name;
  Bytes frame;
  // Lets a case hand over fewer bytes than the vector holds, as CutShort does with 9 of 10. As 0
  // stands for the full size, a zero-length call can't be written in this table;
  // NoFrameGivesNothing covers it.
  std::size_t size;  // bytes handed over; 0 means the frame's own size
};

class GivesNothing : public testing::TestWithParam<NothingCase> {};

TEST_P(GivesNothing, NoText) {
  const NothingCase& c = GetParam();
  const std::size_t size = c.size ? c.size : c.frame.size();
  EXPECT_TRUE(ConvertFrame(c.frame.data(), size, 99, 1).empty());
}

// For frames written out in full, whose last byte is just a placeholder until the check byte is
// set.
Bytes Checked(Bytes f) {
  SetFrameCrc(f);
  return f;
}

// Changes one byte and renews the check byte, so the changed byte is the sole reason for a
// refusal. The frame is taken by value, which leaves kKeepAlive untouched for the other cases.
Bytes WithByte(Bytes f, std::size_t offset, uint8_t value) {
  f[offset] = value;
  SetFrameCrc(f);
  return f;
}

// L is left alone on purpose: the keep-alive grows to 11 bytes while L + 2 is still 10.
Bytes WithTrailingByte(Bytes f) {
  f.push_back(0x00);
  return f;
}

// The refusals fall into groups: mask counts outside 1 to 4 or without the top bit, masks with no
// bit set, wrong header bytes, codes that are not passed on, and sizes that disagree with L.
// NineBytes has a matching length, 7 + 2 = 9, and so shows that agreement alone is not enough: a
// frame needs at least 10 bytes.
INSTANTIATE_TEST_SUITE_P(
    Converter, GivesNothing,
    testing::Values(
        // Mask count without the top bit: no masks.
        NothingCase{"MaskCountWithoutFlag", Frame(2, {0x01, 0x05}), 0},
        NothingCase{"MaskCountZero", Frame(1, {0x80, 0x05}), 0},
        NothingCase{"MaskCountFive", Frame(1, {0x85, 1, 1, 1, 1, 1}), 0},
        // Masks without a set bit.
        NothingCase{"Code1NoBit", Frame(1, {0x81, 0x00}), 0},
        NothingCase{"Code2NoBit", Frame(2, {0x82, 0x00, 0x00}), 0},
        NothingCase{"Code4NoBit", Frame(4, {0x81, 0x00}), 0},
        NothingCase{"Code6NoBit", Frame(6, {0x81, 0x00}), 0},
        NothingCase{"Code9NoBit", Frame(9, {0x84, 0, 0, 0, 0}), 0},
        NothingCase{"Code42NoBit", Frame(42, {0x81, 0x00}), 0},
        // The zone byte of 34 and 35 is no mask.
        NothingCase{"Code34NoBitZoneSet", Frame(34, {0x81, 0x00, 0xFF}), 0},
        NothingCase{"Code35NoBitZoneSet", Frame(35, {0x82, 0x00, 0xFF, 0x00}), 0},
        // An Internet notice carries only N1.
        NothingCase{"InternetNotice",
                    Checked({0xFE, 0x08, 0x01, 0x01, 0x00, 0x05, 0x33, 0x01, 0x00, 0x00}), 0},
        NothingCase{"ConsoleOfTwoBytes", WithByte(kKeepAlive, 2, 0x02), 0},
        NothingCase{"ConsoleOfOneByte", WithByte(kKeepAlive, 2, 0x01), 0},
        NothingCase{"NotAWorkstationFrame", WithByte(kKeepAlive, 0, 0xEA), 0},
        // The server's link loss and restoration are not passed on.
        NothingCase{"LinkLost", Frame(0x16, {}), 0},
        NothingCase{"LinkRestored", Frame(0x17, {}), 0},
        // Byte count against L + 2.
        NothingCase{"TrailingByte", WithTrailingByte(kKeepAlive), 0},
        NothingCase{"CutShort", kKeepAlive, 9},
        NothingCase{"LengthByteTooSmall", WithByte(kKeepAlive, 1, 0x07), 0},
        NothingCase{"LengthByteTooLarge", WithByte(kKeepAlive, 1, 0x09), 0},
        NothingCase{"NineBytes", Bytes{0xFE, 0x07, 0x03, 0x01, 0x0C, 0x22, 0x00, 0x00, 0xD2}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, NoFrameGivesNothing) {
  // A null pointer with size 0 must be turned away before a byte is read, and the single byte
  // below before L at offset 1 is read.
  EXPECT_TRUE(ConvertFrame(nullptr, 0, 99, 1).empty());
  const uint8_t one = 0xFE;
  EXPECT_TRUE(ConvertFrame(&one, 1, 99, 1).empty());
}

// --- The event table -----------------------------------------------------------

// One frame for every code: mask count 1 (0x81), mask 0x02 at 10, 0x07 at 11.
// Mask codes report zone 2, codes with masks and a zone byte report byte 11,
// zone-only codes report byte 9 (0x81 = 129).
Bytes TableFrame(uint8_t code) { return Frame(code, {0x81, 0x02, 0x07}); }

struct TableRow {
  uint8_t code;
  char qualifier;
  // Kept as text, so a row shows just what the message must contain; three blanks in zone mean
  // that no zone is reported.
  const char* event;
  const char* zone;
};

// Read twice: EventTable expects one text per row, and CodesOutsideTheTableGiveNothing expects
// nothing for codes that have no row. A code added to the converter therefore fails the second
// test until its row is added here.
constexpr TableRow kTable[] = {
    {1, 'E', "130", "002"},   {2, 'E', "373", "002"},   {4, 'E', "110", "002"},
    {6, 'E', "345", "002"},   {9, 'E', "122", "002"},   {16, 'E', "431", "   "},
    {17, 'E', "422", "   "},  {18, 'E', "461", "   "},  {19, 'E', "121", "129"},
    {25, 'E', "305", "   "},  {30, 'E', "137", "   "},  {31, 'R', "137", "   "},
    {34, 'R', "401", "007"},  {35, 'E', "401", "007"},  {36, 'E', "301", "   "},
    {37, 'R', "301", "   "},  {38, 'E', "302", "   "},  {39, 'R', "302", "   "},
    {42, 'E', "384", "002"},  {46, 'E', "627", "   "},  {47, 'E', "628", "   "},
    {48, 'R', "353", "   "},  {49, 'R', "337", "   "},  {210, 'R', "602", "   "},
    {211, 'R', "345", "129"}, {212, 'R', "373", "129"}, {213, 'R', "384", "129"},
    // Zone-byte codes outside the zone set have no zone byte: zone 0.
    {214, 'R', "122", "000"}, {215, 'R', "370", "000"}, {216, 'E', "456", "000"},
};

class EventTable : public testing::TestWithParam<TableRow> {};

TEST_P(EventTable, QualifierEventAndZone) {
  const TableRow& row = GetParam();
  // The std::string comes first because adding a char to a string literal would move a pointer
  // instead of joining text. The row for code 1 gives "5991 183234" + 'E' + "130" + "02" + "002"
  // and the terminator.
  const std::string expected =
      T(std::string("5991 183234") + row.qualifier + row.event + "02" + row.zone);
  EXPECT_EQ(Convert(TableFrame(row.code)), Texts{expected});
}

INSTANTIATE_TEST_SUITE_P(Converter, EventTable, testing::ValuesIn(kTable),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(Converter, CodesOutsideTheTableGiveNothing) {
  // The counter is an int since a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) {
    bool listed = false;
    for (const TableRow& row : kTable) listed = listed || row.code == code;
    if (listed) continue;
    // The frame is the one the listed codes convert from, so an empty result comes from the code
    // and not from missing data. The streamed number tells which of the codes failed.
    EXPECT_TRUE(Convert(TableFrame(static_cast<uint8_t>(code))).empty()) << "code " << code;
  }
}

// --- Masks and zone bytes --------------------------------------------------------

struct ZonesCase {
  const char* name;
  Bytes frame;
  std::vector<std::string> zones;  // zone fields of the texts, in order
};

class Zones : public testing::TestWithParam<ZonesCase> {};

TEST_P(Zones, InThisOrder) {
  const ZonesCase& c = GetParam();
  std::vector<std::string> zones;
  for (const std::string& text : Convert(c.frame)) zones.push_back(text.substr(17, 3));
  EXPECT_EQ(zones, c.zones);
}

// ThreeMasks traced: the last mask is byte k = 2 with 0x03, so bits 0 and 1 give 17 and 18; then k
// = 1 with 0x10, where bit 4 gives 8 + 4 + 1 = 13; k = 0 is empty. For 34 and 35 the mask bits
// merely decide whether there is a text, and the zone comes from byte 11, even when it is 0.
INSTANTIATE_TEST_SUITE_P(
    Converter, Zones,
    testing::Values(
        // Last mask byte first, each from bit 0 up; byte k holds zones 8k+1..8k+8.
        ZonesCase{"ThreeMasks", Frame(1, {0x83, 0x00, 0x10, 0x03}), {"017", "018", "013"}},
        ZonesCase{"FirstAndLastOfFour", Frame(42, {0x84, 0x80, 0x00, 0x00, 0x80}), {"032", "008"}},
        ZonesCase{"WholeMask", Frame(4, {0x81, 0xFF}),
                  {"001", "002", "003", "004", "005", "006", "007", "008"}},
        ZonesCase{"BitsAboveTheCountIgnored", Frame(9, {0x81, 0x01, 0xFF, 0xFF}), {"001"}},
        // 34 and 35: masks at 10, 12, 13, 14, the zone at 11, one text.
        ZonesCase{"MaskAt14", Frame(34, {0x84, 0x00, 0x09, 0x00, 0x00, 0x01}), {"009"}},
        ZonesCase{"MaskAt13", Frame(35, {0x84, 0x00, 0x0A, 0x00, 0x40, 0x00}), {"010"}},
        ZonesCase{"MaskAt12", Frame(34, {0x82, 0x00, 0xFF, 0x20}), {"255"}},
        ZonesCase{"MaskAt10", Frame(35, {0x81, 0x01, 0x00}), {"000"}},
        // With one mask, byte 12 is already the check byte.
        ZonesCase{"OneMaskOnly", Frame(34, {0x81, 0x00, 0x05}), {}},
        // Zone-only codes read byte 9, top bit or not.
        ZonesCase{"ZoneAt9", Frame(19, {0x05}), {"005"}},
        ZonesCase{"ZoneAt9HighBit", Frame(211, {0x80}), {"128"}},
        ZonesCase{"ZoneAt9Max", Frame(213, {0xFF, 0x01}), {"255"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- How many bytes a code needs -------------------------------------------------

struct SizeCase {
  const char* name;
  Bytes frame;
  bool converted;
};

class Sizes : public testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, NeedTheirData) {
  const SizeCase& c = GetParam();
  // Looks just at whether something came out. The cut frames with masks carry a set bit where
  // there is room for one, so an empty result points to the size.
  EXPECT_EQ(!Convert(c.frame).empty(), c.converted);
}

// The pairs differ by one data byte around the limit. One mask sits at 10, so the check byte can
// come at 11 at the earliest, 12 bytes in all. Codes 34 and 35 have the zone byte in between,
// which moves their fourth mask to 14 and the smallest size to 16.
INSTANTIATE_TEST_SUITE_P(
    Converter, Sizes,
    testing::Values(
        // The masks must end before the check byte.
        SizeCase{"OneMaskCut", Frame(1, {0x81}), false},
        SizeCase{"OneMask", Frame(1, {0x81, 0x01}), true},
        SizeCase{"FourMasksCut", Frame(1, {0x84, 0, 0, 0x01}), false},
        SizeCase{"FourMasks", Frame(1, {0x84, 0, 0, 0, 0x01}), true},
        // ...and so must the zone byte of 34 and 35.
        SizeCase{"MasksAndZoneOneCut", Frame(35, {0x81, 0x01}), false},
        SizeCase{"MasksAndZoneOne", Frame(35, {0x81, 0x01, 0x00}), true},
        SizeCase{"MasksAndZoneFourCut", Frame(34, {0x84, 0, 0, 0, 0x01}), false},
        SizeCase{"MasksAndZoneFour", Frame(34, {0x84, 0, 0, 0, 0, 0x01}), true},
        // Zone-set codes need their byte 9, whether they report it or not.
        SizeCase{"ZoneCut", Frame(19, {}), false},
        SizeCase{"Zone", Frame(19, {0x00}), true},
        SizeCase{"ZoneUnreportedCut", Frame(25, {}), false},
        SizeCase{"ZoneUnreported", Frame(25, {0x00}), true},
        // Others convert from the shortest frame on.
        SizeCase{"PlainShortest", Frame(48, {}), true},
        SizeCase{"ZeroZoneShortest", Frame(216, {}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The frames come from the server's own link, which has just written the
// check byte; it is not verified again.
TEST(Converter, CheckByteNotVerified) {
  Bytes f = kKeepAlive;
  // Flipping all eight bits makes the byte wrong whatever its value was.
  f.back() ^= 0xFF;
  EXPECT_EQ(Convert(f), Texts{T("5991 181234R60212   ")});
}

// --- Account option and the converter object ------------------------------------

TEST(Converter, AccountWithoutGroup) {
  const Bytes f = Frame(1, {0x81, 0x01});
  // The last argument decides whether the group is added to the account: 1234 + 2 x 1000 = 3234
  // with it, 1234 without.
  const auto with = SurGardMessageOfFrame(f.data(), f.size(), 99, 1, true);
  const auto without = SurGardMessageOfFrame(f.data(), f.size(), 99, 1, false);
  // ASSERT rather than EXPECT, as it leaves the test before an empty result is dereferenced below.
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->Account, 3234);
  EXPECT_EQ(without->Account, 1234);
}

TEST(Converter, MessageFields) {
  const Bytes f = Frame(1, {0x81, 0x05});
  const auto m = SurGardMessageOfFrame(f.data(), f.size(), 42, 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Kind, 5);
  EXPECT_EQ(m->Receiver, 42);
  EXPECT_EQ(m->Line, 3);
  EXPECT_EQ(m->Format, 18);
  EXPECT_EQ(m->Qualifier, 'E');
  EXPECT_EQ(m->Event, 130);
  EXPECT_EQ(m->Group, 2);
  // Both zones stay in one message, and it is Texts() that splits them into one text per zone.
  EXPECT_EQ(m->Zones, (TSurGardMessageZones{1, 3}));
}

TEST(Converter, ObjectKeepsReceiverAndLine) {
  TSurGardConverter converter;
  EXPECT_EQ(converter.Receiver(), 99);
  EXPECT_EQ(converter.Line(), 1);
  EXPECT_TRUE(converter.AccountIncludesGroup());
  EXPECT_TRUE(converter.SetReceiver(7));
  // A refused value must return false and leave the earlier one in place, which the getters
  // confirm below: 7 survives 150, and 0 survives 12.
  EXPECT_FALSE(converter.SetReceiver(150));
  EXPECT_TRUE(converter.SetLine(0));
  EXPECT_FALSE(converter.SetLine(12));
  EXPECT_EQ(converter.Receiver(), 7);
  EXPECT_EQ(converter.Line(), 0);
  const Bytes f = Frame(1, {0x81, 0x05});
  EXPECT_EQ(converter.Convert(f.data(), f.size()),
            (Texts{T("5070 183234E13002001"), T("5070 183234E13002003")}));
}

// --- Message text ----------------------------------------------------------------

struct TextCase {
  const char* name;
  TSurGardMessage message;
  int zone;
  std::string text;
};

// Sets just the fields that vary. Kind, Format and Zones keep the defaults of TSurGardMessage, and
// the expected texts rely on the first two coming out as 5 and 18.
TSurGardMessage Message(uint8_t receiver, uint8_t line, uint16_t account, char qualifier,
                        uint16_t event, uint8_t group) {
  TSurGardMessage m;
  m.Receiver = receiver;
  m.Line = line;
  m.Account = account;
  m.Qualifier = qualifier;
  m.Event = event;
  m.Group = group;
  return m;
}

class MessageText : public testing::TestWithParam<TextCase> {};

TEST_P(MessageText, Is) {
  const TextCase& c = GetParam();
  // The zone is passed in, and the message's own Zones stay unset in these cases; -1 gives three
  // blanks.
  EXPECT_EQ(c.message.Text(c.zone), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Converter, MessageText,
    testing::Values(
        TextCase{"Example", Message(99, 1, 1234, 'E', 130, 1), 5, T("5991 181234E13001005")},
        TextCase{"LeadingZeros", Message(7, 0, 5, 'R', 1, 0), 0, T("5070 180005R00100000")},
        TextCase{"NoZone", Message(99, 1, 1234, 'R', 602, 12), -1, T("5991 181234R60212   ")},
        TextCase{"FirstDigitsKept", Message(150, 12, 34755, 'E', 1000, 255), 1234,
                 T("5151 183475E10025123")},
        TextCase{"AccountMax", Message(99, 9, 65535, 'E', 999, 99), 999,
                 T("5999 186553E99999999")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageTexts, OnePerZoneInOrder) {
  TSurGardMessage m = Message(99, 1, 1234, 'E', 130, 1);
  // Out of order and with a -1 in the middle, to show that the zones are neither sorted nor
  // skipped: the -1 yields a text of its own with a blank zone field.
  m.Zones = {3, -1, 1};
  EXPECT_EQ(m.Texts(), (Texts{T("5991 181234E13001003"), T("5991 181234E13001   "),
                              T("5991 181234E13001001")}));
}

struct FieldCase {
  long value;
  std::size_t width;
  const char* text;
};

class Field : public testing::TestWithParam<FieldCase> {};

TEST_P(Field, Is) {
  // The rule behind the numeric fields: pad with zeros on the left up to the width, keep the first
  // digits when there are too many, and give blanks for a negative value. So 5 in width 3 is
  // "005", 128 in width 2 is "12", and -250 in width 2 is two blanks, not a cut number.
  EXPECT_EQ(SurGardField(GetParam().value, GetParam().width), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Converter, Field,
                         testing::Values(FieldCase{5, 3, "005"}, FieldCase{0, 2, "00"},
                                         FieldCase{99, 2, "99"}, FieldCase{128, 2, "12"},
                                         FieldCase{12005, 4, "1200"}, FieldCase{-1, 3, "   "},
                                         FieldCase{-250, 2, "  "}));

// --- Event-pane texts ------------------------------------------------------------

TEST(ConverterTexts, Notices) {
  // The flag picks the wording: false names the driver, true the COM port. The texts must match
  // exactly, punctuation included.
  EXPECT_EQ(SurGardLostNotice(false), "Потеря связи с драйвером TQ-VPD!");
  EXPECT_EQ(SurGardLostNotice(true), "Потеря связи с COM портом SurGard!");
  EXPECT_EQ(SurGardRestoredNotice(false), "Восстановление связи с драйвером TQ-VPD!");
  EXPECT_EQ(SurGardRestoredNotice(true), "Восстановление связи с COM портом SurGard!");
}

TEST(ConverterTexts, StartLines) {
  EXPECT_EQ(SurGardTcpStartLine(true, "127.0.0.1", 1026),
            "\"SurGard\" Успешное подкл. к TCP серв.->127.0.0.1:1026");
  // A failed start still names the address and port, and port 0 is printed like any other number.
  EXPECT_EQ(SurGardTcpStartLine(false, "10.0.0.2", 0),
            "\"SurGard\" Ошибка подкл. к TCP серв.->10.0.0.2:0");
  EXPECT_EQ(SurGardSerialStartLine(true, "COM1"), "\"SurGard\" Успешное подкл. к порту COM1");
  EXPECT_EQ(SurGardSerialStartLine(false, "CNCB0"), "\"SurGard\" Ошибка подкл. к порту CNCB0");
}

TEST(ConverterTexts, SettingErrors) {
  // The trailing blank belongs to the text; the port error below has none.
  EXPECT_EQ(kSurGardBaudRateError, "Ош. преобр. BaudRate ");
  EXPECT_EQ(kSurGardTcpPortError, "Ош. преобр. порт IP");
}

}  // namespace
