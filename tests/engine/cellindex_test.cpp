// The indexes beside the device table against plain scans of the records:
// after every kind of change (writes through a cell, queue and repeat
// operations, deletion, growth, shrinking, loading) each lookup gives what a
// scan would give.
#include "engine/CellIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/BuffClient.h"
#include "tests/engine/RecordingReports.h"

namespace lorvex {
namespace {

std::optional<uint16_t> ScanFree(const TBuffClient& t) {
  for (std::size_t i = 0; i < t.Count(); ++i)
    if (!t.Cell(static_cast<uint16_t>(i)).inUse()) return static_cast<uint16_t>(i);
  return std::nullopt;
}

std::optional<uint16_t> ScanConsole(const TBuffClient& t, uint8_t a, uint8_t b, uint8_t c,
                                    std::optional<uint16_t> skip) {
  for (std::size_t i = 0; i < t.Count(); ++i) {
    const TClientRec& r = t.Cell(static_cast<uint16_t>(i));
    if (i != skip && r.inUse() && r.n1() == a && r.n2() == b && r.n3() == c)
      return static_cast<uint16_t>(i);
  }
  return std::nullopt;
}

std::optional<uint16_t> ScanPending(const TBuffClient& t, std::optional<uint8_t> n1) {
  for (std::size_t i = 0; i < t.Count(); ++i) {
    const TClientRec& r = t.Cell(static_cast<uint16_t>(i));
    if (r.inUse() && (!n1 || r.n1() == *n1) && TCellIndex::HasWorkstationWork(r))
      return static_cast<uint16_t>(i);
  }
  return std::nullopt;
}

std::vector<uint16_t> ScanN1(const TBuffClient& t, uint8_t n1) {
  std::vector<uint16_t> v;
  for (std::size_t i = 0; i < t.Count(); ++i) {
    const TClientRec& r = t.Cell(static_cast<uint16_t>(i));
    if (r.inUse() && r.n1() == n1) v.push_back(static_cast<uint16_t>(i));
  }
  return v;
}

std::vector<uint16_t> ScanRepeat(const TBuffClient& t) {
  std::vector<uint16_t> v;
  for (std::size_t i = 0; i < t.Count(); ++i)
    if (t.Cell(static_cast<uint16_t>(i)).u8(rec::kRepeatPending)) v.push_back(static_cast<uint16_t>(i));
  return v;
}

// Every lookup against its scan; `where` names the step that failed.
void ExpectAgrees(TBuffClient& t, const std::string& where) {
  const TBuffClient& ct = t;
  for (uint8_t n1 = 0; n1 < 4; ++n1) {
    EXPECT_EQ(t.FirstPendingOfN1(n1), ScanPending(ct, n1)) << where << " n1=" << int(n1);
    const std::set<uint16_t>& of = t.CellsOfN1(n1);
    EXPECT_EQ(std::vector<uint16_t>(of.begin(), of.end()), ScanN1(ct, n1)) << where;
    for (uint8_t n3 = 0; n3 < 3; ++n3) {
      EXPECT_EQ(t.FindConsole(n1, 1, n3), ScanConsole(ct, n1, 1, n3, std::nullopt)) << where;
      EXPECT_EQ(t.FindConsole(n1, 1, n3, 0), ScanConsole(ct, n1, 1, n3, 0)) << where;
    }
  }
  EXPECT_EQ(t.FirstPending(), ScanPending(ct, std::nullopt)) << where;
  EXPECT_EQ(t.RepeatCells(), ScanRepeat(ct)) << where;
  std::size_t used = 0;
  for (std::size_t i = 0; i < ct.Count(); ++i) used += ct.Cell(static_cast<uint16_t>(i)).inUse();
  EXPECT_EQ(t.InUseCount(), used) << where;
  // FindFreeCell may grow the table: compare on a copy of what a scan says first.
  const std::optional<uint16_t> free = ScanFree(ct);
  const std::size_t before = ct.Count();
  const std::optional<uint16_t> got = t.FindFreeCell();
  EXPECT_EQ(got, free ? free : std::optional<uint16_t>(static_cast<uint16_t>(before))) << where;
}

class CellIndexTest : public ::testing::Test {
 protected:
  CellIndexTest() : table(reports, settings) {
    settings.RepeatOn = true;
    settings.RepeatCount = 3;
  }
  TEngineSettings settings;
  test::RecordingReports reports;
  TBuffClient table;
};

// Random steps of every kind over a small table whose console numbers collide
// often; the index is checked after each, with and without settling.
TEST_F(CellIndexTest, AgreesWithScansAcrossRandomChanges) {
  std::mt19937 rng(20240101);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto cell = [&] { return static_cast<uint16_t>(pick(table.Count())); };
  std::array<uint8_t, kFrameSlotSize> frame{};
  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"in use", [&] { table.Cell(cell()).setInUse(pick(3) != 0); }},
      {"console",
       [&] {
         table.Cell(cell()).setConsole(static_cast<uint8_t>(pick(4)), 1,
                                       static_cast<uint8_t>(pick(3)));
       }},
      {"link state", [&] { table.Cell(cell()).setLinkState(static_cast<LinkState>(pick(4))); }},
      {"notice", [&] { table.Cell(cell()).setU8(rec::kServiceNotice, static_cast<uint8_t>(pick(4))); }},
      {"busy", [&] { table.Cell(cell()).setBusy(pick(2) != 0); }},
      {"put", [&] { table.PutToWorkstation(cell(), frame.data()); }},
      {"get", [&] { table.GetForWorkstation(cell(), frame.data()); }},
      {"put repeat",
       [&] {
         frame[7] = static_cast<uint8_t>(pick(4));
         table.PutRepeat(cell(), frame.data());
       }},
      {"ack repeat", [&] { table.AckRepeat(cell(), static_cast<uint8_t>(pick(4))); }},
      {"delete one", [&] { table.DeleteOne(cell()); }},
      {"delete all", [&] { if (pick(20) == 0) table.DeleteAll(); }},
      {"clear unused", [&] { if (pick(5) == 0) table.ClearUnusedCells(); }},
      {"grow", [&] { if (pick(5) == 0) { for (uint16_t i = 0; i < table.Count(); ++i) table.Cell(i).setInUse(true); table.FindFreeCell(); } }},
      {"load",
       [&] {
         if (pick(10) != 0) return;
         std::vector<TClientRec> recs(1 + pick(45));
         for (TClientRec& r : recs) {
           r.setInUse(pick(2) != 0);
           r.setConsole(static_cast<uint8_t>(pick(4)), 1, static_cast<uint8_t>(pick(3)));
           r.setLinkState(static_cast<LinkState>(pick(4)));
           r.setU8(rec::kRepeatPending, static_cast<uint8_t>(pick(2)));
         }
         table.Replace(std::move(recs));
       }},
  };
  for (int i = 0; i < 3000; ++i) {
    const Step& s = steps[pick(steps.size())];
    s.run();
    if (pick(2)) table.Settle();
    ExpectAgrees(table, std::string(s.name) + " #" + std::to_string(i));
    if (HasFailure()) break;
  }
}

TEST_F(CellIndexTest, InstalledIndexBuiltAsideAnswersForTheNewRecords) {
  table.Cell(3).setInUse(true);
  table.Cell(3).setConsole(1, 1, 1);
  std::vector<TClientRec> recs(7);
  recs[5].setInUse(true);
  recs[5].setConsole(2, 1, 0);
  recs[5].setLinkState(LinkState::LossFound);
  TCellIndex index(recs);
  table.Install(recs, index);
  EXPECT_EQ(table.Count(), 7u);
  EXPECT_EQ(recs.size(), 20u);  // the old records come back to be freed
  EXPECT_EQ(table.FindConsole(1, 1, 1), std::nullopt);
  EXPECT_EQ(table.FindConsole(2, 1, 0), 5);
  EXPECT_EQ(table.FirstPendingOfN1(2), 5);
  ExpectAgrees(table, "installed");
}

}  // namespace
}  // namespace lorvex
