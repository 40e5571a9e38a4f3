#include "engine/ReportQueue.h"

#include <gtest/gtest.h>

namespace lorvex {
namespace {

TEST(TimeStamp, HasNoLeadingZeros) {
  std::tm t{};
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 0;
  EXPECT_EQ(FormatTimeStamp(t), "7:5:0");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 10;
  EXPECT_EQ(FormatTimeStamp(t), "23:59:10");
}

// Three switches followed by the two expected results. Events show unless the pane is stopped;
// debug lines show when registration is on, or when debug mode is on and the pane is not stopped.
struct PaneCase {
  bool stopped;
  bool debug;
  bool registration;
  bool eventShown;
  bool debugShown;
};

class ReportPaneRules : public ::testing::TestWithParam<PaneCase> {};

TEST_P(ReportPaneRules, EventAndDebugLinesFollowThePaneSwitches) {
  const PaneCase& c = GetParam();
  TEngineSettings s;
  s.eventPaneStopped = c.stopped;
  s.debugMode = c.debug;
  s.registrationEnabled = c.registration;
  TReportQueue q(s);
  q.SetClock([] { return std::string("1:2:3"); });
  q.ReportEvent("event");
  q.ReportDebug("debug");
  std::vector<ReportEntry> out;
  q.Drain(out);
  std::vector<std::string> lines;
  for (auto& e : out) lines.push_back(e.text);
  std::vector<std::string> want;
  // The event was reported first, so it must also come first in the expected list.
  if (c.eventShown) want.push_back("1:2:3 event");
  if (c.debugShown) want.push_back("1:2:3 debug");
  EXPECT_EQ(lines, want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPaneRules,
    ::testing::Values(PaneCase{false, false, false, true, false},
                      PaneCase{false, true, false, true, true},
                      PaneCase{true, true, false, false, false},   // stopped hides debug too
                      PaneCase{true, false, true, false, true},    // registration shows debug
                      PaneCase{false, false, true, true, true}));

// The callback fires when the first entry enters an empty queue, not for each entry: four reports
// give one call, and after Drain the next report gives the second. A reader that drains on each
// call therefore misses nothing.
TEST(ReportQueue, KeepsOrderAcrossKindsAndNotifiesOncePerBatch) {
  TEngineSettings s;
  TReportQueue q(s);
  q.SetClock([] { return std::string("0:0:0"); });
  int notified = 0;
  q.SetOnPending([&] { ++notified; });
  q.ReportTraffic("t1");
  q.ReportEvent("e1");
  DeviceRow row;
  row.inUse = true;
  row.cols[3] = "4";
  q.RefreshDeviceRow(4, row);
  q.ReportTraffic("t2");
  EXPECT_EQ(notified, 1);
  std::vector<ReportEntry> out;
  q.Drain(out);
  ASSERT_EQ(out.size(), 4u);
  // Traffic lines are kept as given, while event lines get the time in front.
  EXPECT_EQ(out[0].text, "t1");
  EXPECT_EQ(out[1].text, "0:0:0 e1");
  EXPECT_EQ(out[2].kind, ReportEntry::Kind::DeviceRow);
  EXPECT_EQ(out[2].cell, 4);
  EXPECT_EQ(out[3].text, "t2");
  q.ReportEvent("again");
  EXPECT_EQ(notified, 2);
}

TEST(ReportQueue, DropsOnlyTrafficWhenTheReaderFallsBehind) {
  TEngineSettings s;
  TReportQueue q(s);
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < TReportQueue::kMaxPendingTraffic + extra; ++i) {
    q.ReportTraffic("t");
    if (i % 1000 == 0) q.ReportEvent("e" + std::to_string(i));  // distinct: none merged
  }
  std::vector<ReportEntry> out;
  q.Drain(out);
  std::size_t traffic = 0, events = 0;
  for (auto& e : out) (e.kind == ReportEntry::Kind::Traffic ? traffic : events)++;
  EXPECT_EQ(events, (TReportQueue::kMaxPendingTraffic + extra + 999) / 1000);
  // The kept lines plus one note with the count of dropped ones.
  EXPECT_EQ(traffic, TReportQueue::kMaxPendingTraffic + 1);
  EXPECT_NE(out.back().text.find("5"), std::string::npos);
}

TEST(ReportQueue, RepeatedEventLinesAreMergedWithACount) {
  TEngineSettings s;
  TReportQueue q(s);
  int tick = 0;
  q.SetClock([&tick] { return "0:0:" + std::to_string(tick++); });
  struct Step {
    const char* event;  // nullptr: drain
  } steps[] = {{"a"}, {"a"}, {"a"}, {"b"}, {"a"}, {nullptr}, {"a"}};
  std::vector<std::string> lines;
  std::vector<ReportEntry> out;
  for (const Step& st : steps) {
    if (st.event) {
      q.ReportEvent(st.event);
      q.ReportTraffic("t");  // traffic lines between do not keep them apart
      continue;
    }
    q.Drain(out);
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text);
  }
  q.Drain(out);
  for (auto& e : out)
    if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"0:0:0 a (всего: 3, последняя в 0:0:2)",
                                             "0:0:3 b", "0:0:4 a", "0:0:5 a"}));
}

TEST(ReportQueue, UnreadEventLinesAreBoundedAndTheDropIsTold) {
  TEngineSettings s;
  TReportQueue q(s);
  const std::size_t extra = 1234;
  for (std::size_t i = 0; i < TReportQueue::kMaxPendingEvents + extra; ++i)
    q.ReportEvent("line " + std::to_string(i));
  std::vector<ReportEntry> out;
  q.Drain(out);
  ASSERT_EQ(out.size(), TReportQueue::kMaxPendingEvents + 1);
  EXPECT_NE(out.back().text.find("пропущено: 1234"), std::string::npos) << out.back().text;
  // After the drain the queue takes lines again.
  q.ReportEvent("next");
  q.Drain(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].text.find("next"), std::string::npos);
}

}  // namespace
}  // namespace lorvex
