/*
 * Converts the three radio blocks to a table of text cells and back, and holds the rules for
 * editing those cells. Data comes in through the fills: A decides which slots are occupied and
 * which have an owner field, and the B, C and state fills rely on that, so A must come first.
 * Edits change only cell and owner texts; the rebuilds then parse these texts into blocks B and C.
 * Since the texts are the source for a write, a rebuild without the matching fill would write
 * zeros over sections, zones and owners.
 */
#include "configurator/RadioBlocks.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lorvex::configurator {

namespace {

// Keys hold the class in the high byte and the type in the low byte.
constexpr std::pair<uint16_t, std::string_view> kRieltaNames[] = {
    {0x1141, "ПД-РК"},        {0x1151, "ИПР-РК"},       {0x1185, "СТ3-РК"},
    {0x1211, "Пирон-8-РК"},   {0x1281, "СТ3-РК исп.1"}, {0x1311, "Пирон-8Б-РК"},
    {0x1331, "Стекло-3РК"},   {0x1411, "Фотон-12-РК"},  {0x1431, "Грань-РК"},
    {0x1510, "Пирон-5-РК"},   {0x1511, "Фотон-19-РК"},  {0x1521, "МК-РК"},
    {0x1610, "Фотон-Ш2-РК"},  {0x1621, "МК-РК исп.3"},  {0x1625, "МК-РК исп.1"},
    {0x1631, "Звон-РК"},      {0x1710, "Пирон-4-РК"},   {0x1711, "Фотон-12Б-РК"},
    {0x1721, "МК-РК исп.2"},  {0x1810, "Пирон-Ш2-РК"},  {0x1820, "МК-РК исп.4"},
    {0x2113, "БРВ-РК"},       {0x2121, "БКВ-РК"},       {0x2141, "Трубач-РК"},
    {0x3130, "КТС-РК"},       {0x3235, "ПУВ-РК"},       {0x3337, "КВ-РК"},
    {0x3430, "КТС-РК исп.1"}, {0x4115, "Цельсий-РК"},   {0xFFFF, "Закончить"},
};

constexpr std::pair<uint8_t, std::string_view> kAstraNames[] = {
    {1, "СМК"},
    {2, "ИК"},
    {3, "АК"},
    {4, "РПД"},
    {5, "ВБР"},
    {9, "РИМ(поверхность-6131)"},
    {10, "РИМ АК"},
    {11, "РИМ СМК"},
    {12, "РИМ ИК"},
    {13, "РИМ ИКМ"},
    {14, "РИМ РПДУ"},
    {15, "РИМ РПДО"},
    {16, "РИМ ИКА(Астра-8 РК)"},
    {18, "БР"},
    {19, "РИМ КТС"},
    {20, "РИМ КТСУ"},
    {21, "КТС(Браслет Астра-3145)"},
    {25, "РИМ ДП(Астра-3531)"},
    {31, "ИП с 2 ЭП"},
    {32, "ИП"},
    {33, "ИПР"},
    {34, "ИПР с 2 ЭП"},
    {35, "ИПТ с 2 ЭП 4345"},
    {40, "РИМ ИП"},
    {41, "РИМ ИП РК2"},
    {42, "РИМ ИПР"},
    {43, "РИМ ИПР РК2"},
    {47, "РИМ РПДП"},
    {48, "ПУ 8145"},
    {65, "СЗО"},
    {66, "ОПР"},
    {67, "БРР(8245)"},
    {70, "ОПС 2745"},
    {80, "ОПИ"},
    {85, "ИТ(Астра-3745)"},
    {87, "РИМ ИТ(Астра-3731)"},
    {89, "РИМ ДУВ(Астра-361 РК)"},
    {90, "ДУВ 3645"},
    {224, "8745 исп.А(без реле, с АКБ)"},
    {225, "8745 исп.Б(1 реле, без АКБ)"},
    {227, "ПРГ 985"},
    {228, "8845 исп.А(1 реле, с АКБ)"},
    {229, "8845 исп.Б(2 реле, без АКБ)"},
    {230, "8845LC(Lowcost)"},
    {235, "РИМ РТР"},
};

// The order must agree with the column methods below, which give the same positions as numbers.
constexpr std::string_view kRieltaHeadings[TRadioTable::kColumns] = {
    "Nпп.", "Класс", "Тип", "Nкан.", "Имя", "Nразд.", "Nзоны",
    "ВскрСр", "Вскр.", "ОП", "РП", "Асв.", "Uсигн.", "Сраб."};
constexpr std::string_view kAstraHeadings[TRadioTable::kColumns] = {
    "Nпп.", "Тип", "Nкан.", "Имя", "Nразд.", "Nзоны", "ВскрСр",
    "Вскр", "Нп", "Рп", "Асв", "Pсиг(RSSI)", "Сраб.", "Рез."};

// Panic buttons carry an owner number.
constexpr uint8_t kRieltaPanicType = 0x30;
// These are the types whose slots get an owner field in FillFromA.
bool AstraPanicType(uint8_t t) { return t == 19 || t == 20 || t == 21; }

std::string Decimal(unsigned v) { return std::to_string(v); }
std::string DecimalOrEmpty(uint8_t v) { return v == 0 ? std::string() : Decimal(v); }

// The number a cell holds; an empty cell, a blank or anything else counts 0.
unsigned CellNumber(const std::string& text) {
  // Blanks are skipped even between digits, so "1 2" counts as 12. Stopping above 255 keeps the
  // sum from overflowing and lets callers narrow the result to a byte.
  unsigned v = 0;
  bool any = false;
  for (char ch : text) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > 255) return 0;
    any = true;
  }
  return any ? v : 0;
}

}  // namespace

std::string_view RieltaTypeName(uint16_t code) {
  for (const auto& [c, name] : kRieltaNames)
    if (c == code) return name;
  return {};
}

std::string_view AstraTypeName(uint8_t type) {
  for (const auto& [c, name] : kAstraNames)
    if (c == type) return name;
  return {};
}

std::string ControlPeriodCaption(int item, int missed) {
  // The first three bases are seconds and the last three minutes, which is why the units switch at
  // item 3. Item 1 with 4 missed gives 15 * 5 = 75, shown as "1 мин 15 сек"; item 4 with 12 missed
  // gives 5 * 13 = 65, shown as "1 час 5 мин".
  static constexpr int kBase[6] = {10, 15, 30, 1, 5, 10};
  if (item < 0 || item >= 6) return {};
  const int period = kBase[item] * (missed + 1);
  char text[48];
  if (item < 3) {
    if (period < 60)
      std::snprintf(text, sizeof text, "%d сек", period);
    else
      std::snprintf(text, sizeof text, "%d мин %d сек", period / 60, period % 60);
  } else {
    if (period < 60)
      std::snprintf(text, sizeof text, "%d мин", period);
    else
      std::snprintf(text, sizeof text, "%d час %d мин", period / 60, period % 60);
  }
  return text;
}

// Rielta has a class column in front of the type, so each of its columns from here on lies one to
// the right of Astra's.
int TRadioTable::NameColumn() const { return kind_ == TRadioKind::Rielta ? 4 : 3; }
int TRadioTable::ChannelColumn() const { return kind_ == TRadioKind::Rielta ? 3 : 2; }
int TRadioTable::SectionColumn() const { return kind_ == TRadioKind::Rielta ? 5 : 4; }
int TRadioTable::ZoneColumn() const { return kind_ == TRadioKind::Rielta ? 6 : 5; }
int TRadioTable::TamperColumn() const { return kind_ == TRadioKind::Rielta ? 7 : 6; }
int TRadioTable::FirstStateColumn() const { return kind_ == TRadioKind::Rielta ? 8 : 7; }
int TRadioTable::LevelColumn() const { return kind_ == TRadioKind::Rielta ? 12 : 11; }
int TRadioTable::TriggerColumn() const { return kind_ == TRadioKind::Rielta ? 13 : 12; }

std::span<const std::string_view> TRadioTable::Headings(TRadioKind kind) {
  return kind == TRadioKind::Rielta ? std::span<const std::string_view>(kRieltaHeadings)
                                    : std::span<const std::string_view>(kAstraHeadings);
}

const std::string& TRadioTable::OwnerText(int slot) const {
  // Static because a reference is returned; a local string would be gone by the time the caller
  // reads it.
  static const std::string kNone;
  return owner_[slot] ? *owner_[slot] : kNone;
}

bool TRadioTable::SetOwnerText(int slot, std::string_view text) {
  // A slot without an owner field refuses any text, and an empty text is accepted and later
  // written as 0.
  if (!owner_[slot] || text.size() > 2) return false;
  for (char ch : text)
    if (ch < '0' || ch > '9') return false;
  owner_[slot] = std::string(text);
  return true;
}

void TRadioTable::Clear() {
  // Column 0 is skipped here because it gets the row number just below. Clearing matters before a
  // refill: FillFromB and FillState pass over empty slots, so texts of a removed device would
  // otherwise remain in its row.
  for (auto& row : cells_)
    for (int c = 1; c < kColumns; ++c) row[c].clear();
  for (int s = 0; s < kRadioSlots; ++s) cells_[s][0] = Decimal(static_cast<unsigned>(s + 1));
  occupied_.fill(false);
  for (auto& o : owner_) o.reset();
}

void TRadioTable::FillFromA(const TRadioBlocks& blocks) {
  const auto& a = blocks.a;
  for (int s = 0; s < kRadioSlots; ++s) {
    const uint8_t type = a[radioA::Type(s)];
    auto& row = cells_[s];
    bool panic = false;
    if (kind_ == TRadioKind::Rielta) {
      const uint8_t cls = a[radioA::Class(s)];
      // Either byte being nonzero marks a Rielta slot as taken, while Astra goes by the type
      // alone.
      occupied_[s] = type != 0 || cls != 0;
      row[1] = DecimalOrEmpty(cls);
      row[2] = DecimalOrEmpty(type);
      row[3] = DecimalOrEmpty(a[radioA::Channel(s)]);
      // Class 0x11 and type 0x41 give 0x1141, found in the table as "ПД-РК"; an unknown pair
      // leaves the name empty.
      row[4] = std::string(RieltaTypeName(static_cast<uint16_t>(cls << 8 | type)));
      // Only the type byte counts, so 0x3130 and 0x3430 are both panic buttons.
      panic = type == kRieltaPanicType;
    } else {
      occupied_[s] = type != 0;
      row[1] = DecimalOrEmpty(type);
      row[2] = DecimalOrEmpty(a[radioA::Channel(s)]);
      row[3] = std::string(AstraTypeName(type));
      panic = AstraPanicType(type);
    }
    // An engaged but empty text means that the field exists and its number is still to come from
    // FillFromC. Any earlier text is dropped either way.
    if (panic)
      owner_[s] = std::string();
    else
      owner_[s].reset();
  }
}

void TRadioTable::FillFromB(const TRadioBlocks& blocks) {
  const auto& b = blocks.b;
  for (int s = 0; s < kRadioSlots; ++s) {
    auto& row = cells_[s];
    const uint8_t flags = b[radioB::Flags(s)];
    const bool tamper = (flags & radioB::kTamperActivates) != 0;
    // RebuildB tests the cell only for being empty, so three blanks look like nothing on screen
    // and still set the bit again.
    if (!occupied_[s]) {
      // The Astra page keeps bit 7 of an empty slot through a blank mark.
      if (kind_ == TRadioKind::Astra && tamper) row[TamperColumn()] = std::string(kTextKeptMark);
      continue;
    }
    const uint8_t section = b[radioB::Section(s)];
    // Section 0 is shown as a word, but zone 0 below appears as the digit "0".
    row[SectionColumn()] = section == 0 ? std::string(kTextSectionOff) : Decimal(section);
    row[ZoneColumn()] = Decimal(b[radioB::Zone(s)]);
    row[TamperColumn()] = tamper ? std::string(kTextMark) : std::string();
    // Bits 6 to 3 go to the four cells from left to right: flags 0x50 give "A", "H", "A", "H".
    for (int k = 0; k < 4; ++k)
      row[TamperColumn() + 1 + k] = (flags & (0x40 >> k)) ? "A" : "H";
  }
}

void TRadioTable::FillFromC(const TRadioBlocks& blocks) {
  for (int s = 0; s < kRadioSlots; ++s)
    if (owner_[s]) owner_[s] = Decimal(blocks.c[radioC::Owner(s)]);
}

void TRadioTable::FillState(std::span<const uint8_t> reply) {
  for (int s = 0; s < kRadioSlots; ++s) {
    const std::size_t at = 4 + 3 * static_cast<std::size_t>(s);
    // A short reply updates only the slots it covers completely; the last slot needs bytes 97 to
    // 99.
    if (!occupied_[s] || at + 2 >= reply.size()) continue;
    auto& row = cells_[s];
    // These overwrite the letters that FillFromB put in the same cells. RebuildB never reads them,
    // so a live state cannot leak into the stored flags.
    for (int k = 0; k < 4; ++k)
      row[FirstStateColumn() + k] = (reply[at + 1] & (0x40 >> k)) ? "A" : "H";
    if (kind_ == TRadioKind::Rielta) {
      row[LevelColumn()] = Decimal(reply[at + 2]);
    } else {
      char level[24];
      std::snprintf(level, sizeof level, "-%d dbm", reply[at + 2]);
      row[LevelColumn()] = level;
    }
    row[TriggerColumn()] = Decimal(reply[at]);
  }
}

void TRadioTable::RebuildB(TRadioBlocks& blocks) const {
  auto& b = blocks.b;
  for (int s = 0; s < kRadioSlots; ++s) {
    const auto& row = cells_[s];
    const std::string& section = row[SectionColumn()];
    // Only a single digit from 1 to 4 is a section; the "off" text, an empty cell or anything else
    // becomes 0.
    const bool sectionNumber = section.size() == 1 && section[0] >= '1' && section[0] <= '4';
    b[radioB::Section(s)] = sectionNumber ? static_cast<uint8_t>(section[0] - '0') : 0;
    b[radioB::Zone(s)] = static_cast<uint8_t>(CellNumber(row[ZoneColumn()]));
    uint8_t& flags = b[radioB::Flags(s)];
    // Only bit 7 comes from the table. The block must still hold the flags as read, because the
    // remaining bits are carried over from it.
    flags = static_cast<uint8_t>((flags & ~radioB::kTamperActivates) |
                                 (row[TamperColumn()].empty() ? 0 : radioB::kTamperActivates));
  }
}

void TRadioTable::RebuildC(TRadioBlocks& blocks) const {
  // The number is parsed without the two-digit limit of SetOwnerText, so a three-digit byte read
  // from the device, such as 200, survives a write unchanged.
  for (int s = 0; s < kRadioSlots; ++s)
    if (owner_[s]) blocks.c[radioC::Owner(s)] = static_cast<uint8_t>(CellNumber(*owner_[s]));
}

std::optional<TRadioTable::TList> TRadioTable::ListFor(int slot, int column) const {
  if (slot < 0 || slot >= kRadioSlots || !occupied_[slot]) return std::nullopt;
  const std::string& cell = cells_[slot][column];
  TList list;
  if (column == SectionColumn()) {
    list.items = {"1", "2", "3", "4", std::string(kTextSectionOff)};
    const unsigned n = CellNumber(cell);
    // Item indexes start at 0, so section 3 selects index 2; a cell without a valid section
    // selects index 4, the "off" item.
    list.selected = n >= 1 && n <= 4 ? static_cast<int>(n) - 1 : 4;
    return list;
  }
  if (column == ZoneColumn()) {
    for (int z = 1; z <= kRadioSlots; ++z) list.items.push_back(Decimal(static_cast<unsigned>(z)));
    list.items.emplace_back(kTextZoneClear);
    const unsigned n = CellNumber(cell);
    // An empty cell, zone 0 or a zone above 32 preselects the first item, since the list has no
    // entry for it.
    list.selected = n >= 1 && n <= 32 ? static_cast<int>(n) - 1 : 0;
    return list;
  }
  return std::nullopt;
}

std::vector<std::string_view> TRadioTable::ZoneWarnings(int slot, int item) const {
  std::vector<std::string_view> warnings;
  if (item < 0 || item >= kRadioSlots) return warnings;  // "Clr." warns of nothing
  const std::string zone = Decimal(static_cast<unsigned>(item + 1));
  // The comparison is on text and leaves out the slot being edited, so choosing its present zone
  // again gives no warning.
  for (int s = 0; s < kRadioSlots; ++s)
    if (s != slot && cells_[s][ZoneColumn()] == zone) {
      warnings.push_back(kTextZoneTaken);
      break;
    }
  // Zones 1 to 4 are also looked up among the section cells, this time including the edited slot.
  // Item 1 means zone 2, and the second warning appears when no row has section "2".
  if (item + 1 <= 4) {
    bool sectionPresent = false;
    for (int s = 0; s < kRadioSlots; ++s)
      if (cells_[s][SectionColumn()] == zone) sectionPresent = true;
    if (!sectionPresent) warnings.push_back(kTextMayBeWired);
  }
  return warnings;
}

void TRadioTable::ApplyListItem(int slot, int column, int item) {
  if (slot < 0 || slot >= kRadioSlots || !occupied_[slot]) return;
  std::string& cell = cells_[slot][column];
  if (column == SectionColumn()) {
    // An item outside the list leaves the cell as it was, here and in the zone branch.
    if (item >= 0 && item < 4)
      cell = Decimal(static_cast<unsigned>(item + 1));
    else if (item == 4)
      cell = std::string(kTextSectionOff);
  } else if (column == ZoneColumn()) {
    if (item >= 0 && item < kRadioSlots)
      cell = Decimal(static_cast<unsigned>(item + 1));
    else if (item == kRadioSlots)
      cell.clear();
  }
}

void TRadioTable::ToggleTamper(int slot) {
  if (slot < 0 || slot >= kRadioSlots || !occupied_[slot]) return;
  std::string& cell = cells_[slot][TamperColumn()];
  cell = cell.empty() ? std::string(kTextMark) : std::string();
}

uint8_t RemovalSlotIndex(TRadioKind kind, int row) {
  // Row 1 is sent as 0 for Rielta but as 1 for Astra.
  return static_cast<uint8_t>(kind == TRadioKind::Rielta ? row - 1 : row);
}

}  // namespace lorvex::configurator
