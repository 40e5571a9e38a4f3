#include "engine/BuffClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/PassingRecord.h"
#include "tests/engine/RecordingReports.h"

namespace lorvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Frame = std::array<uint8_t, kFrameSlotSize>;

// A frame whose every byte, the sequence byte at offset 7 included, is the tag.
Frame MakeFrame(uint8_t tag) {
  Frame f;
  f.fill(tag);
  f[1] = 8;  // a length that fits the slot: the queue hands out only such frames
  return f;
}

// Gives 0 to n - 1, so 20 takes up every cell of a new table.
std::vector<uint16_t> FirstCells(uint16_t n) {
  std::vector<uint16_t> v;
  for (uint16_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

class BuffClientTest : public ::testing::Test {
 protected:
  // The cells must exist already; a new table has 0 to 19.
  void Use(const std::vector<uint16_t>& cells) {
    for (uint16_t c : cells) table.Cell(c).setInUse(true);
  }

  test::RecordingReports reports;
  TEngineSettings settings;
  // Built from the two members above, so it has to stay below them.
  TBuffClient table{reports, settings};
};

// --- free-cell search and growth ---

struct FreeCellCase {
  const char* name;
  std::vector<uint16_t> used;
  // Cells with the busy flag but not in use; the search must still treat them as free.
  std::vector<uint16_t> busyOnly;
  uint16_t expectedCell;
  std::size_t expectedCount;
};
// Makes a failing case print its name instead of its raw bytes.
void PrintTo(const FreeCellCase& c, std::ostream* os) { *os << c.name; }

class BuffClientFreeCellTest : public BuffClientTest,
                               public ::testing::WithParamInterface<FreeCellCase> {};

TEST_P(BuffClientFreeCellTest, ReturnsLowestFreeCellGrowingWhenFull) {
  const FreeCellCase& c = GetParam();
  Use(c.used);
  for (uint16_t b : c.busyOnly) table.Cell(b).setBusy(true);

  auto found = table.FindFreeCell();

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, c.expectedCell);
  // The table also remembers the cell it found last, which must agree with the returned one.
  EXPECT_EQ(table.LastFreeCell(), c.expectedCell);
  EXPECT_EQ(table.Count(), c.expectedCount);
  // Runs only when the table grew, as it starts with 20 cells.
  for (std::size_t i = 20; i < table.Count(); ++i) {
    EXPECT_FALSE(table.Cell(static_cast<uint16_t>(i)).inUse()) << "new cell " << i;
  }
}

// The last two cases are the two sides of the limit: with 0 to 18 used, cell 19 is found and the
// size stays 20; with 0 to 19 used, 20 cells are added and the first new one is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuffClientFreeCellTest,
    ::testing::Values(FreeCellCase{"EmptyTable", {}, {}, 0, 20},
                      FreeCellCase{"GapAmongUsed", {0, 1, 3, 4}, {}, 2, 20},
                      FreeCellCase{"BusyMarkedCellIsFree", {0, 1}, {2}, 2, 20},
                      FreeCellCase{"LastCell", FirstCells(19), {}, 19, 20},
                      FreeCellCase{"TwentyUsedGrowsToForty", FirstCells(20), {}, 20, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// From 65520 cells a full step would give 65540, so only 14 cells are added, up to 65534. Once
// those are in use too, the search returns nothing and the size stays put.
TEST(BuffClientLimit, GrowthStopsAt65534Cells) {
  test::RecordingReports reports;
  TEngineSettings settings;
  TBuffClient table(reports, settings);
  constexpr std::size_t kUsed = 65520;  // one step of 20 would pass the limit
  std::vector<TClientRec> records;
  records.reserve(kTableMaxCells);  // keeps the test at one table's worth of memory
  records.resize(kUsed);
  for (TClientRec& r : records) r.setInUse(true);
  table.Replace(std::move(records));

  auto first = table.FindFreeCell();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, kUsed);
  EXPECT_EQ(table.Count(), 65534u);

  for (std::size_t i = kUsed; i < table.Count(); ++i) {
    table.Cell(static_cast<uint16_t>(i)).setInUse(true);
  }
  EXPECT_FALSE(table.FindFreeCell().has_value());
  EXPECT_EQ(table.Count(), 65534u);

  table.ClearUnusedCells();  // highest used 65533: + 4 would pass the limit too
  EXPECT_EQ(table.Count(), 65534u);
}

// --- workstation queue ---

constexpr uint16_t kQueueCell = 3;

class BuffClientQueueTest : public BuffClientTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Each queue test runs once per edition, with the setting in place before the first call.
  void SetUp() override { settings.installer = GetParam(); }

  bool Put(uint8_t tag) {
    Frame f = MakeFrame(tag);
    return table.PutToWorkstation(kQueueCell, f.data());
  }
  // Tags of all frames taken until the queue reports empty (at most 20).
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> tags;
    Frame out;
    // The bound lies well above the eight slots, so it is reached only by a queue that fails to
    // empty, which then shows as extra tags instead of a hang.
    for (int i = 0; i < 20 && table.GetForWorkstation(kQueueCell, out.data()); ++i) {
      tags.push_back(out[0]);
    }
    return tags;
  }
};

// After the overflow one frame is taken and another put, so the freed slot is used again. The
// order 2 to 8, then 10, shows that the refused frame 9 neither overwrote a slot nor took a place.
TEST_P(BuffClientQueueTest, HoldsEightFramesAndRefusesTheNinth) {
  const bool installer = GetParam();
  for (uint8_t tag = 1; tag <= 8; ++tag) ASSERT_TRUE(Put(tag)) << int(tag);
  EXPECT_THAT(reports.events, IsEmpty());

  // The installer edition has no workstation: an overflow is dropped quietly.
  EXPECT_EQ(Put(9), installer);
  // The installer edition answers true although the frame is gone; the standard one answers false
  // and tells the operator.
  if (installer) {
    EXPECT_THAT(reports.events, IsEmpty());
  } else {
    EXPECT_THAT(reports.events, ElementsAre("Переполнение Буфера, нет связи с АРМ(ом)!"));
  }

  Frame out;
  ASSERT_TRUE(table.GetForWorkstation(kQueueCell, out.data()));
  EXPECT_EQ(out, MakeFrame(1));
  EXPECT_TRUE(Put(10));
  EXPECT_THAT(Drain(), ElementsAre(2, 3, 4, 5, 6, 7, 8, 10));
  EXPECT_FALSE(table.GetForWorkstation(kQueueCell, out.data()));
}

INSTANTIATE_TEST_SUITE_P(Editions, BuffClientQueueTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Installer" : "Standard"; });

// Runs random puts and takes against a deque that acts as the model. The fixed seed repeats the
// same steps on each run, and 3000 of them take the indexes round the eight slots many times.
TEST_F(BuffClientTest, WorkstationQueueBehavesAsBoundedFifoAcrossWraps) {
  std::deque<uint8_t> model;
  std::mt19937 rng(12345);
  // Advances on refused puts as well and wraps from 255 to 0; the model keeps the same 8-bit
  // value, so the comparison still holds.
  uint8_t nextTag = 0;
  for (int step = 0; step < 3000; ++step) {
    if (rng() % 2 == 0) {
      Frame f = MakeFrame(++nextTag);
      bool kept = table.PutToWorkstation(kQueueCell, f.data());
      // A put may be refused only when the model holds kQueueSlots frames, and must be refused
      // then.
      ASSERT_EQ(kept, model.size() < kQueueSlots) << "step " << step;
      if (kept) model.push_back(nextTag);
    } else {
      Frame out;
      bool got = table.GetForWorkstation(kQueueCell, out.data());
      ASSERT_EQ(got, !model.empty()) << "step " << step;
      if (got) {
        ASSERT_EQ(out, MakeFrame(model.front())) << "step " << step;
        model.pop_front();
      }
    }
  }
  // Only this cell's queue was touched.
  for (uint16_t c = 0; c < table.Count(); ++c) {
    if (c == kQueueCell) continue;
    // Byte for byte as in a newly made record.
    EXPECT_EQ(table.Cell(c).raw(), TClientRec().raw()) << "cell " << c;
  }
}

// A table loaded from a damaged file can hold any queue index and flag.
struct DamagedQueue {
  // Written straight into the record, so they can lie far outside 0 to 7, the indexes that have a
  // slot.
  uint8_t read, write, full;
};
void PrintTo(const DamagedQueue& c, std::ostream* os) {
  *os << "read " << int(c.read) << " write " << int(c.write) << " full " << int(c.full);
}

class BuffClientDamagedQueueTest : public BuffClientTest,
                                   public ::testing::WithParamInterface<DamagedQueue> {};

// Plants the damaged bytes, empties the queue, then fills and empties it once more. The queue may
// hand out anything in the first round, but the second must behave like that of an undamaged
// record.
TEST_P(BuffClientDamagedQueueTest, StaysInsideItsEightSlots) {
  const DamagedQueue& d = GetParam();
  TClientRec& r = table.Cell(kQueueCell);
  r.setU8(rec::kWsQueueRead, d.read);
  r.setU8(rec::kWsQueueWrite, d.write);
  r.setU8(rec::kWsQueueFull, d.full);
  // Taken after the damage is planted, so a difference found later comes from the queue calls
  // alone.
  std::vector<uint8_t> before = table.Snapshot();

  // Whatever the queue is taken to hold, it empties within 8 frames...
  Frame out;
  // Counting stops at 9, so a queue that never empties fails the check below instead of looping
  // forever.
  int taken = 0;
  while (taken <= 8 && table.GetForWorkstation(kQueueCell, out.data())) ++taken;
  EXPECT_LE(taken, 8);
  // ...and then works as a queue again.
  for (uint8_t tag = 1; tag <= 8; ++tag) {
    Frame f = MakeFrame(tag);
    ASSERT_TRUE(table.PutToWorkstation(kQueueCell, f.data()));
  }
  for (uint8_t tag = 1; tag <= 8; ++tag) {
    ASSERT_TRUE(table.GetForWorkstation(kQueueCell, out.data()));
    EXPECT_EQ(out, MakeFrame(tag));
  }
  // The damaged indexes must not merely be tolerated: after use the stored values themselves are
  // back in range.
  EXPECT_LT(r.u8(rec::kWsQueueRead), kQueueSlots);
  EXPECT_LT(r.u8(rec::kWsQueueWrite), kQueueSlots);

  // No byte outside this cell's queue slots and indexes changed.
  std::vector<uint8_t> after = table.Snapshot();
  ASSERT_EQ(after.size(), before.size());
  // Records lie end to end in the snapshot, so cell 3 begins at three record sizes.
  const std::size_t cellStart = kQueueCell * TClientRec::kSize;
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The upper end is included because the full flag is itself a byte the queue may write.
    bool queueByte = i >= cellStart + rec::kWsQueue && i <= cellStart + rec::kWsQueueFull;
    if (!queueByte) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

// Covers both indexes out of range, each of them alone, and a full flag that is neither 0 nor 1.
INSTANTIATE_TEST_SUITE_P(Values, BuffClientDamagedQueueTest,
                         ::testing::Values(DamagedQueue{200, 200, 0}, DamagedQueue{200, 3, 0},
                                           DamagedQueue{9, 9, 7}, DamagedQueue{255, 0, 1},
                                           DamagedQueue{5, 250, 0}));

// --- repeat buffer ---

constexpr uint16_t kRepeatCell = 5;

class BuffClientRepeatTest : public BuffClientTest {
 protected:
  void SetUp() override {
    settings.RepeatOn = true;
    // A newly kept command therefore shows 4 repeats left.
    settings.RepeatCount = 4;
  }
  bool Keep(uint8_t seq) {
    Frame f = MakeFrame(seq);
    // The tag also fills offset 7, so seq is the number AckRepeat has to be given.
    return table.PutRepeat(kRepeatCell, f.data());
  }
  const TClientRec& Rec() { return table.Cell(kRepeatCell); }
  // One counter byte per slot; 0 marks the slot as free.
  uint8_t Left(std::size_t slot) { return Rec().u8(rec::kRepeatsLeft + slot); }
  // One flag for the whole cell, not per slot: it stays set while a slot still waits for its
  // answer.
  bool Pending() { return Rec().u8(rec::kRepeatPending) != 0; }
};

// Sequence 0x33 was never kept, so its answer changes nothing. Answering 0x22 frees slot 1 alone,
// and the pending flag falls only when slot 0 is answered as well.
TEST_F(BuffClientRepeatTest, AckDropsOnlyTheAnsweredCommand) {
  ASSERT_TRUE(Keep(0x11));
  ASSERT_TRUE(Keep(0x22));

  EXPECT_FALSE(table.AckRepeat(kRepeatCell, 0x33));
  EXPECT_EQ(Left(0), 4);
  EXPECT_EQ(Left(1), 4);

  EXPECT_TRUE(table.AckRepeat(kRepeatCell, 0x22));
  EXPECT_EQ(Left(0), 4);
  EXPECT_EQ(Left(1), 0);
  EXPECT_TRUE(Pending());

  EXPECT_TRUE(table.AckRepeat(kRepeatCell, 0x11));
  EXPECT_EQ(Left(0), 0);
  EXPECT_FALSE(Pending());
}

// The two copies sit in slots 0 and 1. One answer frees the lower slot only, so the second command
// goes on waiting for its own answer.
TEST_F(BuffClientRepeatTest, SameSequenceTwiceIsAnsweredOneAtATime) {
  ASSERT_TRUE(Keep(0x40));
  ASSERT_TRUE(Keep(0x40));
  EXPECT_TRUE(table.AckRepeat(kRepeatCell, 0x40));
  EXPECT_EQ(Left(0), 0);
  EXPECT_EQ(Left(1), 4);
  EXPECT_TRUE(Pending());
}

// Slots 0 to 2 are filled and slot 1 is freed, so the fourth command must go to slot 1 and not to
// 3. It starts with 0 ticks and the new count of 6, while slot 0 keeps the 4 it was given before
// the setting changed.
TEST_F(BuffClientRepeatTest, KeepsIntoFirstFreeSlotWithFreshCounters) {
  table.Cell(kRepeatCell).setU8(rec::kRepeatTicks + 1, 9);  // left over from an earlier command
  ASSERT_TRUE(Keep(0x01));
  ASSERT_TRUE(Keep(0x02));
  ASSERT_TRUE(Keep(0x03));
  ASSERT_TRUE(table.AckRepeat(kRepeatCell, 0x02));
  settings.RepeatCount = 6;

  ASSERT_TRUE(Keep(0x04));

  EXPECT_EQ(std::memcmp(Rec().repeatSlot(1), MakeFrame(0x04).data(), kFrameSlotSize), 0);
  EXPECT_EQ(Rec().u8(rec::kRepeatTicks + 1), 0);
  EXPECT_EQ(Left(1), 6);
  EXPECT_EQ(Left(0), 4);
}

// A ninth command is refused and must not push out a waiting one; the equal snapshots show that
// the eight copies and their counters are untouched.
TEST_F(BuffClientRepeatTest, AllEightBusyKeepsNoCopy) {
  for (uint8_t seq = 1; seq <= 8; ++seq) ASSERT_TRUE(Keep(seq));
  std::vector<uint8_t> before = table.Snapshot();

  EXPECT_FALSE(Keep(0x99));
  EXPECT_EQ(table.Snapshot(), before);
}

// Switching repeats off does not clear the buffer: the command kept earlier stays, and even its
// matching answer is ignored.
TEST_F(BuffClientRepeatTest, NothingHappensWhileRepeatsAreOff) {
  ASSERT_TRUE(Keep(0x11));  // kept while on
  settings.RepeatOn = false;
  std::vector<uint8_t> before = table.Snapshot();

  EXPECT_FALSE(Keep(0x22));
  EXPECT_FALSE(table.AckRepeat(kRepeatCell, 0x11));
  EXPECT_EQ(table.Snapshot(), before);
}

// --- maintenance ---

struct ClearCase {
  const char* name;
  std::vector<uint16_t> used;
  std::size_t expectedCount;
};
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class BuffClientClearUnusedTest : public BuffClientTest,
                                  public ::testing::WithParamInterface<ClearCase> {};

// The new size is the highest used index plus 4, and the records that remain keep their place and
// content.
TEST_P(BuffClientClearUnusedTest, KeepsFourCellsAboveHighestUsed) {
  const ClearCase& c = GetParam();
  for (uint16_t u : c.used) {
    table.Cell(u).setInUse(true);
    // Gives each used cell its own console number, so a record that moved to another index would
    // be noticed.
    table.Cell(u).setConsole(1, 2, static_cast<uint8_t>(u));
  }
  std::vector<TClientRec> before;
  for (uint16_t i = 0; i < table.Count(); ++i) before.push_back(table.Cell(i));

  table.ClearUnusedCells();

  EXPECT_EQ(table.Count(), c.expectedCount);
  // Stops at the shorter of the two, because cells added by the call have no earlier record to
  // compare with.
  for (uint16_t i = 0; i < table.Count() && i < before.size(); ++i) {
    EXPECT_EQ(table.Cell(i).raw(), before[i].raw()) << "cell " << i;
  }
}

// Highest index 7 gives 7 + 4 = 11 cells and 18 gives 22, so the call can also enlarge a table of
// 20. With no cell used the size is 4, the same as with only cell 0 used.
INSTANTIATE_TEST_SUITE_P(Cases, BuffClientClearUnusedTest,
                         ::testing::Values(ClearCase{"HighestUsedSeven", {2, 7, 3}, 11},
                                           ClearCase{"NoneUsed", {}, 4},
                                           ClearCase{"OnlyFirstUsed", {0}, 4},
                                           ClearCase{"NearTheEndGrows", {18}, 22}),
                         [](const auto& info) { return std::string(info.param.name); });

// A deletion takes away the busy, in-use and disabled flags and nothing else; the console number,
// address and key remain in the record.
TEST_F(BuffClientTest, DeleteClearsOnlyTheRegistrationFlags) {
  for (uint16_t c : {4, 5, 6}) {
    TClientRec& r = table.Cell(c);
    r.setBusy(true);
    r.setInUse(true);
    r.setDisabled(true);
    r.setConsole(1, 2, static_cast<uint8_t>(c));
    r.setPeerAddress("10.1.1." + std::to_string(c));
    r.deviceKey()[0] = 0x5A;
  }
  // A copy with just the three flags cleared, so comparing all bytes also shows that the key and
  // address survived.
  TClientRec expected5 = table.Cell(5);
  expected5.setBusy(false);
  expected5.setInUse(false);
  expected5.setDisabled(false);
  const TClientRec untouched6 = table.Cell(6);

  ASSERT_TRUE(table.DeleteOne(5));
  EXPECT_EQ(table.Cell(5).raw(), expected5.raw());
  EXPECT_EQ(table.Cell(6).raw(), untouched6.raw());

  table.DeleteAll();
  for (uint16_t c = 0; c < table.Count(); ++c) {
    const TClientRec& r = table.Cell(c);
    EXPECT_FALSE(r.busy() || r.inUse() || r.disabled()) << "cell " << c;
  }
  EXPECT_EQ(table.Cell(6).n3(), 6);  // the rest of a deleted record stays
  EXPECT_THAT(table.Rows(), IsEmpty());
}

// The loop goes over the whole table to show that no other cell received the permission.
TEST_F(BuffClientTest, PermitSubstitutionMarksOneCell) {
  ASSERT_TRUE(table.PermitSubstitution(7));
  for (uint16_t c = 0; c < table.Count(); ++c) {
    EXPECT_EQ(table.Cell(c).u8(rec::kSubstitutionPermitted), c == 7 ? 1 : 0) << "cell " << c;
  }
}

TEST_F(BuffClientTest, CellIndexOutsideTableChangesNothing) {
  // With repeats off, PutRepeat and AckRepeat return false anyway, which would hide a missing
  // index check.
  settings.RepeatOn = true;
  // The size is the first index past the end, 20 here, and so the one an off-by-one check would
  // let through.
  const uint16_t outside = static_cast<uint16_t>(table.Count());
  Frame f = MakeFrame(1);
  const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
      {"PutToWorkstation", [&] { return table.PutToWorkstation(outside, f.data()); }},
      {"GetForWorkstation", [&] { return table.GetForWorkstation(outside, f.data()); }},
      {"PutRepeat", [&] { return table.PutRepeat(outside, f.data()); }},
      {"AckRepeat", [&] { return table.AckRepeat(outside, 1); }},
      {"DeleteOne", [&] { return table.DeleteOne(outside); }},
      {"PermitSubstitution", [&] { return table.PermitSubstitution(outside); }},
  };
  const std::vector<uint8_t> before = table.Snapshot();
  for (const auto& [name, op] : ops) {
    EXPECT_FALSE(op()) << name;
    // Compared after each call, so a failure names the operation that wrote.
    EXPECT_EQ(table.Snapshot(), before) << name;
  }
}

// --- grid rows, snapshot, replace ---

TEST_F(BuffClientTest, RowsListCellsInUseInCellOrder) {
  // Cell 9 is filled before cell 2, so the order of the rows can come only from the cell index.
  TClientRec& a = table.Cell(9);
  a.setInUse(true);
  a.setPeerAddress("10.0.3.1");
  a.setPeerPort(65535);
  a.setConsole(255, 0, 7);
  a.setDisabled(true);
  TClientRec& b = table.Cell(2);
  b.setInUse(true);
  b.setPeerAddress("192.168.100.200");
  b.setPeerPort(5000);
  b.setConsole(1, 2, 3);
  table.Cell(4).setBusy(true);  // filling during registration: not a device yet

  auto rows = table.Rows();

  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].inUse);
  // The columns are address, port, console number, cell index and "1" for a disabled device,
  // otherwise blank.
  EXPECT_THAT(rows[0].cols, ElementsAre("192.168.100.200", "5000", "1/2/3", "2", ""));
  EXPECT_THAT(rows[1].cols, ElementsAre("10.0.3.1", "65535", "255/0/7", "9", "1"));
}

TEST(BuffClientDeviceRow, DamagedAddressLengthIsBounded) {
  TClientRec r;
  r.setInUse(true);
  // The address is a length byte followed by its characters. The fill runs 10 bytes past the
  // longest address, so a read that trusted the length of 200 would return more than
  // kPeerAddressMax letters.
  std::memset(r.data() + rec::kPeerAddress + 1, 'x', rec::kPeerAddressMax + 10);
  r.setU8(rec::kPeerAddress, 200);
  EXPECT_EQ(MakeDeviceRow(r, 0).cols[0], std::string(rec::kPeerAddressMax, 'x'));
}

TEST_F(BuffClientTest, ReplaceClearsPerInterfaceFieldsOnly) {
  std::vector<TClientRec> records(3);
  std::mt19937 rng(7);
  for (TClientRec& r : records) {
    for (uint8_t& b : r.raw()) b = static_cast<uint8_t>(rng());
    test::MakeRecordPass(r.data());
  }
  std::vector<TClientRec> expected = records;

  table.Replace(std::move(records));

  ASSERT_EQ(table.Count(), 3u);
  std::vector<uint8_t> snap = table.Snapshot();
  ASSERT_EQ(snap.size(), 3 * TClientRec::kSize);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t off = 0; off < TClientRec::kSize; ++off) {
      bool perInterface = off >= rec::kRegsPerInterface && off < rec::kSubstitutionPermitted;
      uint8_t want = perInterface ? 0 : expected[c].u8(off);
      ASSERT_EQ(snap[c * TClientRec::kSize + off], want) << "cell " << c << " offset " << off;
    }
  }
}

// An empty list is ignored, so the table never ends up without cells and the devices in it stay.
TEST_F(BuffClientTest, ReplaceWithNothingKeepsTable) {
  table.Cell(1).setInUse(true);
  table.Replace({});
  EXPECT_EQ(table.Count(), 20u);
  EXPECT_TRUE(table.Cell(1).inUse());
}

}  // namespace
}  // namespace lorvex
