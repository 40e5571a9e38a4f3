/*
 * Turns a binary event frame into a SurGard message and its texts. The frame's header and length
 * are checked first, then its code is looked up in a table whose row says what to report, where
 * the data lies and which zones to name. A frame that fails a check or has no row gives an empty
 * result, with no reason attached. The converter class adds range-checked receiver and line
 * numbers that it keeps between calls. The functions at the end pick or build notices about the
 * state of the link.
 */
#include "surgard/SurGardConverter.h"

#include <algorithm>
#include <iterator>

#include "engine/Frames.h"

namespace lorvex {

namespace {

// Offsets in a workstation frame with the full console number.
constexpr std::size_t kOffType = 0;
// Holds the frame size less two: a 13-byte frame carries 11 here.
constexpr std::size_t kOffLength = 1;
// Must equal kFullConsole; the later offsets hold only for that size.
constexpr std::size_t kOffConsoleSize = 2;
constexpr std::size_t kOffN2 = 4;
constexpr std::size_t kOffN3 = 5;
constexpr std::size_t kOffGroup = 6;
constexpr std::size_t kOffCode = 8;
constexpr std::size_t kOffMaskCount = 9;  // also the zone of zone-only codes
constexpr std::size_t kOffMasks = 10;
constexpr std::size_t kOffMaskZone = 11;  // zone of codes that carry masks too

// Covers offsets 0 to 9, so the type, console, group, code and count bytes can be read without
// further checks.
constexpr std::size_t kMinFrame = 10;
constexpr uint8_t kFullConsole = 3;
// Without this bit the count is taken as zero: 0x82 means two masks, while 0x02 means none and the
// frame is refused.
constexpr uint8_t kMaskCountFlag = 0x80;
constexpr uint8_t kMaskCountBits = 0x7F;
constexpr uint8_t kMaxMasks = 4;

// Where a code's data lies after the code byte.
enum class Layout : uint8_t {
  Plain,         // nothing read
  Masks,         // mask count at 9, masks from 10
  Zone,          // zone at 9
  MasksAndZone,  // mask count at 9, first mask at 10, zone at 11, further masks from 12
};

// Which zones the message reports.
enum class Zones : uint8_t {
  None,      // one text without a zone
  MaskBits,  // one text per set mask bit
  ZoneByte,  // one text with the zone byte (0 when the layout has none)
};

// layout says what must be present in the frame, zones what is reported from it; the two are
// independent. Code 25, for instance, requires a zone byte but reports no zone.
struct EventRow {
  uint8_t code;
  char qualifier;
  uint16_t event;
  Layout layout;
  Zones zones;
};

constexpr char E = kSurGardNewEvent;
constexpr char R = kSurGardRestoral;

// Device and server codes the receiver is told about; every other code,
// the server's own link loss and restoration included, is not passed on:
// the receiver learns of a silent device from the missing 602 reports.
constexpr EventRow kEvents[] = {
    {1, E, 130, Layout::Masks, Zones::MaskBits},
    {2, E, 373, Layout::Masks, Zones::MaskBits},
    {4, E, 110, Layout::Masks, Zones::MaskBits},
    {6, E, 345, Layout::Masks, Zones::MaskBits},
    {9, E, 122, Layout::Masks, Zones::MaskBits},
    {16, E, 431, Layout::Plain, Zones::None},
    {17, E, 422, Layout::Plain, Zones::None},
    {18, E, 461, Layout::Plain, Zones::None},
    {19, E, 121, Layout::Zone, Zones::ZoneByte},
    {25, E, 305, Layout::Zone, Zones::None},
    {30, E, 137, Layout::Plain, Zones::None},
    {31, R, 137, Layout::Plain, Zones::None},
    {34, R, 401, Layout::MasksAndZone, Zones::ZoneByte},
    {35, E, 401, Layout::MasksAndZone, Zones::ZoneByte},
    {36, E, 301, Layout::Plain, Zones::None},
    {37, R, 301, Layout::Plain, Zones::None},
    {38, E, 302, Layout::Plain, Zones::None},
    {39, R, 302, Layout::Plain, Zones::None},
    {42, E, 384, Layout::Masks, Zones::MaskBits},
    {46, E, 627, Layout::Plain, Zones::None},
    {47, E, 628, Layout::Plain, Zones::None},
    {48, R, 353, Layout::Plain, Zones::None},
    {49, R, 337, Layout::Plain, Zones::None},
    {210, R, 602, Layout::Plain, Zones::None},  // keep-alive report
    {211, R, 345, Layout::Zone, Zones::ZoneByte},
    {212, R, 373, Layout::Zone, Zones::ZoneByte},
    {213, R, 384, Layout::Zone, Zones::ZoneByte},
    {214, R, 122, Layout::Plain, Zones::ZoneByte},
    {215, R, 370, Layout::Plain, Zones::ZoneByte},
    {216, E, 456, Layout::Plain, Zones::ZoneByte},
};

// Returns null for a code without a row. Each code has one row, so the order of the table does not
// matter.
const EventRow* FindEvent(uint8_t code) {
  const auto it = std::find_if(std::begin(kEvents), std::end(kEvents),
                               [code](const EventRow& row) { return row.code == code; });
  return it == std::end(kEvents) ? nullptr : &*it;
}

// Frames of both layouts must have at least one mask bit set, even where only the zone byte is
// reported.
bool HasMasks(Layout layout) { return layout == Layout::Masks || layout == Layout::MasksAndZone; }

// Zones of the set mask bits: last mask byte first, each from bit 0 up.
TSurGardMessageZones MaskZones(const uint8_t* frame, uint8_t count, bool zoneAfterFirstMask) {
  TSurGardMessageZones zones;
  for (int mask = count - 1; mask >= 0; --mask) {
    // The zone byte at 11 pushes the further masks up by one: mask 0 stays at 10 and mask 1 moves
    // from 11 to 12. The caller has already checked that these offsets lie inside the frame.
    const std::size_t offset = kOffMasks + mask + (zoneAfterFirstMask && mask > 0 ? 1 : 0);
    for (int bit = 0; bit < 8; ++bit) {
      // Zones count from 1, eight to a mask. With masks 0x01 and 0x05 the second gives 9 and 11,
      // then the first gives 1, so the result is 9, 11, 1.
      if (frame[offset] & (1u << bit)) zones.push_back(mask * 8 + bit + 1);
    }
  }
  return zones;
}

}  // namespace

// The frame must have size readable bytes. The receiver and line numbers go into the message as
// given; their ranges are checked in the converter's setters, not here.
std::optional<TSurGardMessage> SurGardMessageOfFrame(const uint8_t* frame, std::size_t size,
                                                     uint8_t receiver, uint8_t line,
                                                     bool accountIncludesGroup) {
  if (frame == nullptr || size < kMinFrame) return std::nullopt;
  // The size must match the length byte exactly, so both a cut-off frame and one with extra bytes
  // are refused.
  if (frame[kOffType] != kTypeEvent || size != static_cast<std::size_t>(frame[kOffLength]) + 2 ||
      frame[kOffConsoleSize] != kFullConsole) {
    return std::nullopt;
  }
  const EventRow* row = FindEvent(frame[kOffCode]);
  if (row == nullptr) return std::nullopt;

  const bool masks = HasMasks(row->layout);
  const bool zoneField = row->layout == Layout::Zone || row->layout == Layout::MasksAndZone;
  // In a Plain or Zone frame this byte is not a count; the value is used only when the layout has
  // masks.
  const uint8_t countByte = frame[kOffMaskCount];
  const uint8_t count = (countByte & kMaskCountFlag) ? countByte & kMaskCountBits : 0;
  // Whatever the code reads must lie before the check byte.
  if (masks) {
    // This is the offset just past the data, and size must exceed it to leave room for the check
    // byte. Two masks give 12, so at least 13 bytes are needed; with a zone byte it is 13 and 14.
    const std::size_t used = kOffMasks + count + (row->layout == Layout::MasksAndZone ? 1 : 0);
    if (count < 1 || count > kMaxMasks || size <= used) return std::nullopt;
  } else if (zoneField && size <= kOffMaskCount + 1) {
    return std::nullopt;
  }

  TSurGardMessageZones maskZones;
  if (masks) {
    maskZones = MaskZones(frame, count, row->layout == Layout::MasksAndZone);
    // All masks zero means there is no zone to report.
    if (maskZones.empty()) return std::nullopt;
  }
  // Stays 0 for Plain rows that report a zone byte, such as code 214.
  int zoneByte = 0;
  if (row->layout == Layout::Zone) zoneByte = frame[kOffMaskCount];
  if (row->layout == Layout::MasksAndZone) zoneByte = frame[kOffMaskZone];

  TSurGardMessage message;
  message.Receiver = receiver;
  message.Line = line;
  message.Group = frame[kOffGroup];
  // Two bytes of 12 and 34 give account 1234. Even with both at 255 and group 9 added the sum is
  // 34755, which fits the 16-bit field.
  int account = frame[kOffN2] * 100 + frame[kOffN3];
  // Group 5 turns account 234 into 5234. A group above 9 would need a fifth digit, so it is left
  // out of the account but stays in message.Group.
  if (accountIncludesGroup && message.Group <= 9) account += message.Group * 1000;
  message.Account = static_cast<uint16_t>(account);
  message.Qualifier = row->qualifier;
  message.Event = row->event;
  switch (row->zones) {
    case Zones::None:
      message.Zones = {kSurGardNoZone};
      break;
    case Zones::MaskBits:
      message.Zones = std::move(maskZones);
      break;
    case Zones::ZoneByte:
      message.Zones = {zoneByte};
      break;
  }
  return message;
}

std::vector<std::string> ConvertFrame(const uint8_t* frame, std::size_t size, uint8_t receiver,
                                      uint8_t line) {
  // Does not pass accountIncludesGroup, so its declared default applies; use the converter class
  // to choose it.
  const std::optional<TSurGardMessage> message = SurGardMessageOfFrame(frame, size, receiver, line);
  return message ? message->Texts() : std::vector<std::string>{};
}

TSurGardConverter::TSurGardConverter(uint8_t receiver, uint8_t line) {
  // Uses the setters so that their range checks hold here too. Their results are dropped, so a
  // refused number goes unnoticed by the caller.
  SetReceiver(receiver);
  SetLine(line);
}

bool TSurGardConverter::SetReceiver(uint8_t receiver) {
  // The type is unsigned, so only the upper bound needs a test. A refused number leaves the old
  // one in place.
  if (receiver > 99) return false;
  receiver_ = receiver;
  return true;
}

bool TSurGardConverter::SetLine(uint8_t line) {
  if (line > 9) return false;
  line_ = line;
  return true;
}

std::optional<TSurGardMessage> TSurGardConverter::Message(const uint8_t* frame,
                                                          std::size_t size) const {
  return SurGardMessageOfFrame(frame, size, receiver_, line_, accountIncludesGroup_);
}

std::vector<std::string> TSurGardConverter::Convert(const uint8_t* frame, std::size_t size) const {
  const std::optional<TSurGardMessage> message = Message(frame, size);
  // An empty vector means there is nothing to send, whether the frame was malformed or its code is
  // not reported.
  return message ? message->Texts() : std::vector<std::string>{};
}

std::string_view SurGardLostNotice(bool serial) {
  return serial ? kSurGardLostSerial : kSurGardLostTcp;
}

std::string_view SurGardRestoredNotice(bool serial) {
  return serial ? kSurGardRestoredSerial : kSurGardRestoredTcp;
}

std::string SurGardTcpStartLine(bool connected, std::string_view host, int port) {
  // The host and port follow the prefix directly, so host "receiver" and port 1025 end the line
  // with "receiver:1025".
  std::string line(connected ? kSurGardTcpConnected : kSurGardTcpFailed);
  line += host;
  line += ':';
  line += std::to_string(port);
  return line;
}

std::string SurGardSerialStartLine(bool connected, std::string_view portName) {
  std::string line(connected ? kSurGardSerialConnected : kSurGardSerialFailed);
  // No separator is added, so the prefix constants must carry one themselves if it is wanted.
  line += portName;
  return line;
}

}  // namespace lorvex
