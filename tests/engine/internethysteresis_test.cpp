/*
 * Feeds strings of successes and failures into TInternetHysteresis and checks the reports and the
 * final state it leaves in TInternetState. The first result decides at once; after that seven
 * failures in a row are needed to go offline and three successes in a row to come back. The
 * pending flags are raised by OnResult and cleared by whoever reads them, here Feed or the test
 * itself.
 */
#include "engine/InternetHysteresis.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvex {
namespace {

enum class TNet { kUnknown, kOnline, kOffline };

struct THysteresisCase {
  const char* name;
  const char* results;  // 'S' success, 'F' failure, in order
  const char* reports;  // per result: '+' restored, '-' lost, '.' nothing
  TNet final;
};

// Feeds results and, after each one, takes the pending flags as the
// workstation link does.
std::string Feed(TInternetHysteresis& hysteresis, TInternetState& state, const std::string& results) {
  std::string reports;
  for (char r : results) {
    hysteresis.OnResult(r == 'S');
    char report = '.';
    // exchange reads and clears the flag in one step, so a change is reported for one result only.
    if (state.restoredPending.exchange(false)) report = '+';
    // '!' would mean that one result raised both flags; no row expects it, so that fails the
    // comparison.
    if (state.lostPending.exchange(false)) report = report == '.' ? '-' : '!';
    reports += report;
  }
  return reports;
}

TNet NetOf(const TInternetState& state) {
  // Both flags false means that no result has come in yet; both true must never occur.
  EXPECT_FALSE(state.online && state.offline);
  if (state.online) return TNet::kOnline;
  if (state.offline) return TNet::kOffline;
  return TNet::kUnknown;
}

class InternetHysteresisTable : public ::testing::TestWithParam<THysteresisCase> {};

TEST_P(InternetHysteresisTable, ReportsAndFinalState) {
  const THysteresisCase& c = GetParam();
  TInternetState state;
  TInternetHysteresis hysteresis(state);
  EXPECT_EQ(Feed(hysteresis, state, c.results), c.reports);
  EXPECT_EQ(NetOf(state), c.final);
}

// In BackAndForth the first S gives '+', six failures give nothing and the seventh '-', then two
// successes give nothing and the third '+'. In FSFSSS the second F starts the count of successes
// again.
const THysteresisCase kCases[] = {
    {"NoResultYet", "", "", TNet::kUnknown},
    {"DownAtStart", "F", "-", TNet::kOffline},
    {"UpAtStart", "S", "+", TNet::kOnline},
    {"OnlineSurvivesSixFailuresTwiceWithASuccessBetween", "SFFFFFFSFFFFFF", "+.............",
     TNet::kOnline},
    {"SeventhFailureInARowGoesOffline", "SFFFFFFSFFFFFFF", "+.............-", TNet::kOffline},
    {"OfflineStaysAfterSuccessFailureSuccessSuccess", "FSFSS", "-....", TNet::kOffline},
    {"ThirdSuccessInARowGoesOnline", "FSFSSS", "-....+", TNet::kOnline},
    {"SteadyResultsReportOnce", "FFFFFFFFFFSSSSSS", "-...........+...", TNet::kOnline},
    {"BackAndForth", "SFFFFFFFSSS", "+......-..+", TNet::kOnline},
};

INSTANTIATE_TEST_SUITE_P(Cases, InternetHysteresisTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InternetHysteresis, PendingFlagsStayUntilTheReaderClearsThem) {
  TInternetState state;
  TInternetHysteresis hysteresis(state);
  for (char r : std::string("FSSS")) hysteresis.OnResult(r == 'S');
  // Both changes happened without a reader: both reports are still owed.
  EXPECT_TRUE(state.lostPending);
  EXPECT_TRUE(state.restoredPending);
  EXPECT_TRUE(state.online);
  state.lostPending = false;
  state.restoredPending = false;
  // More successes while already online are no change, so the cleared flags stay down.
  for (int i = 0; i < 10; ++i) hysteresis.OnResult(true);
  EXPECT_FALSE(state.restoredPending);
  EXPECT_FALSE(state.lostPending);
}

}  // namespace
}  // namespace lorvex
