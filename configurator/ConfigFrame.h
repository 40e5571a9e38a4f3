// The configurator frame, both directions:
//   0xFE, n - 2, 0x01, 0x7F, sequence, 0x00, code, arguments/data..., CRC
// n is the whole length; the check byte is the 1-Wire CRC-8 over bytes
// 0..n-2, and a received frame is valid when the CRC over all n bytes is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lorvex::configurator {

inline constexpr uint8_t kFrameType = 0xFE;
inline constexpr std::size_t kFrameHeader = 7;  // bytes before the arguments
inline constexpr std::size_t kFrameMax = 100;   // the request record's size

// Request codes; a reply carries the code + 1.
inline constexpr uint8_t kReqIdentify = 0xD0;
inline constexpr uint8_t kReqAfterIdentify = 0xD4;
inline constexpr uint8_t kReqReadChunk = 0xC8;
inline constexpr uint8_t kReqWriteChunk = 0xCA;
inline constexpr uint8_t kReqKeyPoll = 0xCE;
inline constexpr uint8_t kReqClosing = 0xD7;

inline constexpr uint8_t kRepIdentify = 0xD1;
inline constexpr uint8_t kRepReadChunk = 0xC9;
inline constexpr uint8_t kRepWriteChunk = 0xCB;
inline constexpr uint8_t kRepKeyPoll = 0xCF;

// Builds a frame with its check byte: header, the arguments, CRC.
std::vector<uint8_t> BuildConfigFrame(uint8_t sequence, uint8_t code, std::span<const uint8_t> args);

// A whole frame (n = byte 1 + 2 bytes, at least 8) whose CRC over all n
// bytes is 0.
bool ConfigFrameValid(std::span<const uint8_t> frame);

// Offset arguments: three bytes, least significant first.
inline void PutOffset(uint8_t* at, uint32_t offset) {
  at[0] = static_cast<uint8_t>(offset);
  at[1] = static_cast<uint8_t>(offset >> 8);
  at[2] = static_cast<uint8_t>(offset >> 16);
}
inline uint32_t GetOffset(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16;
}

}  // namespace lorvex::configurator
