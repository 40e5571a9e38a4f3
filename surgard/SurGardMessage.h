// One SurGard receiver computer-output message in Contact ID format, and the
// fixed-width text the receiver expects for each of its zones:
//   5 RR L ' ' 18 AAAA Q EEE GG ZZZ 0x14
// e.g. "5991 181234E13001005" + 0x14.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorvex {

// One text is sent per entry; kSurGardNoZone writes the zone as blanks.
using TSurGardMessageZones = std::vector<int>;

inline constexpr int kSurGardNoZone = -1;
inline constexpr uint8_t kSurGardKind = 5;
inline constexpr uint8_t kSurGardContactId = 18;
inline constexpr char kSurGardNewEvent = 'E';
inline constexpr char kSurGardRestoral = 'R';
inline constexpr char kSurGardTerminator = 0x14;
// Every text has this length, terminator included.
inline constexpr std::size_t kSurGardTextSize = 21;

struct TSurGardMessage {
  uint8_t Kind = kSurGardKind;
  uint8_t Receiver = 99;
  uint8_t Line = 1;
  uint8_t Format = kSurGardContactId;
  uint16_t Account = 0;
  char Qualifier = kSurGardNewEvent;
  uint16_t Event = 0;
  uint8_t Group = 0;
  TSurGardMessageZones Zones;

  // The text for one zone (or user number), terminator included.
  std::string Text(int zone) const;
  // One text per entry of Zones, in order.
  std::vector<std::string> Texts() const;
};

// A decimal number in a field of `width` characters: leading zeros when
// short, only the first digits when too long, blanks when negative. The
// receiver parses by position, so the width never changes.
std::string SurGardField(long value, std::size_t width);

}  // namespace lorvex
