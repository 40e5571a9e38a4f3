// One cell of the registered-device table. The record is a plain byte array
// with named offsets: the same 3166 bytes are a record of the .ndx file, so
// nothing here may depend on the compiler's layout. Multi-byte numbers are
// little-endian unless a field says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace lorvex {

// Part of the record layout: another value here or in kQueueSlots resizes both slot areas, and the
// static_asserts below stop the build until the offsets are moved too.
inline constexpr std::size_t kFrameSlotSize = 128;  // one telegram / queue slot
inline constexpr std::size_t kQueueSlots = 8;        // workstation queue and repeat buffer
inline constexpr std::size_t kInterfaceCount = 3;    // interface 1, 2, 3 (GSM)

// Field offsets and widths of TClientRec.
namespace rec {
inline constexpr std::size_t kBusy = 0;
inline constexpr std::size_t kInUse = 1;
inline constexpr std::size_t kSilence = 2;
inline constexpr std::size_t kLinkState = 3;
inline constexpr std::size_t kPeerAddress = 4;  // length byte + up to 16 chars
inline constexpr std::size_t kPeerAddressMax = 16;
inline constexpr std::size_t kPeerPort = 21;
inline constexpr std::size_t kConsole = 23;  // N1, N2, N3
inline constexpr std::size_t kDeviceKey = 26;
inline constexpr std::size_t kDeviceKeySize = 10;
inline constexpr std::size_t kTxCounter = 36;
inline constexpr std::size_t kRxCounter = 40;  // C_iResiv
inline constexpr std::size_t kUnique = 44;
inline constexpr std::size_t kUniqueReported = 46;
inline constexpr std::size_t kStrangerCount = 53;
inline constexpr std::size_t kWsPacketNumber = 54;
inline constexpr std::size_t kRecentStrangers = 1073;
inline constexpr std::size_t kWsQueue = 1075;
inline constexpr std::size_t kWsQueueRead = 2099;
inline constexpr std::size_t kWsQueueWrite = 2100;
inline constexpr std::size_t kWsQueueFull = 2101;
inline constexpr std::size_t kLastKeepAliveSeq = 2102;
inline constexpr std::size_t kInterface = 2104;
inline constexpr std::size_t kLastForwardedSeq = 2105;
inline constexpr std::size_t kDisabled = 2106;
inline constexpr std::size_t kSecondDeviceSeen = 2107;
inline constexpr std::size_t kServiceNotice = 2109;
inline constexpr std::size_t kRepeatBuffer = 2110;
inline constexpr std::size_t kRepeatsLeft = 3134;
inline constexpr std::size_t kRepeatTicks = 3142;
inline constexpr std::size_t kRepeatPending = 3150;
inline constexpr std::size_t kDopRequestOpen = 3151;
inline constexpr std::size_t kDopPacketNumber = 3152;
// From here four fields of kInterfaceCount bytes each lie back to back, 3153..3164;
// clearPerInterfaceFields wipes them as one block, so nothing may be put between them.
inline constexpr std::size_t kRegsPerInterface = 3153;
inline constexpr std::size_t kContactsPerInterface = 3156;
inline constexpr std::size_t kEchoesPerInterface = 3159;
inline constexpr std::size_t kEchoFlagsPerInterface = 3162;
inline constexpr std::size_t kSubstitutionPermitted = 3165;
inline constexpr std::size_t kSize = 3166;
}  // namespace rec

// A console number as the operator reads it: "N1/N2/N3".
inline std::string ConsoleText(uint8_t n1, uint8_t n2, uint8_t n3) {
  // to_string widens each byte to int, so 7 gives the digit and not the character with code 7.
  return std::to_string(n1) + "/" + std::to_string(n2) + "/" + std::to_string(n3);
}
inline std::string ConsoleText(const uint8_t* n) { return ConsoleText(n[0], n[1], n[2]); }

// Link states of a cell.
enum class LinkState : uint8_t {
  // The numbers are stored in the record and so in the file; renumbering would change the meaning
  // of saved tables. A cleared record starts in state 0.
  Normal = 0,
  LossFound = 1,      // alarm due to the workstation
  AlarmReported = 2,  // also the state of a newly registered device
  RestoreDue = 3,     // telegram received after state 2
};

// bytes_ is the only data member and there are no virtual functions, so an object is its bytes and
// nothing more. The accessors neither lock nor check ranges: the caller keeps offset plus width
// within kSize.
class TClientRec {
 public:
  static constexpr std::size_t kSize = rec::kSize;
  using Bytes = std::array<uint8_t, kSize>;

  // All zero means not in use, link state Normal, an empty peer address and interface index 0.
  TClientRec() { bytes_.fill(0); }

  Bytes& raw() { return bytes_; }
  const Bytes& raw() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

  uint8_t u8(std::size_t off) const { return bytes_[off]; }
  void setU8(std::size_t off, uint8_t v) { bytes_[off] = v; }
  // Low byte first whatever the host's byte order: 0x2C at off and 0x01 at off + 1 give 0x012C,
  // which is 300.
  uint16_t u16(std::size_t off) const {
    return static_cast<uint16_t>(bytes_[off] | (bytes_[off + 1] << 8));
  }
  void setU16(std::size_t off, uint16_t v) {
    bytes_[off] = static_cast<uint8_t>(v);
    bytes_[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t u32(std::size_t off) const {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(bytes_[off]) | (static_cast<uint32_t>(bytes_[off + 1]) << 8) |
           (static_cast<uint32_t>(bytes_[off + 2]) << 16) |
           (static_cast<uint32_t>(bytes_[off + 3]) << 24);
  }
  void setU32(std::size_t off, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes_[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // A view into the record, not a copy: writes change the cell, and it is valid only as long as
  // the record stays where it is.
  std::span<uint8_t> span(std::size_t off, std::size_t n) { return {bytes_.data() + off, n}; }
  std::span<const uint8_t> span(std::size_t off, std::size_t n) const {
    return {bytes_.data() + off, n};
  }

  // --- named fields ---
  bool busy() const { return bytes_[rec::kBusy] != 0; }
  void setBusy(bool v) { bytes_[rec::kBusy] = v ? 1 : 0; }
  // Only exactly 1 counts, unlike busy and disabled, where any non-zero byte does; a raw record
  // with another value here reads as not in use.
  bool inUse() const { return bytes_[rec::kInUse] == 1; }
  void setInUse(bool v) { bytes_[rec::kInUse] = v ? 1 : 0; }
  uint8_t silence() const { return bytes_[rec::kSilence]; }
  void setSilence(uint8_t v) { bytes_[rec::kSilence] = v; }
  LinkState linkState() const { return static_cast<LinkState>(bytes_[rec::kLinkState]); }
  void setLinkState(LinkState s) { bytes_[rec::kLinkState] = static_cast<uint8_t>(s); }

  std::string peerAddress() const {
    std::size_t n = bytes_[rec::kPeerAddress];
    // The length byte may come from raw bytes; the limit keeps a value such as 200 from pulling
    // the port and the fields after it into the text.
    if (n > rec::kPeerAddressMax) n = rec::kPeerAddressMax;
    return std::string(reinterpret_cast<const char*>(&bytes_[rec::kPeerAddress + 1]), n);
  }
  void setPeerAddress(std::string_view a) {
    std::size_t n = a.size() < rec::kPeerAddressMax ? a.size() : rec::kPeerAddressMax;
    // Clearing length and text first leaves no tail of a longer earlier address in the record. It
    // also means that the argument must not view this record's own address field.
    std::memset(&bytes_[rec::kPeerAddress], 0, rec::kPeerAddressMax + 1);
    bytes_[rec::kPeerAddress] = static_cast<uint8_t>(n);
    std::memcpy(&bytes_[rec::kPeerAddress + 1], a.data(), n);
  }
  uint16_t peerPort() const { return u16(rec::kPeerPort); }
  void setPeerPort(uint16_t p) { setU16(rec::kPeerPort, p); }

  uint8_t n1() const { return bytes_[rec::kConsole]; }
  uint8_t n2() const { return bytes_[rec::kConsole + 1]; }
  uint8_t n3() const { return bytes_[rec::kConsole + 2]; }
  void setConsole(uint8_t a, uint8_t b, uint8_t c) {
    bytes_[rec::kConsole] = a;
    bytes_[rec::kConsole + 1] = b;
    bytes_[rec::kConsole + 2] = c;
  }

  std::span<uint8_t> deviceKey() { return span(rec::kDeviceKey, rec::kDeviceKeySize); }
  std::span<const uint8_t> deviceKey() const { return span(rec::kDeviceKey, rec::kDeviceKeySize); }
  uint32_t txCounter() const { return u32(rec::kTxCounter); }
  void setTxCounter(uint32_t v) { setU32(rec::kTxCounter, v); }
  uint32_t rxCounter() const { return u32(rec::kRxCounter); }  // C_iResiv
  void setRxCounter(uint32_t v) { setU32(rec::kRxCounter, v); }

  // Counted from 0, so interface 1 is stored as 0; TEngine::SendToDevice refuses values from
  // kInterfaceCount up.
  uint8_t interfaceIndex() const { return bytes_[rec::kInterface]; }
  void setInterfaceIndex(uint8_t v) { bytes_[rec::kInterface] = v; }
  bool disabled() const { return bytes_[rec::kDisabled] != 0; }
  void setDisabled(bool v) { bytes_[rec::kDisabled] = v ? 1 : 0; }

  // Slot i of the workstation queue / the repeat buffer.
  uint8_t* wsQueueSlot(std::size_t i) { return &bytes_[rec::kWsQueue + i * kFrameSlotSize]; }
  // i must be below kQueueSlots. Slot 7 starts at 1075 + 7 * 128 = 1971 and ends at 2098, right
  // before kWsQueueRead.
  const uint8_t* wsQueueSlot(std::size_t i) const {
    return &bytes_[rec::kWsQueue + i * kFrameSlotSize];
  }
  uint8_t* repeatSlot(std::size_t i) { return &bytes_[rec::kRepeatBuffer + i * kFrameSlotSize]; }
  const uint8_t* repeatSlot(std::size_t i) const {
    return &bytes_[rec::kRepeatBuffer + i * kFrameSlotSize];
  }

  // The four per-interface fields, cleared when the table is loaded.
  void clearPerInterfaceFields() {
    // Covers 12 bytes, 3153..3164; kSubstitutionPermitted at 3165 keeps its value.
    std::memset(&bytes_[rec::kRegsPerInterface], 0, 4 * kInterfaceCount);
  }

 private:
  Bytes bytes_;
};

// Fails the build if padding or a further member makes the object larger than the file record.
static_assert(sizeof(TClientRec) == rec::kSize, "TClientRec must be exactly its bytes");
// These tie the hand-written offsets together: 1075 + 1024 = 2099, 2110 + 1024 = 3134 and 3153 +
// 12 = 3165.
static_assert(rec::kWsQueue + kQueueSlots * kFrameSlotSize == rec::kWsQueueRead);
static_assert(rec::kRepeatBuffer + kQueueSlots * kFrameSlotSize == rec::kRepeatsLeft);
static_assert(rec::kRegsPerInterface + 4 * kInterfaceCount == rec::kSubstitutionPermitted);

}  // namespace lorvex
