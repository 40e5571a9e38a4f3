/*
 * Checks the text file that WriteRegistrationList makes from one grid column: numbered rows in
 * grid order, with a marker line put in where the third part of the console number drops. Each
 * case gives the rows and a cell count and compares the whole file byte for byte, line ends
 * included. The remaining tests cover overwriting an earlier listing and a path that cannot be
 * written.
 */
#include "engine/RegistrationList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Binary mode keeps the "\r\n" pairs visible to the comparison on every platform. A missing file
// reads as an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class RegistrationListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "registrationlist_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    dir = tmpl;
    path = (dir / "RegistrationObj.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string path;
};

// Written on a line of its own before the row that dropped, not after it.
constexpr char kMarker[] = "********--->>????????????\r\n";

struct ListCase {
  const char* name;
  std::vector<std::string> rows;  // column 2 of the grid, row by row
  // Passed separately from the rows, because the two counts may disagree.
  std::size_t cellCount;
  std::string expected;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class RegistrationListCases : public RegistrationListTest,
                              public ::testing::WithParamInterface<ListCase> {};

// A marker appears when the third part is at least 2 lower than in the row before: 9 to 7 is
// marked, 9 to 8 is not. A third part of 0 is never marked, and the first two parts play no role.
TEST_P(RegistrationListCases, WritesGridOrderWithMarkersAndEnd) {
  const ListCase& c = GetParam();

  ASSERT_THAT(WriteRegistrationList(path, c.rows, c.cellCount), IsEmpty());

  EXPECT_EQ(ReadText(path), c.expected);
}

// The listing ends after the first row without a number, which still gets its own numbered line. A
// cell count above the number of rows gives an empty file, while a lower one does not cut the
// list: one row with count 0 is still written.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationListCases,
    ::testing::Values(
        ListCase{"DropByFourMarked",
                 {"1/1/9", "1/1/5"},
                 2,
                 std::string("1   1/1/9\r\n") + kMarker + "2   1/1/5\r\n"},
        ListCase{"DropByOneNotMarked", {"1/1/9", "1/1/8"}, 2, "1   1/1/9\r\n2   1/1/8\r\n"},
        ListCase{"DropByTwoMarked",
                 {"1/1/9", "1/1/7"},
                 2,
                 std::string("1   1/1/9\r\n") + kMarker + "2   1/1/7\r\n"},
        ListCase{"RiseNotMarked", {"1/1/5", "1/1/9"}, 2, "1   1/1/5\r\n2   1/1/9\r\n"},
        ListCase{"ThirdPartZeroNotMarked", {"1/1/9", "2/3/0"}, 2, "1   1/1/9\r\n2   2/3/0\r\n"},
        // The row with third part 0 is the previous row for the next one.
        ListCase{"AfterZeroNotMarked",
                 {"1/1/9", "1/1/0", "1/1/5"},
                 3,
                 "1   1/1/9\r\n2   1/1/0\r\n3   1/1/5\r\n"},
        ListCase{"OnlyThirdPartCounts",
                 {"9/9/9", "1/1/8", "200/7/3"},
                 3,
                 std::string("1   9/9/9\r\n2   1/1/8\r\n") + kMarker + "3   200/7/3\r\n"},
        ListCase{"EndsAfterFirstRowWithoutNumber",
                 {"1/1/9", "", "1/1/2", ""},
                 4,
                 "1   1/1/9\r\n2   \r\n"},
        ListCase{"FirstRowWithoutNumber", {"", "1/1/1"}, 2, "1   \r\n"},
        ListCase{"FewerCellsThanRows", {"4/5/6"}, 0, "1   4/5/6\r\n"},
        ListCase{"MoreCellsThanRowsGivesEmptyFile", {"1/1/9", "1/1/5"}, 3, ""},
        ListCase{"NoRows", {}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Three lines are followed by one. Appending, or overwriting without truncation, would leave old
// rows behind.
TEST_F(RegistrationListTest, ReplacesAnEarlierListing) {
  ASSERT_THAT(WriteRegistrationList(path, {"1/1/1", "1/1/2", "1/1/3"}, 3), IsEmpty());
  ASSERT_THAT(WriteRegistrationList(path, {"7/7/7"}, 1), IsEmpty());

  EXPECT_EQ(ReadText(path), "1   7/7/7\r\n");
}

TEST_F(RegistrationListTest, UnwritablePlaceGivesSystemText) {
  const std::string bad = (dir / "absent" / "RegistrationObj.txt").string();

  EXPECT_THAT(WriteRegistrationList(bad, {"1/1/1"}, 1), HasSubstr(std::strerror(ENOENT)));
  // The missing directory must not be created on the way to the error.
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

}  // namespace
}  // namespace lorvex
