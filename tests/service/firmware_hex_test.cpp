// The Intel HEX reader: what it takes, what it refuses and why, and the
// image it rebuilds.
#include <gtest/gtest.h>

#include "service/firmware/IntelHex.h"
#include "tests/service/HexMaker.h"

using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

struct BadCase {
  const char* name;
  std::string text;
  std::size_t line;
  const char* reason;
};

const std::string kEnd = ":00000001FF\r\n";
const std::string kGood = ":0400000001020304F2\r\n";

class HexRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(HexRefused, NamesTheLineAndTheReason) {
  const BadCase& c = GetParam();
  THexError error;
  EXPECT_FALSE(ParseIntelHex(c.text, error).has_value());
  EXPECT_EQ(error.line, c.line);
  EXPECT_EQ(error.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexRefused,
    ::testing::Values(
        BadCase{"Empty", "", 0, "нет записи конца файла"},
        BadCase{"NoEndRecord", kGood, 0, "нет записи конца файла"},
        BadCase{"NoColon", "0400000001020304F2\r\n" + kEnd, 1, "запись не начинается с двоеточия"},
        BadCase{"LowerCaseDigit", ":0400000001020304f2\r\n" + kEnd, 1,
                "недопустимый символ (нужны заглавные шестнадцатеричные цифры)"},
        BadCase{"Space", kGood + ":00000001 FF\r\n", 2,
                "недопустимый символ (нужны заглавные шестнадцатеричные цифры)"},
        BadCase{"BadChecksum", ":0400000001020304F3\r\n" + kEnd, 1, "неверная контрольная сумма записи"},
        BadCase{"CountTooBig", ":0500000001020304F1\r\n" + kEnd, 1,
                "длина записи не совпадает с числом байтов данных"},
        BadCase{"Short", ":000000\r\n", 1, "запись короче 11 символов"},
        BadCase{"UnknownType", ":00000006FA\r\n" + kEnd, 1, "неизвестный тип записи"},
        BadCase{"LongAddressRecord", ":03000004000001F8\r\n" + kEnd, 1, "неверная длина записи адреса"},
        BadCase{"EndWithData", ":01000001AA54\r\n", 1, "запись конца файла с данными"},
        BadCase{"AfterEnd", kEnd + kGood, 2, "данные после записи конца файла"},
        BadCase{"BlankLine", kGood + "\r\n" + kEnd, 2, "пустая строка"},
        BadCase{"NoFinalLineEnd", kGood + ":00000001FF", 2, "строка не завершена переводом строки"},
        BadCase{"NulInside", std::string(":04000000\0\x31" "020304F2\r\n", 20) + kEnd, 1,
                "недопустимый символ (нужны заглавные шестнадцатеричные цифры)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hex, RecordsKeepTheirTextChecksumAndFilePosition) {
  THexError error;
  const std::string text = kGood + ":02000004ABCD82\n" + kEnd;
  auto file = ParseIntelHex(text, error);
  ASSERT_TRUE(file) << HexErrorText(error);
  ASSERT_EQ(file->records.size(), 3u);
  EXPECT_EQ(file->records[0].text, ":0400000001020304F2");
  EXPECT_EQ(file->records[0].checksum, 0xF2);
  EXPECT_EQ(file->records[0].endOffset, kGood.size());
  EXPECT_EQ(file->records[1].type, THexRecordType::ExtendedLinear);  // LF alone is a line end too
  EXPECT_EQ(file->records[2].endOffset, text.size());
  EXPECT_EQ(file->size, text.size());
}

TEST(Hex, ImageFollowsSegmentAndLinearAddresses) {
  THexError error;
  const std::string text = HexRecord(4, 0, {0x00, 0x01}) + "\n" + HexRecord(0, 0xFFFF, {0xAA, 0xBB}) +
                           "\n" + HexRecord(2, 0, {0x30, 0x00}) + "\n" +
                           HexRecord(0, 0xFFFF, {0xCC, 0xDD}) + "\n" + kEnd;
  auto file = ParseIntelHex(text, error);
  ASSERT_TRUE(file) << HexErrorText(error);
  auto image = HexImage(*file, error);
  ASSERT_TRUE(image) << HexErrorText(error);
  // Linear addresses run on past 64 KiB; segment addresses wrap inside it.
  EXPECT_EQ(image->at(0x1FFFF), 0xAA);
  EXPECT_EQ(image->at(0x20000), 0xBB);
  EXPECT_EQ(image->at(0x3FFFF), 0xCC);
  EXPECT_EQ(image->at(0x30000), 0xDD);
  EXPECT_EQ(image->count(0x40000), 0u);
}

TEST(Hex, ImageRefusesAnAddressWrittenTwice) {
  THexError error;
  const std::string text = HexRecord(0, 0x10, {1, 2}) + "\r\n" + HexRecord(0, 0x11, {3}) + "\r\n" + kEnd;
  auto file = ParseIntelHex(text, error);
  ASSERT_TRUE(file);
  EXPECT_FALSE(HexImage(*file, error));
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(HexErrorText(error), "Строка 2: адрес 00000011 записан дважды.");
}

TEST(Hex, RebuildsTheBinaryItWasMadeFrom) {
  const auto bin = Bytes(1000);
  THexError error;
  auto file = ParseIntelHex(MakeHex(bin, 16), error);
  ASSERT_TRUE(file);
  auto image = HexImage(*file, error);
  ASSERT_TRUE(image);
  EXPECT_EQ(FlatImage(*image), bin);
  // Two bytes 4 GiB apart make no flat image.
  EXPECT_FALSE(FlatImage({{0u, 1}, {0xFFFFFFFFu, 2}}));
}

}  // namespace
