/*
 * Exercises radio extension support from the bottom up: block bytes turned into table cells and
 * back, timing counters, request frames, settings reads and writes, the pending cycle, and finally
 * the command procedures. The table tests work on TRadioBlocks in memory, while the others run a
 * TRadioRig, which joins the radio logic to a scripted device that can be told to stay silent,
 * answer short or hold back a notice. A settings write depends on an earlier successful read, so
 * many tests call ReadAll first. Operations set a pending flag, and the device's change notice
 * then drives a fresh read and a write-back. Rigs are built anew for each case, so counters of
 * sent frames start from zero.
 */
#include <gtest/gtest.h>

#include "RadioFixture.h"
#include "configurator/RadioCommands.h"

namespace lorvex::configurator::test {
namespace {

using TKind = devsim::TRadioResponder::TKind;

// ---- names, owner fields and captions as data ----

struct TNameCase {
  TRadioKind kind;
  // Counts from 0, whereas the row numbers taken by Remove and RemovalQuestion count from 1.
  int slot;
  uint8_t type;
  uint8_t cls;  // Rielta only
  std::string_view name;
  // Expected raw codes as decimal text, so type 0x41 appears as "65". The class text is compared
  // for Rielta only, which is why the Astra cases leave it empty.
  std::string_view typeCell, classCell;
  bool ownerField;
};

class RadioNames : public ::testing::TestWithParam<TNameCase> {};

// Fills just the bytes of block A that describe one slot and reads the row back. The two kinds lay
// out their columns differently: Rielta has the class in column 1 and the type in column 2, Astra
// has the type in column 1. Names and channels are therefore reached through NameColumn and
// ChannelColumn.
TEST_P(RadioNames, ByTypeCode) {
  const TNameCase& c = GetParam();
  TRadioBlocks blocks;
  blocks.a[radioA::Type(c.slot)] = c.type;
  if (c.kind == TRadioKind::Rielta) blocks.a[radioA::Class(c.slot)] = c.cls;
  blocks.a[radioA::Channel(c.slot)] = 9;
  TRadioTable table(c.kind);
  table.Clear();
  table.FillFromA(blocks);
  EXPECT_EQ(table.Cell(c.slot, table.NameColumn()), c.name);
  EXPECT_EQ(table.Cell(c.slot, table.ChannelColumn()), "9");
  if (c.kind == TRadioKind::Rielta) {
    EXPECT_EQ(table.Cell(c.slot, 1), c.classCell);
    EXPECT_EQ(table.Cell(c.slot, 2), c.typeCell);
  } else {
    EXPECT_EQ(table.Cell(c.slot, 1), c.typeCell);
  }
  EXPECT_EQ(table.HasOwnerField(c.slot), c.ownerField);
  // Holds for unnamed codes too, including the Rielta case with type 0 and class 0x41. A missing
  // name must not be taken for an empty slot.
  EXPECT_TRUE(table.Occupied(c.slot));
}

// Pairs known codes with unknown ones close by. Rielta 0x41 with class 0x11 has a name, but 0x42
// with the same class has none and still shows "66" and "17". A zero type gives an empty type
// cell, while its class still appears. The owner field is expected only for the panic buttons
// (КТС), and slot 31 covers a high row.
INSTANTIATE_TEST_SUITE_P(
    Tables, RadioNames,
    ::testing::Values(TNameCase{TRadioKind::Rielta, 0, 0x41, 0x11, "ПД-РК", "65", "17", false},
                      TNameCase{TRadioKind::Rielta, 3, 0xFF, 0xFF, "Закончить", "255", "255", false},
                      TNameCase{TRadioKind::Rielta, 4, 0x42, 0x11, "", "66", "17", false},
                      TNameCase{TRadioKind::Rielta, 5, 0x30, 0x34, "КТС-РК исп.1", "48", "52", true},
                      TNameCase{TRadioKind::Rielta, 6, 0x00, 0x41, "", "", "65", false},
                      TNameCase{TRadioKind::Astra, 0, 0xEB, 0, "РИМ РТР", "235", "", false},
                      TNameCase{TRadioKind::Astra, 1, 7, 0, "", "7", "", false},
                      TNameCase{TRadioKind::Astra, 2, 21, 0, "КТС(Браслет Астра-3145)", "21", "", true},
                      TNameCase{TRadioKind::Astra, 3, 22, 0, "", "22", "", false},
                      TNameCase{TRadioKind::Astra, 31, 19, 0, "РИМ КТС", "19", "", true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct TPeriodCase {
  // The item is an index into the list of periods. The missed count adds to one basic period
  // instead of multiplying it directly, so 0 still gives a whole period.
  int item, missed;
  std::string_view caption;
};

class ControlPeriod : public ::testing::TestWithParam<TPeriodCase> {};

TEST_P(ControlPeriod, Caption) {
  EXPECT_EQ(ControlPeriodCaption(GetParam().item, GetParam().missed), GetParam().caption);
}

// The expected captions fit a period of 10, 15, 30, 60, 300 or 600 seconds for items 0 to 5,
// multiplied by missed + 1. Item 1 with 4 missed gives 15 * 5 = 75 seconds, "1 мин 15 сек"; item 4
// with 15 missed gives 300 * 16 = 4800 seconds, "1 час 20 мин". Indexes outside the list, -1 and
// 6, give an empty caption.
INSTANTIATE_TEST_SUITE_P(Items, ControlPeriod,
                         ::testing::Values(TPeriodCase{2, 3, "2 мин 0 сек"}, TPeriodCase{4, 15, "1 час 20 мин"},
                                           TPeriodCase{0, 1, "20 сек"}, TPeriodCase{1, 4, "1 мин 15 сек"},
                                           TPeriodCase{3, 0, "1 мин"}, TPeriodCase{5, 5, "1 час 0 мин"},
                                           TPeriodCase{-1, 3, ""}, TPeriodCase{6, 3, ""}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---- sections, zones, marks, owners: shown and written back ----

TEST(RadioTable, ShownAndRebuiltKeepsWhatIsNotShown) {
  // Runs the same bytes through both kinds, since they share the block layout but differ in
  // columns and in how they treat an empty slot. The leading bytes b[0] and c[0] belong to no slot
  // and get distinctive values, so that a rebuild which overwrites them is noticed.
  for (TRadioKind kind : {TRadioKind::Rielta, TRadioKind::Astra}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TRadioBlocks blocks;
    blocks.a[radioA::Type(0)] = kind == TRadioKind::Rielta ? 0x30 : 19;  // a panic button
    blocks.a[radioA::Type(1)] = 2;
    blocks.b[0] = 0xA5;
    blocks.b[radioB::Section(0)] = 0;  // off
    blocks.b[radioB::Zone(0)] = 12;
    // 0xC8 sets bits 7, 6 and 3. Bit 7 is the tamper mark, and bits 6 to 3 fill the four columns
    // after it, so the row reads "A", "H", "H", "A".
    blocks.b[radioB::Flags(0)] = 0x80 | 0x48;
    blocks.b[radioB::Section(1)] = 3;
    blocks.b[radioB::Zone(1)] = 4;
    blocks.b[radioB::Flags(1)] = 0x30;
    blocks.b[radioB::Flags(5)] = 0x80;  // an empty slot with the tamper bit
    blocks.c[0] = 0x5A;
    blocks.c[radioC::Owner(0)] = 42;
    blocks.c[radioC::Owner(1)] = 77;  // not a panic button: kept as it is
    TRadioTable t(kind);
    t.Clear();
    // Block A goes first because the types decide which rows are occupied and which have an owner
    // field; the fills from B and C depend on that.
    t.FillFromA(blocks);
    t.FillFromB(blocks);
    t.FillFromC(blocks);
    EXPECT_EQ(t.Cell(0, t.SectionColumn()), "Выкл.");
    EXPECT_EQ(t.Cell(0, t.ZoneColumn()), "12");
    EXPECT_EQ(t.Cell(0, t.TamperColumn()), "  +");
    EXPECT_EQ(t.Cell(0, t.TamperColumn() + 1), "A");  // bit 6
    EXPECT_EQ(t.Cell(0, t.TamperColumn() + 2), "H");
    EXPECT_EQ(t.Cell(0, t.TamperColumn() + 3), "H");
    EXPECT_EQ(t.Cell(0, t.TamperColumn() + 4), "A");  // bit 3
    EXPECT_EQ(t.Cell(1, t.SectionColumn()), "3");
    EXPECT_EQ(t.Cell(1, t.TamperColumn()), "");
    EXPECT_EQ(t.OwnerText(0), "42");
    EXPECT_FALSE(t.HasOwnerField(1));
    // An empty Astra row keeps its tamper bit as three spaces in the cell, and the rebuild below
    // writes 0x80 back. The Rielta cell is truly empty, so its rebuilt flags become 0. The blanks
    // in the Astra cell therefore carry information and must not be trimmed.
    EXPECT_EQ(t.Cell(5, t.TamperColumn()), kind == TRadioKind::Astra ? "   " : "");
    EXPECT_EQ(t.Cell(5, t.SectionColumn()), "");

    // One valid text is stored, then three are refused: too long, not a number, and a row without
    // an owner field. A refusal leaves the stored text alone, which is why 9 is written out
    // further down.
    ASSERT_TRUE(t.SetOwnerText(0, "9"));
    EXPECT_FALSE(t.SetOwnerText(0, "123"));
    EXPECT_FALSE(t.SetOwnerText(0, "a"));
    EXPECT_FALSE(t.SetOwnerText(1, "5"));
    t.ToggleTamper(1);
    t.ToggleTamper(0);
    // Starts from a copy of the original blocks because the rebuild changes only what the table
    // holds. Owner byte 77 of slot 1 survives this way, although no cell shows it.
    TRadioBlocks out = blocks;
    t.RebuildB(out);
    t.RebuildC(out);
    EXPECT_EQ(out.b[0], 0xA5);
    EXPECT_EQ(out.b[radioB::Section(0)], 0);  // "Выкл." is written as 0
    EXPECT_EQ(out.b[radioB::Zone(0)], 12);
    EXPECT_EQ(out.b[radioB::Flags(0)], 0x48);  // mark gone, other bits kept
    // The toggle adds bit 7 to the original 0x30, giving 0xB0, so the four state bits stay
    // untouched in this direction too.
    EXPECT_EQ(out.b[radioB::Flags(1)], 0xB0);
    EXPECT_EQ(out.b[radioB::Flags(5)], kind == TRadioKind::Astra ? 0x80 : 0x00);
    EXPECT_EQ(out.c[0], 0x5A);
    EXPECT_EQ(out.c[radioC::Owner(0)], 9);
    EXPECT_EQ(out.c[radioC::Owner(1)], 77);
  }
}

// Covers the pick lists of the section and zone cells and the warnings given before a zone is
// chosen. Slot 0 has section 1 and zone 7, slot 1 has section 2 and no zone, and slot 2 has
// neither, so the warnings can be told apart by row.
TEST(RadioTable, ListsAndZoneWarnings) {
  TRadioBlocks blocks;
  for (int s = 0; s < 3; ++s) blocks.a[radioA::Type(s)] = 2;
  blocks.b[radioB::Section(0)] = 1;
  blocks.b[radioB::Zone(0)] = 7;
  blocks.b[radioB::Section(1)] = 2;
  blocks.b[radioB::Zone(1)] = 0;
  TRadioTable t(TRadioKind::Astra);
  t.Clear();
  t.FillFromA(blocks);
  t.FillFromB(blocks);

  EXPECT_FALSE(t.ListFor(5, t.ZoneColumn()));  // empty slot
  EXPECT_FALSE(t.ListFor(0, t.NameColumn()));
  // Four sections plus "Выкл." make five items. The selection is an index, so section 2 is item 1;
  // likewise zone 7 is item 6 in the zone list, whose 32 zones are followed by "Clr.".
  auto sections = t.ListFor(1, t.SectionColumn());
  ASSERT_TRUE(sections);
  EXPECT_EQ(sections->items.size(), 5u);
  EXPECT_EQ(sections->items[4], "Выкл.");
  EXPECT_EQ(sections->selected, 1);
  auto zones = t.ListFor(0, t.ZoneColumn());
  ASSERT_TRUE(zones);
  EXPECT_EQ(zones->items.size(), 33u);
  EXPECT_EQ(zones->items[32], "Clr.");
  EXPECT_EQ(zones->selected, 6);

  struct TCase {
    int slot, item;
    std::vector<std::string_view> warnings;
  };
  // An item stands for zone item + 1. The wired warning concerns the low zones and is dropped when
  // some row has the section of the same number: item 1 is zone 2, and slot 1 has section 2. A
  // zone is taken only if a different row holds it, so choosing a row's present zone again gives
  // no warning.
  const TCase cases[] = {
      {2, 2, {kTextMayBeWired}},                 // zone 3, no row has section 3
      {2, 1, {}},                                // zone 2, row 2 has section 2
      {2, 6, {kTextZoneTaken}},                  // zone 7 is row 1's
      {0, 6, {}},                                // its own zone
      {2, 32, {}},                               // "Clr."
      {2, 3, {kTextMayBeWired}},                 // zone 4
      {2, 4, {}},                                // zone 5: no wired check
  };
  for (const auto& c : cases) EXPECT_EQ(t.ZoneWarnings(c.slot, c.item), c.warnings) << c.item;

  // Slot 2 now holds zone 1. Choosing zone 1 for slot 1 warns only that it is taken, because slot
  // 0 has section 1 and so rules out the wired warning.
  blocks.b[radioB::Zone(2)] = 1;
  t.FillFromB(blocks);
  EXPECT_EQ(t.ZoneWarnings(1, 0), (std::vector<std::string_view>{kTextZoneTaken}));

  // The last item of each list is special: "Clr." empties the zone cell and "Выкл." switches the
  // section off. Both are written as 0 by the rebuild, while item 31 is the highest real zone, 32.
  t.ApplyListItem(0, t.ZoneColumn(), 32);
  EXPECT_EQ(t.Cell(0, t.ZoneColumn()), "");
  t.ApplyListItem(0, t.SectionColumn(), 4);
  EXPECT_EQ(t.Cell(0, t.SectionColumn()), "Выкл.");
  t.ApplyListItem(1, t.ZoneColumn(), 31);
  EXPECT_EQ(t.Cell(1, t.ZoneColumn()), "32");
  TRadioBlocks out = blocks;
  t.RebuildB(out);
  EXPECT_EQ(out.b[radioB::Zone(0)], 0);
  EXPECT_EQ(out.b[radioB::Section(0)], 0);
  EXPECT_EQ(out.b[radioB::Zone(1)], 32);
}

// Checks how a state reply is spread over the table. Only slot 1 has a type, so the trigger count
// of 9 put in for slot 0 must not reach a cell.
TEST(RadioTable, StateColumns) {
  for (TRadioKind kind : {TRadioKind::Rielta, TRadioKind::Astra}) {
    TRadioBlocks blocks;
    blocks.a[radioA::Type(1)] = 5;
    TRadioTable t(kind);
    t.Clear();
    t.FillFromA(blocks);
    std::array<uint8_t, kFrameSlotSize> reply{};
    // Slot data starts at offset 4 of the reply frame, with three bytes for a slot: trigger count,
    // state bits, level. Slot 1 therefore begins at 4 + 3. The level is stored without a sign; the
    // Astra table adds the minus and the unit.
    reply[4 + 3] = 3;
    reply[4 + 4] = 0x50;  // bits 6 and 4
    reply[4 + 5] = 57;
    reply[4 + 0] = 9;  // an empty slot shows nothing
    t.FillState(reply);
    EXPECT_EQ(t.Cell(1, t.TriggerColumn()), "3");
    EXPECT_EQ(t.Cell(1, t.LevelColumn()), kind == TRadioKind::Astra ? "-57 dbm" : "57");
    EXPECT_EQ(t.Cell(1, t.FirstStateColumn()), "A");
    EXPECT_EQ(t.Cell(1, t.FirstStateColumn() + 1), "H");
    EXPECT_EQ(t.Cell(1, t.FirstStateColumn() + 2), "A");
    EXPECT_EQ(t.Cell(1, t.FirstStateColumn() + 3), "H");
    EXPECT_EQ(t.Cell(0, t.TriggerColumn()), "");
  }
}

TEST(RadioProgress, SettlingAndCounters) {
  TSettlingProgress settling;
  settling.Start(256);
  // Counting starts at 1 because the loop body runs only for calls that return false. The call
  // that ends the loop is thus included, here and for the seconds below.
  int ticks = 1;
  while (!settling.OneSecond()) ++ticks;
  EXPECT_EQ(ticks, 8);
  EXPECT_FALSE(settling.Running());

  TStateCycle cycle;
  // The cycle is idle until started. After Start(1000) it falls due at 11000, not at once, and
  // then again ten seconds later at 21000; a call in between must not trigger it.
  EXPECT_FALSE(cycle.Due(50000));
  cycle.Start(1000);
  EXPECT_FALSE(cycle.Due(10999));
  EXPECT_TRUE(cycle.Due(11000));
  EXPECT_FALSE(cycle.Due(20000));
  EXPECT_TRUE(cycle.Due(21000));
  cycle.Stop();
  EXPECT_FALSE(cycle.Due(40000));

  TOperationCounter counter(64);
  counter.Start();
  int seconds = 1;
  while (!counter.OneSecond()) ++seconds;
  // The counter passes its limit before it reports the end: with a limit of 64 the 65th call
  // returns true, and the displayed value stays at 64.
  EXPECT_EQ(seconds, 65);
  EXPECT_EQ(counter.Counter(), 64);
}

// ---- requests of the radio-network operations ----

TEST(RadioRequests, FramesOfTheOperations) {
  // Each case gives the payload and request code that one operation must put on the wire.
  struct TCase {
    const char* what;
    std::function<void(TRadioExtension&)> run;
    std::vector<uint8_t> data;
    uint8_t code;
  };
  // The row number is sent differently: row 5 goes out as 4 for Rielta and as 5 for Astra. In the
  // Rielta network request the new-protocol flag adds 0x10 to the letter, so letter 3 becomes
  // 0x13. The last byte holds the missed count in its high half and the period item in its low
  // half: 2 and 3 give 0x32, 5 and 15 give 0xF5.
  const TCase cases[] = {
      {"remove row 5, Rielta", [](TRadioExtension& r) { r.Remove(TRadioKind::Rielta, 5); }, {4}, 0xF0},
      {"remove row 5, Astra", [](TRadioExtension& r) { r.Remove(TRadioKind::Astra, 5); }, {5}, 0xF0},
      {"remove all", [](TRadioExtension& r) { r.RemoveAll(); }, {0x9A, 0xFF}, 0xF0},
      {"bind detectors", [](TRadioExtension& r) { r.Bind(kBindDetectors); }, {0, 3}, 0xF0},
      {"bind interfaces", [](TRadioExtension& r) { r.Bind(kBindInterfaces); }, {0, 67}, 0xF0},
      {"Rielta network", [](TRadioExtension& r) { r.SetRieltaNetwork(5, 3, true, 2, 3); }, {5, 0x13, 0x32}, 0xEE},
      {"Rielta network, old", [](TRadioExtension& r) { r.SetRieltaNetwork(126, 4, false, 5, 15); },
       {126, 4, 0xF5}, 0xEE},
      {"Astra network", [](TRadioExtension& r) { r.SetAstraNetwork(2, 240); }, {2, 240, 0}, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An Astra rig serves the Rielta requests as well, because the kind passed to the operation
    // decides the bytes. Nothing has been read beforehand, so these operations do not need loaded
    // settings.
    TRadioRig rig(TKind::Astra);
    c.run(rig.radio);
    // Pending is set as soon as the request is sent, without waiting for the device's notice.
    EXPECT_TRUE(rig.radio.Pending());
    auto sent = rig.device.SentRadio(c.code);
    ASSERT_EQ(sent.size(), 1u);
    const auto expected = service::BuildServiceFrame(0xFE, c.code, c.data);
    EXPECT_EQ(sent[0], expected);
    // The service frame adds five bytes around the payload.
    EXPECT_EQ(sent[0].size(), c.data.size() + 5);
  }
}

// The question is built from the table cells of the row, numbered from 1. No value comes back when
// there is nothing to remove, so the caller has no question to ask.
TEST(RadioRequests, RemovalQuestion) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  EXPECT_EQ(rig.radio.RemovalQuestion(1),
            "Извещатель: \"ПД-РК\"; N-канала: \"1\"- Будет Удален! Исполнить?");
  EXPECT_FALSE(rig.radio.RemovalQuestion(4));  // an empty row
  rig.radio.ClearModes();
  EXPECT_FALSE(rig.radio.RemovalQuestion(1));  // neither mode: cells count as empty
}

// ---- settings read and write against the scripted device ----

struct TVersionCase {
  TKind kind;
  uint8_t ethernet, main;
  bool sufficient;
};

class RadioVersions : public ::testing::TestWithParam<TVersionCase> {};

// Both version numbers must reach their own minimum. Main 48 is enough for Rielta and 51 for
// Astra, each with ethernet 77; a high main version, such as 90, does not make up for ethernet 76.
TEST_P(RadioVersions, Thresholds) {
  const auto& c = GetParam();
  TRadioRig rig(c.kind);
  rig.device.radio.SetVersions(c.ethernet, c.main);
  rig.state.ChipType.store(2);
  // ReadAll reports that the exchange ran to its end, not that the settings were loaded. It
  // succeeds even when the versions are too old, so Loaded must be checked separately.
  ASSERT_TRUE(rig.ReadAll());
  const TRadioKind kind = c.kind == TKind::Rielta ? TRadioKind::Rielta : TRadioKind::Astra;
  EXPECT_EQ(rig.radio.Loaded(kind), c.sufficient);
  EXPECT_EQ(rig.lines.Has("Внимание!С этими версиями прошивки прибора"), !c.sufficient);
  EXPECT_EQ(rig.lines.Has(kind == TRadioKind::Rielta ? "функции БРШС \"Риелта\" не доступны!"
                                                     : "функции \"Астра-РР\" не доступны!"),
            !c.sufficient);
  EXPECT_EQ(rig.radio.Status(), c.sufficient ? "Чтение OK." : "Ошибка! См.\"Удаленное обслуживание\".");
  // The version check comes before the block requests, so block A is never asked for when the
  // firmware is too old.
  EXPECT_EQ(rig.device.SentRadio(kRadioReqReadA).size(), c.sufficient ? 1u : 0u);
  EXPECT_EQ(rig.state.ChipType.load(), 2);  // left as it was
  EXPECT_FALSE(rig.state.ServiceAbort.load());
}

INSTANTIATE_TEST_SUITE_P(Gates, RadioVersions,
                         ::testing::Values(TVersionCase{TKind::Rielta, 77, 47, false},
                                           TVersionCase{TKind::Rielta, 77, 48, true},
                                           TVersionCase{TKind::Rielta, 76, 90, false},
                                           TVersionCase{TKind::Astra, 77, 50, false},
                                           TVersionCase{TKind::Astra, 77, 51, true},
                                           TVersionCase{TKind::Astra, 76, 60, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The scripted Rielta device starts with three detectors in slots 0 to 2, and later tests rely on
// this. The read also switches on the mode of the kind that was found.
TEST(RadioSettings, ReadFillsTheTableAndNetworkBytes) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  const TRadioTable& t = rig.radio.Table(TRadioKind::Rielta);
  EXPECT_EQ(t.Cell(0, 4), "ПД-РК");
  EXPECT_EQ(t.Cell(1, 4), "Фотон-12-РК");
  EXPECT_EQ(t.Cell(2, 4), "КТС-РК");  // under its owner field
  EXPECT_EQ(t.OwnerText(2), "7");
  EXPECT_EQ(rig.radio.Blocks().a[radioA::kNetNumber], 5);
  EXPECT_TRUE(rig.lines.Has("Настройки БРШС \"Риелта\" успешно считаны.\""));
  EXPECT_TRUE(rig.lines.Has("N-версии 87J60->80.1; 4620->60.2"));
  EXPECT_TRUE(rig.radio.Mode(TRadioKind::Rielta));
  EXPECT_FALSE(rig.radio.Mode(TRadioKind::Astra));
}

// Silence at each place of the read: the attempt lines, then the closing.
TEST(RadioSettings, TimeOutsOfTheRead) {
  struct TCase {
    TKind kind;
    uint32_t silent;  // requests left unanswered from the start
    bool loaded;
    std::vector<std::string> lines;  // expected among the lines
    std::string status;
  };
  // The version request is tried three times. Three silences use up the attempts and break off the
  // procedure, while after two the third attempt succeeds, leaving only the line about the missing
  // answer.
  const TCase cases[] = {
      {TKind::Rielta, 3, false, {"Нет ответа на запрос N-версии.", "Обрыв связи с прибором",
                                 "Процедура прервана, попробуйте вновь."},
       "Ошибка! См.\"Удаленное обслуживание\"."},
      {TKind::Rielta, 2, true, {"Нет ответа на запрос N-версии."}, "Чтение OK."},
  };
  for (const auto& c : cases) {
    TRadioRig rig(c.kind);
    rig.exchange.ButtonReadClick();
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.exchange.Outstanding(); }));
    // Silence is set only once the image read has finished. Set earlier, it would be spent on the
    // image requests rather than on the version request.
    rig.device.radio.StaySilent(c.silent);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Idle(); }));
    EXPECT_EQ(rig.radio.Loaded(TRadioKind::Rielta), c.loaded);
    for (const auto& l : c.lines) EXPECT_TRUE(rig.lines.Has(l)) << l;
    EXPECT_EQ(rig.radio.Status(), c.status);
  }
}

// Unanswered and wrongly answered block requests, in the read and the write.
TEST(RadioSettings, BlockFailures) {
  struct TCase {
    const char* what;
    TKind kind;
    bool write;
    // Code 0 together with a silent count of 0 means that no fault is injected; the two plain
    // write cases use this.
    uint8_t code;
    uint32_t silent;   // unanswered requests with this code
    bool shortReply;   // the reply comes without its data
    TRadioExtension::TResult result;
    std::vector<std::string> lines;
    std::string status;
  };
  const std::string err = "Ошибка! См.\"Удаленное обслуживание\".";
  // A silent block is asked for three times and then ends in NoAnswer; one silence costs just a
  // line and a retry. A short reply is different: it ends the procedure with BadFormat. The codes
  // are those of reads A, B and C (0xF1, 0xF5, 0xF9) and of writes B and C (0xF6, 0xF2).
  const TCase cases[] = {
      {"Rielta A silent", TKind::Rielta, false, 0xF1, 3, false, TRadioExtension::TResult::NoAnswer,
       {"На запрос настроек БРШС \"Риелта\" нет ответа N-1", "На запрос настроек БРШС \"Риелта\" нет ответа N-3",
        "Попытки соединения прерваны"},
       err},
      {"Astra C silent", TKind::Astra, false, 0xF9, 3, false, TRadioExtension::TResult::NoAnswer,
       {"На запрос настроек \"Астра-РР\" нет ответа N-2", "Попытки соединения прерваны"},
       "\"Ошибка! См.\"Удаленное обслуживание\"."},
      {"Rielta B once silent", TKind::Rielta, false, 0xF5, 1, false, TRadioExtension::TResult::Ok,
       {"На запрос настроек БРШС \"Риелта\" нет ответа N-1", "Настройки БРШС \"Риелта\" успешно считаны.\""},
       "Чтение OK."},
      {"Astra A short", TKind::Astra, false, 0xF1, 0, true, TRadioExtension::TResult::BadFormat,
       {"Ответ:\"Не верный формат чтения \"Астра-РР\"."}, err},
      {"Rielta write B silent", TKind::Rielta, true, 0xF6, 3, false, TRadioExtension::TResult::NoAnswer,
       {"На запись настроек БРШС \"Риелта\" нет ответа N-3", "Попытки соединения прерваны"}, err},
      {"Rielta C short", TKind::Rielta, false, 0xF9, 0, true, TRadioExtension::TResult::BadFormat,
       {"Ответ:\"Не верный формат чтения БРШС \"Риелта\"."}, err},
      {"Astra write C silent", TKind::Astra, true, 0xF2, 3, false, TRadioExtension::TResult::NoAnswer,
       {"На запись настроек \"Астра-РР\" нет ответа N-1", "Попытки соединения прерваны"}, err},
      {"Astra write", TKind::Astra, true, 0, 0, false, TRadioExtension::TResult::Ok,
       {"Настройки \"Астра-РР\" успешно записаны."}, "Запись - OK."},
      {"Rielta write", TKind::Rielta, true, 0, 0, false, TRadioExtension::TResult::Ok,
       {"Настройки БРШС \"Риелта\" успешно записаны.\""}, "Запись - OK."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRadioKind kind = c.kind == TKind::Rielta ? TRadioKind::Rielta : TRadioKind::Astra;
    TRadioRig rig(c.kind);
    if (c.write) {
      // A write case needs loaded settings, otherwise WriteSettings would return NotLoaded before
      // reaching the fault under test.
      ASSERT_TRUE(rig.ReadAll());
    }
    // Drops the lines of the preparing read, so that they cannot satisfy the expectations for the
    // write.
    rig.lines.lines.clear();
    rig.device.radio.StaySilentTo(c.code, c.silent);
    if (c.shortReply) rig.device.radio.ShortReplyFor(c.code);
    const auto result = c.write ? rig.radio.WriteSettings(kind) : rig.radio.ReadSettings(kind);
    EXPECT_EQ(result, c.result);
    for (const auto& l : c.lines) EXPECT_TRUE(rig.lines.Has(l)) << l;
    EXPECT_EQ(rig.radio.Status(), c.status);
    if (!c.write) {
      // One failed block is enough to leave the whole kind unloaded, even when the earlier blocks
      // arrived.
      EXPECT_EQ(rig.radio.Loaded(kind), c.result == TRadioExtension::TResult::Ok);
    }
  }
}

TEST(RadioSettings, WriteNeedsALoadedRead) {
  TRadioRig rig(TKind::Rielta);
  EXPECT_EQ(rig.radio.WriteSettings(TRadioKind::Rielta), TRadioExtension::TResult::NotLoaded);
  EXPECT_TRUE(rig.device.SentRadio(kRadioReqWriteB).empty());
  // A failed read leaves it unloaded too.
  rig.device.radio.SetVersions(70, 70);
  // The read runs through but stops at the version check, so the write is still refused.
  ASSERT_TRUE(rig.ReadAll());
  EXPECT_EQ(rig.radio.WriteSettings(TRadioKind::Rielta), TRadioExtension::TResult::NotLoaded);
}

TEST(RadioSettings, WriteSendsTheEditedBlocks) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  TRadioTable& t = rig.radio.Table(TRadioKind::Rielta);
  // Edits one field in each of three rows: section off for slot 0, zone 32 for slot 1 and a new
  // owner for slot 2. The first two travel in block B and the last in block C, so both writes are
  // needed to carry them.
  t.ApplyListItem(0, t.SectionColumn(), 4);
  t.ApplyListItem(1, t.ZoneColumn(), 31);
  ASSERT_TRUE(t.SetOwnerText(2, "12"));
  // The image write in Rielta mode hands over to the settings write.
  rig.exchange.ButtonWriteClick();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Idle(); }));
  EXPECT_EQ(rig.device.radio.WritesB(), 1u);
  EXPECT_EQ(rig.device.radio.B()[radioB::Section(0)], 0);
  EXPECT_EQ(rig.device.radio.B()[radioB::Zone(1)], 32);
  EXPECT_EQ(rig.device.radio.C()[radioC::Owner(2)], 12);
  EXPECT_EQ(rig.radio.Status(), "Запись - OK.");
  const auto b = rig.device.SentRadio(kRadioReqWriteB);
  ASSERT_EQ(b.size(), 1u);
  // 102 bytes are five of framing plus 97 of data: one leading byte and three for each of 32
  // slots. Block C has one byte for a slot, so 5 + 1 + 32 = 38.
  EXPECT_EQ(b[0].size(), 102u);
  const auto c = rig.device.SentRadio(kRadioReqWriteC);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].size(), 38u);
}

// RequestState only sends the request. The reply is picked up by a later tick, so the caption must
// still be empty right after the call and a caller cannot read the new cells at once.
TEST(RadioSettings, StateReplyFillsOnTheNextTick) {
  TRadioRig rig(TKind::Astra);
  ASSERT_TRUE(rig.ReadAll());
  rig.radio.RequestState(TRadioKind::Astra);
  const auto sent = rig.device.SentRadio(kRadioReqState);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 6u);
  EXPECT_EQ(rig.radio.StateCaption(TRadioKind::Astra), "");
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.StateCaption(TRadioKind::Astra).empty(); }, 5000));
  EXPECT_EQ(rig.radio.StateCaption(TRadioKind::Astra), "OK");
  const TRadioTable& t = rig.radio.Table(TRadioKind::Astra);
  EXPECT_EQ(t.Cell(1, t.LevelColumn()), "-51 dbm");
  EXPECT_EQ(t.Cell(1, t.TriggerColumn()), "1");
}

TEST(RadioSettings, CyclicStateReadingEveryTenSeconds) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  rig.radio.StartStateCycle(TRadioKind::Rielta);
  // A condition that is never true makes RunUntil use up the whole time and return false, which
  // turns it into a plain wait of simulated running.
  ASSERT_TRUE(rig.RunUntil([] { return false; }, 9900) == false);
  EXPECT_TRUE(rig.device.SentRadio(kRadioReqState).empty());
  ASSERT_TRUE(rig.RunUntil([] { return false; }, 20200) == false);
  // 9900 + 20200 ms is 30100 ms since the start, which takes in the requests at 10, 20 and 30
  // seconds.
  EXPECT_EQ(rig.device.SentRadio(kRadioReqState).size(), 3u);
  EXPECT_EQ(rig.radio.StateCaption(TRadioKind::Rielta), "OK");
  rig.radio.StopStateCycle();
  ASSERT_TRUE(rig.RunUntil([] { return false; }, 30000) == false);
  EXPECT_EQ(rig.device.SentRadio(kRadioReqState).size(), 3u);
}

// ---- the pending cycle ----

struct TCycleCase {
  TKind kind;
  // Starts the operation after a complete read; the check runs once the write-back is done.
  std::function<void(TRadioRig&)> operation;
  std::function<void(TRadioRig&)> check;
};

// Follows each operation through the whole cycle and then looks at the result. A new detector
// takes slot 3, the first free one. Removing row 2 empties slot 1 without moving the detector of
// slot 2 into it.
TEST(RadioPending, ChangeNoticeLeadsToReadAndWriteBack) {
  const TCycleCase cases[] = {
      {TKind::Rielta, [](TRadioRig& r) { r.radio.Bind(kBindDetectors); },
       [](TRadioRig& r) {
         const TRadioTable& t = r.radio.Table(TRadioKind::Rielta);
         EXPECT_EQ(t.Cell(3, t.NameColumn()), "Пирон-5-РК");
       }},
      {TKind::Astra, [](TRadioRig& r) { r.radio.Bind(kBindDetectors); },
       [](TRadioRig& r) {
         const TRadioTable& t = r.radio.Table(TRadioKind::Astra);
         EXPECT_EQ(t.Cell(3, t.NameColumn()), "АК");
       }},
      {TKind::Rielta, [](TRadioRig& r) { r.radio.Remove(TRadioKind::Rielta, 2); },
       [](TRadioRig& r) {
         EXPECT_FALSE(r.radio.Table(TRadioKind::Rielta).Occupied(1));
         EXPECT_TRUE(r.radio.Table(TRadioKind::Rielta).Occupied(0));
       }},
      {TKind::Astra, [](TRadioRig& r) { r.radio.Remove(TRadioKind::Astra, 2); },
       [](TRadioRig& r) {
         EXPECT_FALSE(r.radio.Table(TRadioKind::Astra).Occupied(1));
         EXPECT_TRUE(r.radio.Table(TRadioKind::Astra).Occupied(0));
       }},
      {TKind::Astra, [](TRadioRig& r) { r.radio.RemoveAll(); },
       [](TRadioRig& r) { EXPECT_EQ(r.device.radio.BoundCount(), 0); }},
      {TKind::Astra, [](TRadioRig& r) { r.radio.SetAstraNetwork(3, 24); },
       [](TRadioRig& r) { EXPECT_EQ(r.radio.Blocks().a[radioA::kCheckIn], 24); }},
      {TKind::Rielta, [](TRadioRig& r) { r.radio.SetRieltaNetwork(9, 1, false, 4, 2); },
       [](TRadioRig& r) {
         EXPECT_EQ(r.radio.Blocks().a[radioA::kNetNumber], 9);
         EXPECT_EQ(r.radio.Blocks().a[radioA::kCheckIn], 0x24);
       }},
  };
  for (const auto& c : cases) {
    TRadioRig rig(c.kind);
    ASSERT_TRUE(rig.ReadAll());
    // Remembered before the operation, so that a later rise proves a write-back caused by this
    // cycle.
    const auto writesBefore = rig.device.radio.WritesB();
    c.operation(rig);
    EXPECT_TRUE(rig.radio.Pending());
    // Notice, image read, settings read, image write, settings write.
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.Pending() && rig.Idle(); }, 60000));
    // The cleared flag alone does not show that the settings were written back, so this waits for
    // a new block B write as well.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Idle() && rig.device.radio.WritesB() > writesBefore; }, 60000));
    EXPECT_EQ(rig.radio.Status(), "Запись - OK.");
    c.check(rig);
  }
}

// Lets the binding run out because the device keeps its notice to itself. The flag must stay set,
// since no fresh read has taken the change in.
TEST(RadioPending, NoNoticeKeepsThePendingFlag) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  rig.device.radio.HoldNotices(1);
  TBindingRun run(rig.radio, TRadioKind::Rielta);
  run.Start(kBindDetectors);
  int seconds = 0;
  bool closed = false;
  // The limit of 200 only keeps a binding that never ends from hanging the test.
  while (run.Binding() && seconds < 200) {
    ASSERT_TRUE(rig.RunUntil([] { return false; }, 1000) == false);
    closed = run.OneSecond();
    ++seconds;
  }
  // Binding ends on the 101st second, which matches a counter limit of 100 that is reported one
  // call late, as with 64 and 65 above. Running out does not close the window: OneSecond returns
  // true only for a finished cycle here.
  EXPECT_EQ(seconds, 101);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(rig.radio.Pending());
  EXPECT_EQ(rig.device.radio.EndBindingRequests(), 1u);
  EXPECT_EQ(rig.device.SentRadio(kRadioReqReadA).size(), 1u);  // no fresh read
}

// The end-of-binding request goes only to the Rielta extension, whether
// the counter ran out or the operator pressed "Завершить".
TEST(RadioPending, EndOfBindingOnlyForRielta) {
  for (TRadioKind kind : {TRadioKind::Rielta, TRadioKind::Astra}) {
    for (bool byButton : {true, false}) {
      TRadioRig rig(kind == TRadioKind::Rielta ? TKind::Rielta : TKind::Astra);
      rig.device.radio.HoldNotices(1);
      TBindingRun run(rig.radio, kind);
      run.Start(kBindDetectors);
      if (byButton) {
        run.End();
      } else {
        // Calls OneSecond directly without running the rig in between, so the counter runs out at
        // once; 150 calls are more than it needs.
        for (int s = 0; s < 150 && run.Binding(); ++s) run.OneSecond();
      }
      rig.RunUntil([] { return false; }, 200);
      const auto change = rig.device.SentRadio(kRadioReqChange);
      // The end request has the same code as the binding request and differs only in its data, so
      // the complete frame is searched for among all change requests.
      const auto end = service::BuildServiceFrame(0xFE, 0xF0, Bytes({0, 4}));
      const bool sentEnd = std::find(change.begin(), change.end(), end) != change.end();
      EXPECT_EQ(sentEnd, kind == TRadioKind::Rielta) << byButton;
      EXPECT_TRUE(rig.radio.Pending());  // "Завершить" does not clear it
    }
  }
}

// The notice arrives normally here. The loop stops at 100 calls, one fewer than the counter needs
// to run out, so a close can come only from the finished cycle.
TEST(RadioPending, BindingWindowClosesAfterTheCycle) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  TBindingRun run(rig.radio, TRadioKind::Rielta);
  run.Start(kBindDetectors);
  bool closed = false;
  for (int s = 0; s < 100 && !closed; ++s) {
    rig.RunUntil([] { return false; }, 1000);
    closed = run.OneSecond();
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(run.Binding());  // closed by the cycle, not by the counter
  EXPECT_EQ(rig.device.radio.BoundCount(), 4);
  EXPECT_EQ(rig.radio.Table(TRadioKind::Rielta).Cell(3, 4), "Пирон-5-РК");
}

}  // namespace
}  // namespace lorvex::configurator::test

namespace lorvex::configurator::test {
namespace {

// ---- the procedures a command calls ----

TEST(RadioCommands, ReadStateAndOperations) {
  {
    TRadioRig rig(TKind::Rielta);
    TRadioListing listing;
    // RadioRead does the whole read itself, so no ReadAll is needed. The listing holds occupied
    // rows only, hence three entries.
    ASSERT_EQ(RadioRead(rig.service, rig.queue, "1/2/3", listing), kConfigOk);
    EXPECT_TRUE(listing.fitted);
    EXPECT_EQ(listing.kind, TRadioKind::Rielta);
    EXPECT_EQ(listing.network, 5);
    EXPECT_EQ(listing.letter, 2);
    EXPECT_TRUE(listing.newProtocol);
    EXPECT_EQ(listing.controlPeriod, "2 мин 0 сек");
    ASSERT_EQ(listing.devices.size(), 3u);
    EXPECT_EQ(listing.devices[0].name, "ПД-РК");
    EXPECT_EQ(listing.devices[0].section, "1");
    EXPECT_EQ(listing.devices[0].zone, "5");
    EXPECT_EQ(listing.devices[2].owner, "7");

    ASSERT_EQ(RadioState(rig.service, rig.queue, "1/2/3", listing), kConfigOk);
    EXPECT_EQ(listing.devices[1].level, "51");
    // The marks are the four state columns joined into one string, in the same order as in the
    // table.
    EXPECT_EQ(listing.devices[1].marks, "AHHA");
  }
  struct TCase {
    const char* what;
    TKind kind;
    TRadioOperation op;
    int rc;
    std::size_t devices;
  };
  // Left at its defaults, an operation binds detectors, as the fourth device in the bind cases
  // shows.
  TRadioOperation bind;
  TRadioOperation removeRow2;
  removeRow2.op = TRadioOp::Remove;
  removeRow2.row = 2;
  TRadioOperation removeEmpty = removeRow2;
  removeEmpty.row = 9;
  TRadioOperation removeAll;
  removeAll.op = TRadioOp::RemoveAll;
  TRadioOperation astraNet;
  astraNet.op = TRadioOp::Network;
  astraNet.letter = 3;
  astraNet.period = 30;
  TRadioOperation badNet = astraNet;
  badNet.period = 17;
  // Input that cannot be carried out is refused with kConfigBadInput: an empty row, a period of 17
  // and, for Rielta, the removal of all detectors. The last is a rule of the command, since
  // RemoveAll itself sends its request without asking for the kind.
  const TCase cases[] = {
      {"bind Rielta", TKind::Rielta, bind, kConfigOk, 4},
      {"bind Astra", TKind::Astra, bind, kConfigOk, 4},
      {"remove", TKind::Astra, removeRow2, kConfigOk, 2},
      {"remove an empty row", TKind::Rielta, removeEmpty, kConfigBadInput, 3},
      {"remove all, Astra", TKind::Astra, removeAll, kConfigOk, 0},
      {"remove all, Rielta", TKind::Rielta, removeAll, kConfigBadInput, 3},
      {"network", TKind::Astra, astraNet, kConfigOk, 3},
      {"network out of range", TKind::Astra, badNet, kConfigBadInput, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRadioRig rig(c.kind);
    TRadioListing listing;
    EXPECT_EQ(RadioOperate(rig.service, rig.queue, "1/2/3", c.op, listing), c.rc);
    // A refused operation still returns the listing of the three detectors, and the device's own
    // count confirms that nothing was changed.
    EXPECT_EQ(listing.devices.size(), c.devices);
    EXPECT_EQ(rig.device.radio.BoundCount(), static_cast<int>(c.devices));
    if (c.rc == kConfigOk) {
      EXPECT_TRUE(rig.lines.Has("Запись - OK."));
      // A binding that ends through the change notice needs no request to end it.
      EXPECT_EQ(rig.device.radio.EndBindingRequests(), 0u);
    }
  }
  // Without a change notice the binding runs out and ends, Rielta only.
  TRadioRig rig(TKind::Rielta);
  // With the notice held back, RadioOperate waits until the binding counter runs out, sends the
  // end request once and reports kConfigDeviceFailed instead of success.
  rig.device.radio.HoldNotices(1);
  TRadioListing listing;
  EXPECT_EQ(RadioOperate(rig.service, rig.queue, "1/2/3", bind, listing), kConfigDeviceFailed);
  EXPECT_EQ(rig.device.radio.EndBindingRequests(), 1u);
}

}  // namespace
}  // namespace lorvex::configurator::test
