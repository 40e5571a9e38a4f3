// The radio extension's settings as the configurator holds them: the three
// radio blocks read from the device (bound devices, their sections, zones and
// flags, owner numbers, network parameters), the device names by type code
// for both kinds of extension, and the detector table as data, with the
// rules of its in-place lists. The window only draws TRadioTable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::configurator {

enum class TRadioKind : uint8_t { Rielta = 0, Astra = 1 };

inline constexpr int kRadioSlots = 32;
inline constexpr std::size_t kBuffRadioASize = 100;
inline constexpr std::size_t kBuffRadioBSize = 97;
inline constexpr std::size_t kBuffRadioCSize = 33;

// BuffRadioA: read from the device, never written.
namespace radioA {
constexpr std::size_t Type(int slot) { return 1 + 3 * static_cast<std::size_t>(slot); }
constexpr std::size_t Class(int slot) { return 2 + 3 * static_cast<std::size_t>(slot); }  // Rielta only
constexpr std::size_t Channel(int slot) { return 3 + 3 * static_cast<std::size_t>(slot); }
inline constexpr std::size_t kNetNumber = 97;   // Rielta, 1..126
inline constexpr std::size_t kLetter = 98;      // Rielta: bits 0..3, bit 4 new protocol; Astra: 1..3
inline constexpr std::size_t kCheckIn = 99;     // Rielta: bits 0..3 item, 4..7 missed; Astra: period / 10 s
inline constexpr uint8_t kLetterMask = 0x0F;
inline constexpr uint8_t kNewProtocol = 0x10;
}  // namespace radioA

// BuffRadioB: read and written; byte 0 is written back as read.
namespace radioB {
constexpr std::size_t Section(int slot) { return 1 + 3 * static_cast<std::size_t>(slot); }
constexpr std::size_t Zone(int slot) { return 2 + 3 * static_cast<std::size_t>(slot); }
constexpr std::size_t Flags(int slot) { return 3 + 3 * static_cast<std::size_t>(slot); }
inline constexpr uint8_t kTamperActivates = 0x80;
}  // namespace radioB

// BuffRadioC: owner numbers of panic buttons; byte 0 written back as read.
namespace radioC {
constexpr std::size_t Owner(int slot) { return 1 + static_cast<std::size_t>(slot); }
}  // namespace radioC

struct TRadioBlocks {
  std::array<uint8_t, kBuffRadioASize> a{};
  std::array<uint8_t, kBuffRadioBSize> b{};
  std::array<uint8_t, kBuffRadioCSize> c{};
};

// Names by type code; an unknown code gives "".
std::string_view RieltaTypeName(uint16_t code);  // class byte * 256 + type byte
std::string_view AstraTypeName(uint8_t type);

// The Rielta check-in period list (byte 99 bits 0..3).
inline constexpr std::array<std::string_view, 6> kCheckInItems = {
    " 10 сек.", " 15 сек.", " 30 сек.", " 1 мин.", " 5 мин", " 10 мин."};
// The control period for a check-in item and the missed check-ins allowed:
// base × (missed + 1), "2 мин 0 сек", "1 час 20 мин"; "" without an item.
std::string ControlPeriodCaption(int item, int missed);

// Texts of the detector tables.
inline constexpr std::string_view kTextSectionOff = "Выкл.";
inline constexpr std::string_view kTextZoneClear = "Clr.";
inline constexpr std::string_view kTextMark = "  +";
inline constexpr std::string_view kTextKeptMark = "   ";  // an empty Astra slot that keeps bit 7
inline constexpr std::string_view kTextOwnerCaption = "В/С";
inline constexpr std::string_view kTextOwnerHint = "N-хозоргана";
inline constexpr std::string_view kTextZoneTaken = "Такая зона уже есть!";
inline constexpr std::string_view kTextMayBeWired = "Извещатель может быть проводным!";
inline constexpr std::string_view kTextWarningCaption = "Предупреждение.";

// The detector table of one page: 32 slot rows of 14 columns (row r of the
// window is slot r - 1 here), plus the owner-number fields of panic buttons.
class TRadioTable {
 public:
  static constexpr int kColumns = 14;

  explicit TRadioTable(TRadioKind kind) : kind_(kind) {}

  TRadioKind Kind() const { return kind_; }
  // Column numbers of this kind's page.
  int NameColumn() const;
  int ChannelColumn() const;
  int SectionColumn() const;
  int ZoneColumn() const;
  int TamperColumn() const;
  int FirstStateColumn() const;   // the four "A"/"H" columns start here
  int LevelColumn() const;        // "Uсигн." or "Pсиг(RSSI)"
  int TriggerColumn() const;      // "Сраб."
  static std::span<const std::string_view> Headings(TRadioKind kind);

  const std::string& Cell(int slot, int column) const { return cells_[slot][column]; }
  void SetCell(int slot, int column, std::string text) { cells_[slot][column] = std::move(text); }
  bool Occupied(int slot) const { return occupied_[slot]; }
  // A panic button: the owner field over the name and "В/С" over the tamper mark.
  bool HasOwnerField(int slot) const { return owner_[slot].has_value(); }
  const std::string& OwnerText(int slot) const;
  // Digits only, at most two; false (and unchanged) otherwise.
  bool SetOwnerText(int slot, std::string_view text);

  // All slot cells and owner fields emptied.
  void Clear();
  void FillFromA(const TRadioBlocks& blocks);
  void FillFromB(const TRadioBlocks& blocks);
  void FillFromC(const TRadioBlocks& blocks);
  // A state reply: its bytes 4 + 3·slot .. 6 + 3·slot; empty slots show nothing.
  void FillState(std::span<const uint8_t> reply);
  // Before a write: sections, zones and tamper marks into B (other flag
  // bits kept), owner fields into C (rows without one keep their byte).
  void RebuildB(TRadioBlocks& blocks) const;
  void RebuildC(TRadioBlocks& blocks) const;

  // The in-place list over a section or zone cell: its items and the item
  // the cell preselects; no list for other cells or empty slots.
  struct TList {
    std::vector<std::string> items;
    int selected = 0;
  };
  std::optional<TList> ListFor(int slot, int column) const;
  // Choosing an item of the zone list: the warnings to show first, in order.
  std::vector<std::string_view> ZoneWarnings(int slot, int item) const;
  // Leaving the list with an item: "Clr." empties a zone, "Выкл." for the
  // fifth section item, otherwise the item's number.
  void ApplyListItem(int slot, int column, int item);
  // A left click on the tamper column of an occupied slot.
  void ToggleTamper(int slot);

 private:
  TRadioKind kind_;
  std::array<std::array<std::string, kColumns>, kRadioSlots> cells_{};
  std::array<bool, kRadioSlots> occupied_{};
  std::array<std::optional<std::string>, kRadioSlots> owner_{};
};

// The slot index a removal request carries for the table row 1..32.
uint8_t RemovalSlotIndex(TRadioKind kind, int row);

}  // namespace lorvex::configurator
