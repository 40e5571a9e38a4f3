/*
 * Computes, checks and writes the byte that closes a frame, using a table built at compile time.
 * FrameValid and SetFrameCrc run the plain Crc8 over the same L + 1 bytes, so a frame stamped by
 * one passes the other.
 */
#include "engine/Crc8.h"

#include <array>

namespace lorvex {
namespace {

constexpr uint8_t kReflectedPoly = 0x8C;  // 0x31 bit-reversed

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t crc = static_cast<uint8_t>(i);
    // For i = 1 the eight steps give 8C, 46, 23, 9D, C2, 61, BC, 5E, so table[1] is 0x5E.
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ kReflectedPoly : crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

uint8_t Crc8(const uint8_t* data, std::size_t n) {
  uint8_t crc = 0;
  // The CRC is one byte wide, so old CRC XOR data byte is the whole table index.
  for (std::size_t i = 0; i < n; ++i) crc = kTable[crc ^ data[i]];
  return crc;
}

uint8_t Crc8(std::span<const uint8_t> frame) {
  if (frame.size() < 2) return Crc8(frame.data(), frame.size());
  std::size_t n = static_cast<std::size_t>(frame[1]) + 1;
  if (n > frame.size()) n = frame.size();
  return Crc8(frame.data(), n);
}

// With L = 0 the check byte would sit on the length byte itself: no frame.
bool FrameValid(std::span<const uint8_t> frame) {
  if (frame.size() < 2) return false;
  const std::size_t l = frame[1];
  if (l == 0 || l + 2 > frame.size()) return false;
  return Crc8(frame.data(), l + 1) == frame[l + 1];
}

void SetFrameCrc(std::span<uint8_t> frame) {
  if (frame.size() < 2) return;
  const std::size_t l = frame[1];
  if (l == 0 || l + 2 > frame.size()) return;
  frame[l + 1] = Crc8(frame.data(), l + 1);
}

}  // namespace lorvex
