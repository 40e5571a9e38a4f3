#include "shell/core/SortStringGrid.h"

#include <gtest/gtest.h>

namespace lorvex {
namespace {

TEST(SortStringGrid, ConsoleKeys) {
  struct Case {
    const char* text;
    std::array<uint8_t, 3> key;
  } cases[] = {
      {"1/2/3", {1, 2, 3}},
      {"12/3/0", {12, 3, 0}},
      {"257/1/1", {1, 1, 1}},    // low 8 bits only
      {"-1/0/0", {255, 0, 0}},   // two's complement, low 8 bits
      {"x/5/y", {0, 5, 0}},      // a part that is not a number is 0
      {"7/ 8 /9", {7, 8, 9}},    // blanks around a part are allowed
      {"4/5", {4, 5, 0}},        // missing part
      {"9", {9, 0, 0}},
      {"1/2/3/4", {1, 2, 3}},    // parts after the third do not count
      {"99999999999/1/1", {0, 1, 1}},  // out of range: not a number
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleSortKey(c.text), c.key) << c.text;
}

TEST(SortStringGrid, PairOrderPerKind) {
  struct Case {
    int kind;
    const char* a;
    const char* b;
    bool aFirst;
    bool bFirst;
  } cases[] = {
      // Console order: part by part, not as text.
      {0, "2/1/1", "10/1/1", true, false},
      {0, "1/2/1", "1/10/0", true, false},
      {0, "1/1/9", "1/1/10", true, false},
      {0, "257/0/0", "2/0/0", true, false},  // 257 is 1
      {0, "abc", "1/0/0", true, false},      // not a number: 0/0/0
      {0, "3/3/3", "3/3/3", false, false},   // equal keys
      {1, "2/1/1", "10/1/1", false, true},
      {1, "1/1/10", "1/1/9", true, false},
      // Numeric order, not text order.
      {2, "9", "10", true, false},
      {2, "x", "1", true, false},  // not a number: 0
      {2, "2.5", "2", false, true},
      {3, "9", "10", false, true},
      {3, "65533", "0", true, false},
      // Empty cells last in every kind.
      {0, "", "255/255/254", false, true},
      {0, "1/1/1", "", true, false},
      {1, "0/0/1", "", true, false},
      {1, "", "1/1/1", false, true},
      {2, "65533", "", true, false},
      {2, "", "0", false, true},
      {3, "0", "", true, false},
      {3, "", "0", false, true},
      {0, "", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SortBefore(c.a, c.b, c.kind), c.aFirst) << c.kind << " '" << c.a << "' '" << c.b << "'";
    EXPECT_EQ(SortBefore(c.b, c.a, c.kind), c.bFirst) << c.kind << " '" << c.b << "' '" << c.a << "'";
  }
}

// Rows of the device grid: address, port, console number, cell index, disabled.
std::vector<TGridRow> Grid() {
  return {
      {"10.0.0.1", "4001", "5/1/2", "0", ""},
      {"", "", "", "", ""},
      {"10.0.0.3", "4003", "1/1/9", "7", "1"},
      {"10.0.0.2", "4002", "1/1/10", "12", ""},
      {"", "", "", "", ""},
  };
}

std::vector<std::string> Column(const std::vector<TGridRow>& rows, int c) {
  std::vector<std::string> out;
  for (const TGridRow& r : rows) out.push_back(r[c]);
  return out;
}

TEST(SortStringGrid, RowsMoveWholeAndEmptyRowsGoLast) {
  struct Case {
    int column;
    int kind;
    std::vector<std::string> order;  // column 3 after sorting
  } cases[] = {
      {2, 0, {"7", "12", "0", "", ""}},
      {2, 1, {"0", "12", "7", "", ""}},
      {3, 2, {"0", "7", "12", "", ""}},
      {3, 3, {"12", "7", "0", "", ""}},
  };
  for (const Case& c : cases) {
    std::vector<TGridRow> rows = Grid();
    SortGridRows(rows, c.column, c.kind);
    EXPECT_EQ(Column(rows, 3), c.order) << c.column << "/" << c.kind;
    // Each row kept its own cells.
    for (const TGridRow& r : rows) {
      if (r[3] != "7") continue;
      EXPECT_EQ(r, (TGridRow{"10.0.0.3", "4003", "1/1/9", "7", "1"}));
    }
  }
}

TEST(SortStringGrid, EqualConsoleNumbersKeepBothRows) {
  std::vector<TGridRow> rows = {
      {"a", "", "3/3/3", "1", ""}, {"", "", "", "", ""}, {"b", "", "3/3/3", "2", ""},
      {"c", "", "1/0/0", "3", ""}};
  SortGridRows(rows, 2, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "c");
  std::vector<std::string> middle = {rows[1][0], rows[2][0]};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[3][3], "");
}

}  // namespace
}  // namespace lorvex
