/*
 * Runs SelectActiveInterface on tables filled with counters per interface and checks the choice,
 * the route actions it asks for and the state it leaves. A case row gives groups of equal cells,
 * the route holders before and the expected outcome; Fill writes the groups into the table and the
 * Round test compares. A round clears the traffic counters but keeps the route holder, so a test
 * with several rounds writes new traffic before each. The rest checks how the hold-off pauses
 * management and when a selection is due.
 */
#include "engine/InterfaceSelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <vector>

#include "tests/engine/RecordingReports.h"

namespace lorvex {
namespace {

using Triple = std::array<uint8_t, kInterfaceCount>;
using Flags = std::array<bool, kInterfaceCount>;

// `count` cells in use with the same per-interface counters.
struct CellGroup {
  int count;
  Triple regs{};
  Triple contacts{};
  Triple echoes{};
  Triple echoFlags{};
};

constexpr TRouteAction kDeleteAll{RouteActionKind::DeleteDefaultRoutes};
constexpr TRouteAction AddDefault(std::size_t j) {
  return {RouteActionKind::AddDefaultRoute, j, 1};
}
constexpr TRouteAction GsmSubnet() { return {RouteActionKind::SetGsmSubnetRoute, kGsmInterface}; }

// Case names count interfaces from 1, the fields from 0: "Interface2" goes with {0, 1, 0} and a
// choice of 1. An empty {} for the holders means that no interface has the route.
struct SelectionCase {
  const char* name;
  std::vector<CellGroup> cells;
  // This limits the actions, not the choice: in ChosenInterfaceNotInUseOnlyDeletes interface 0 is
  // chosen and becomes the holder, yet no route is added for it.
  Flags inUse;
  // An interface that holds the route is passed over when choosing. That is why
  // OtherHoldersDroppedOnChoice picks 1 although all 4 cells are heard on 0 as well.
  Flags holdersBefore;
  // nullopt means that the round chose nothing, which is different from 0, the first interface.
  std::optional<std::size_t> chosen;
  // The order counts: the old default routes go before the new one is added, and the GSM interface
  // gets its subnet route in between.
  std::vector<TRouteAction> actions;
  Flags holdersAfter;
  // Set only when the choice rests on echoes whose flag is set; the same echoes with flag 0 leave
  // it at 0.
  uint8_t holdOffAfter;
  // True after a release, when more than half of the cells have contacts above 3 on the holder: 6
  // of 10 cells at 4 release it, 10 of 10 at 3 do not. The release comes before the choice, so the
  // same interface can be chosen again in that round.
  bool contactsCleared;
};
// GoogleTest finds this by its name and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// An interface is chosen when more than half of the cells that were heard at all had traffic on
// it, registrations or echoes alike. With 10 such cells, 5 are not enough and 6 are. Cells with
// all counters at zero are left out of the total, so 3 active cells beside 7 silent ones count as
// 3 of 3. If several interfaces qualify, the lowest that does not hold the route wins.
const SelectionCase kSelectionCases[] = {
    {"TenCellsRegisteredOverInterface2",
     {{10, {0, 1, 0}, {0, 1, 0}}},
     {true, true, false},
     {},
     1,
     {kDeleteAll, AddDefault(1)},
     {false, true, false},
     0,
     false},
    {"HolderKeepsRouteOnLaterRounds",
     {{10, {0, 1, 0}, {0, 1, 0}}},
     {true, true, false},
     {false, true, false},
     std::nullopt,
     {},
     {false, true, false},
     0,
     false},
    {"EchoesWithByte8OverInterface1PauseManagement",
     {{10, {}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
     {true, true, false},
     {},
     0,
     {kDeleteAll, AddDefault(0)},
     {true, false, false},
     kManagementHoldOffSeconds,
     false},
    {"EchoesWithoutFlagNoPause",
     {{10, {}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
     {true, true, false},
     {},
     0,
     {kDeleteAll, AddDefault(0)},
     {true, false, false},
     0,
     false},
    {"HalfExactlyIsNotEnough",
     {{5, {1, 0, 0}, {1, 0, 0}}, {5, {}, {0, 0, 1}}},
     {true, true, false},
     {},
     std::nullopt,
     {},
     {},
     0,
     false},
    {"OneAboveHalfIsEnough",
     {{6, {1, 0, 0}, {1, 0, 0}}, {4, {}, {0, 0, 1}}},
     {true, true, false},
     {},
     0,
     {kDeleteAll, AddDefault(0)},
     {true, false, false},
     0,
     false},
    {"SilentCellsDoNotCount",
     {{3, {1, 0, 0}, {1, 0, 0}}, {7}},
     {true, true, false},
     {},
     0,
     {kDeleteAll, AddDefault(0)},
     {true, false, false},
     0,
     false},
    {"NoCellsNoChoice", {}, {true, true, true}, {}, std::nullopt, {}, {}, 0, false},
    {"FirstInterfaceWins",
     {{4, {1, 1, 0}, {1, 1, 0}}},
     {true, true, false},
     {},
     0,
     {kDeleteAll, AddDefault(0)},
     {true, false, false},
     0,
     false},
    {"OtherHoldersDroppedOnChoice",
     {{4, {1, 1, 0}, {1, 1, 0}}},
     {true, true, false},
     {true, false, false},
     1,
     {kDeleteAll, AddDefault(1)},
     {false, true, false},
     0,
     false},
    {"GsmGetsSubnetRouteFirst",
     {{4, {0, 0, 1}, {0, 0, 1}}},
     {true, false, true},
     {},
     kGsmInterface,
     {kDeleteAll, GsmSubnet(), AddDefault(kGsmInterface)},
     {false, false, true},
     0,
     false},
    {"ChosenInterfaceNotInUseOnlyDeletes",
     {{4, {1, 0, 0}, {1, 0, 0}}},
     {false, true, false},
     {},
     0,
     {kDeleteAll},
     {true, false, false},
     0,
     false},
    // Contacts without traffic above 3 on interface 2 for 6 of 10 cells.
    {"ReleaseWithoutNewChoice",
     {{6, {}, {0, 4, 0}}, {4, {1, 0, 0}, {1, 0, 0}}},
     {true, true, false},
     {false, true, false},
     std::nullopt,
     {},
     {},
     0,
     true},
    {"ReleaseAndChosenAgain",
     {{6, {0, 1, 0}, {0, 4, 0}}, {4, {0, 1, 0}, {0, 1, 0}}},
     {true, true, false},
     {false, true, false},
     1,
     {kDeleteAll, AddDefault(1)},
     {false, true, false},
     0,
     true},
    {"ContactsAtThreeDoNotRelease",
     {{10, {}, {0, 3, 0}}},
     {true, true, false},
     {false, true, false},
     std::nullopt,
     {},
     {false, true, false},
     0,
     false},
};

class InterfaceSelectionTest : public ::testing::TestWithParam<SelectionCase> {
 protected:
  void Fill(const std::vector<CellGroup>& groups) {
    // Runs on across the groups, so they fill consecutive cells from 0. The largest case takes 10,
    // and the table must have at least one more for the free cell below.
    uint16_t next = 0;
    for (const CellGroup& g : groups) {
      for (int n = 0; n < g.count; ++n) {
        TClientRec& cell = table.Cell(next++);
        cell.setInUse(true);
        Set(cell, rec::kRegsPerInterface, g.regs);
        Set(cell, rec::kContactsPerInterface, g.contacts);
        Set(cell, rec::kEchoesPerInterface, g.echoes);
        Set(cell, rec::kEchoFlagsPerInterface, g.echoFlags);
      }
    }
    // A free cell's stale counters must not count, but are cleared all the same.
    TClientRec& freeCell = table.Cell(static_cast<uint16_t>(table.Count() - 1));
    Set(freeCell, rec::kRegsPerInterface, {9, 9, 9});
    Set(freeCell, rec::kEchoesPerInterface, {9, 9, 9});
  }
  static void Set(TClientRec& cell, std::size_t offset, const Triple& v) {
    for (std::size_t j = 0; j < kInterfaceCount; ++j) cell.setU8(offset + j, v[j]);
  }
  static Triple Get(const TClientRec& cell, std::size_t offset) {
    return {cell.u8(offset), cell.u8(offset + 1), cell.u8(offset + 2)};
  }

  test::RecordingReports reports;
  TEngineSettings settings;
  // Built from the two members above, which must stay declared before it.
  TBuffClient table{reports, settings};
};

TEST_P(InterfaceSelectionTest, Round) {
  const SelectionCase& c = GetParam();
  Fill(c.cells);
  TInterfaceManagement state;
  state.routeHolder = c.holdersBefore;

  const TInterfaceSelection result = SelectActiveInterface(table, state, c.inUse);

  EXPECT_EQ(result.chosen, c.chosen);
  EXPECT_EQ(result.actions, c.actions);
  EXPECT_EQ(state.routeHolder, c.holdersAfter);
  EXPECT_EQ(state.holdOff, c.holdOffAfter);
  const Triple zero{};
  // Goes through the whole table, so it also covers the free last cell that Fill loaded with
  // nines.
  for (std::size_t i = 0; i < table.Count(); ++i) {
    const TClientRec& cell = table.Cell(static_cast<uint16_t>(i));
    SCOPED_TRACE(i);
    EXPECT_EQ(Get(cell, rec::kRegsPerInterface), zero);
    EXPECT_EQ(Get(cell, rec::kEchoesPerInterface), zero);
  }
  // Contacts stay unless a release cleared them in every cell.
  uint16_t next = 0;
  // Walks the groups in the order Fill used, so that next is again the index of the cell a group
  // was written to.
  for (const CellGroup& g : c.cells) {
    for (int n = 0; n < g.count; ++n, ++next) {
      SCOPED_TRACE(next);
      EXPECT_EQ(Get(table.Cell(next), rec::kContactsPerInterface),
                c.contactsCleared ? zero : g.contacts);
    }
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, InterfaceSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterfaceSelectionRoundsTest, RouteStaysUntilReleasedThenMovesToTheOtherInterface) {
  test::RecordingReports reports;
  TEngineSettings settings;
  TBuffClient table{reports, settings};
  TInterfaceManagement state;
  const Flags inUse{true, true, false};
  // Gives ten cells traffic and contacts on one interface and leaves the contacts of the other as
  // they were.
  auto hear = [&](std::size_t j, uint8_t contacts) {
    for (uint16_t i = 0; i < 10; ++i) {
      TClientRec& cell = table.Cell(i);
      cell.setInUse(true);
      cell.setU8(rec::kRegsPerInterface + j, 1);
      cell.setU8(rec::kContactsPerInterface + j, contacts);
    }
  };

  hear(1, 1);
  EXPECT_EQ(SelectActiveInterface(table, state, inUse).chosen, std::optional<std::size_t>(1));
  // Devices move to interface 1, interface 2 still holds the route.
  hear(0, 1);
  EXPECT_EQ(SelectActiveInterface(table, state, inUse).chosen, std::optional<std::size_t>(0));
  // That took the route from interface 2; interface 1 now keeps it.
  hear(0, 1);
  EXPECT_THAT(SelectActiveInterface(table, state, inUse).actions, ::testing::IsEmpty());
  EXPECT_EQ(state.routeHolder, (Flags{true, false, false}));
}

// The tick that takes the hold-off from 1 to 0 still leaves management inactive; it becomes active
// on the next one. With management off, the hold-off does not count down at all.
struct TickCase {
  const char* name;
  bool managementOn;
  uint8_t holdOffBefore;
  bool activeAfter;
  uint8_t holdOffAfter;
};
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class ManagementTickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(ManagementTickTest, Tick) {
  const TickCase& c = GetParam();
  TInterfaceManagement state;
  state.holdOff = c.holdOffBefore;
  // Starts as the opposite of the expected value, so a tick that fails to write it is noticed.
  state.active = !c.activeAfter;
  TickInterfaceManagement(state, c.managementOn);
  EXPECT_EQ(state.active, c.activeAfter);
  EXPECT_EQ(state.holdOff, c.holdOffAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagementTickTest,
                         ::testing::Values(TickCase{"OnNoHoldOff", true, 0, true, 0},
                                           TickCase{"OnHoldOffCountsDown", true, 60, false, 59},
                                           TickCase{"OnLastHoldOffSecond", true, 1, false, 0},
                                           TickCase{"OffKeepsHoldOff", false, 5, false, 5},
                                           TickCase{"Off", false, 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManagementScheduleTest, SelectionDueEveryEightSecondsWhileActive) {
  TInterfaceManagement state;
  state.active = true;
  std::vector<unsigned> due;
  for (unsigned s = 0; s < 60; ++s) {
    if (IsSelectionDue(state, s)) due.push_back(s);
  }
  EXPECT_THAT(due, ::testing::ElementsAre(0, 8, 16, 24, 32, 40, 48, 56));
  state.active = false;
  // 0 was due while active, so here only the inactive state holds the selection back.
  EXPECT_FALSE(IsSelectionDue(state, 0));
}

TEST(ManagementScheduleTest, HoldOffOfAnEchoChoiceLastsSixtySeconds) {
  TInterfaceManagement state;
  state.holdOff = kManagementHoldOffSeconds;
  int pausedTicks = 0;
  // The comma runs the tick first and then tests its result. Ticks 1 to 60 bring the hold-off from
  // 60 to 0 and are counted; tick 61 makes management active and ends the loop. The limit of 100
  // stops a hold-off that would never end.
  for (int t = 0; t < 100 && (TickInterfaceManagement(state, true), !state.active); ++t)
    ++pausedTicks;
  EXPECT_EQ(pausedTicks, 60);
}

}  // namespace
}  // namespace lorvex
