// The configuration image: the device's 256-byte operating configuration
// (loops, outputs, sounder, codes, keys, periods, option flags) held in a
// 2048-byte buffer, the size of the largest image a configuration file can
// carry. Named offsets and accessors; no other code touches byte positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lorvex::configurator {

inline constexpr std::size_t kBuffConfigSize = 2048;
inline constexpr std::size_t kImageSize = 256;       // what a type-250 device keeps
inline constexpr std::size_t kChunkSize = 48;        // one read or write chunk
inline constexpr std::size_t kWriteSpan = 6 * kChunkSize;  // a write covers 0..287

// Device types announced by the identification reply.
inline constexpr uint8_t kTypeVeltonNet = 250;
inline constexpr uint8_t kTypeDriltGsm = 251;
inline constexpr uint8_t kTypeDriltF2AT = 252;

inline constexpr int kLoopCount = 4;
inline constexpr int kCodeCount = 20;
inline constexpr int kKeyCount = 16;

namespace off {
inline constexpr std::size_t kCodes = 0;          // 20 records of 5 bytes
inline constexpr std::size_t kCodeRecordSize = 5;
inline constexpr std::size_t kLoopType = 100;     // 4 bytes, ШС1..ШС4
inline constexpr std::size_t kLoopTimeExit = 104; // heading "Выход"
inline constexpr std::size_t kLoopTimeEntry = 108;  // heading "Вход"
inline constexpr std::size_t kRele1Map = 112;
inline constexpr std::size_t kRele2Map = 113;
inline constexpr std::size_t kSoundMap = 114;
inline constexpr std::size_t kRele1Time = 115;
inline constexpr std::size_t kRele2Time = 116;
inline constexpr std::size_t kSoundTime = 117;
inline constexpr std::size_t kRele1Mode = 118;    // bits 0..3 mode, bit 7 guard schedule
inline constexpr std::size_t kRele2Mode = 119;
inline constexpr std::size_t kPeriodEthern = 121;
inline constexpr std::size_t kPeriodGsm = 123;
inline constexpr std::size_t kFlagsA = 124;
inline constexpr std::size_t kFlagsB = 125;
inline constexpr std::size_t kZeroedBeforeWrite = 127;  // 4 bytes
inline constexpr std::size_t kKeyCodes = 156;     // 16 keys of 4 bytes
inline constexpr std::size_t kKeyPermissions = 235;  // 16 bytes
}  // namespace off

// Option flags A (byte 124).
namespace flagA {
inline constexpr uint8_t kBacklightAlways = 0x01;
inline constexpr uint8_t kBacklightKeys = 0x02;
inline constexpr uint8_t kBacklightEvents = 0x04;
inline constexpr uint8_t kRielta = 0x08;
inline constexpr uint8_t kRieltaAddress = 0x70;  // address bits 1..3
inline constexpr uint8_t kAstra = 0x80;
}  // namespace flagA

// Option flags B (byte 125).
namespace flagB {
inline constexpr uint8_t kOpenCase = 0x01;
inline constexpr uint8_t kLinkFault = 0x02;
inline constexpr uint8_t kAutoRearm = 0x04;
inline constexpr uint8_t kDs1990 = 0x08;
inline constexpr uint8_t kRemoteLedInverse = 0x10;
inline constexpr uint8_t kFob = 0x20;
inline constexpr uint8_t kSurGardSections = 0x40;
inline constexpr uint8_t kNoEventAfterAlarm = 0x80;
}  // namespace flagB

// Loop types and output modes by index.
inline constexpr uint8_t kLoopAlarm = 1;     // "Тревожный"
inline constexpr uint8_t kLoopUnused = 4;    // "Неиспольз."
inline constexpr uint8_t kLoopTypeMax = 6;   // ШС1..ШС3
inline constexpr uint8_t kLoop4TypeMax = 7;  // ШС4 also has "Управление"
inline constexpr uint8_t kOutputModeMax = 4;
inline constexpr uint8_t kTimeAlways = 255;

class TBuffConfig {
 public:
  TBuffConfig() { bytes_.fill(0); }

  uint8_t At(std::size_t offset) const { return bytes_[offset]; }
  void Set(std::size_t offset, uint8_t v) { bytes_[offset] = v; }
  void SetBit(std::size_t offset, uint8_t mask, bool on) {
    bytes_[offset] = static_cast<uint8_t>(on ? bytes_[offset] | mask : bytes_[offset] & ~mask);
  }
  bool Bit(std::size_t offset, uint8_t mask) const { return (bytes_[offset] & mask) != 0; }

  std::span<uint8_t, kBuffConfigSize> Bytes() { return bytes_; }
  std::span<const uint8_t, kBuffConfigSize> Bytes() const { return bytes_; }
  std::span<const uint8_t> Image() const { return std::span<const uint8_t>(bytes_).first(kImageSize); }
  void Clear(std::size_t count = kBuffConfigSize) { std::fill_n(bytes_.begin(), count, 0); }

  // Loops 0..3 (ШС1..ШС4).
  uint8_t LoopType(int loop) const { return bytes_[off::kLoopType + loop]; }
  void SetLoopType(int loop, uint8_t type) { bytes_[off::kLoopType + loop] = type; }
  // After a loop's type changed: an alarm or unused loop has no times and
  // drives no output or sounder.
  void ChSTrevVkl(int loop);

  // Output 1 or 2 (index 0, 1).
  uint8_t OutputMode(int output) const;
  void SetOutputMode(int output, uint8_t mode);

  // Rielta and Astra extensions exclude each other; so do DS1990 keys and fobs.
  void SetRielta(bool on);
  void SetAstra(bool on);
  void SetDs1990(bool on);
  void SetFob(bool on);

  // Codes: record 0 is the installer's, 1..19 users'. The digits as typed
  // ("1234"); fewer than three digits store zero bytes.
  std::string CodeText(int record, int field) const;  // field 0: the code, 1: "К.Прин."
  void SetCodeText(int record, int field, const std::string& digits);
  uint8_t CodePermissions(int record) const { return bytes_[off::kCodes + record * off::kCodeRecordSize + 4]; }
  void SetCodePermissions(int record, uint8_t v) { bytes_[off::kCodes + record * off::kCodeRecordSize + 4] = v; }

  // Keys 1..16 as 8 hex digits, byte 3 first; "" for an absent key.
  std::string KeyText(int key) const;
  // From the first 8 hex digits (missing ones count 0); false for a non-hex
  // character, which leaves the key as it was.
  bool SetKeyText(int key, const std::string& hex);
  uint8_t KeyPermissions(int key) const { return bytes_[off::kKeyPermissions + key - 1]; }
  void SetKeyPermissions(int key, uint8_t v) { bytes_[off::kKeyPermissions + key - 1] = v; }

  // What showing the image does to values no list has: a loop type beyond
  // its list becomes 0, an output mode beyond the list clears its byte.
  void NormalizeForShow();

  // Before every write.
  void ZeroBeforeWrite();

 private:
  std::array<uint8_t, kBuffConfigSize> bytes_{};
};

// Text of the identification and the version: major = v / 10 + 1, minor = v % 10.
std::string VersionText(uint8_t versionByte);

}  // namespace lorvex::configurator
