/*
 * Builds configurator frames and checks received ones, both relying on the same length byte and
 * CRC.
 */
#include "configurator/ConfigFrame.h"

#include "engine/Crc8.h"

namespace lorvex::configurator {

std::vector<uint8_t> BuildConfigFrame(uint8_t sequence, uint8_t code, std::span<const uint8_t> args) {
  std::vector<uint8_t> f(kFrameHeader + args.size() + 1, 0);
  f[0] = kFrameType;
  f[2] = 0x01;
  f[3] = 0x7F;
  f[4] = sequence;
  f[6] = code;
  for (std::size_t i = 0; i < args.size(); ++i) f[kFrameHeader + i] = args[i];
  // Must precede the CRC, which covers this byte; without arguments the frame has 8 bytes and this
  // holds 6.
  f[1] = static_cast<uint8_t>(f.size() - 2);
  f.back() = Crc8(f.data(), f.size() - 1);
  return f;
}

bool ConfigFrameValid(std::span<const uint8_t> frame) {
  if (frame.size() < kFrameHeader + 1 || frame[0] != kFrameType) return false;
  const std::size_t n = static_cast<std::size_t>(frame[1]) + 2;
  // Bytes beyond n are ignored.
  if (n < kFrameHeader + 1 || n > frame.size()) return false;
  return Crc8(frame.data(), n) == 0;
}

}  // namespace lorvex::configurator
