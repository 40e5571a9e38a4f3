// Check byte of every frame: CRC-8/MAXIM (the 1-Wire CRC), polynomial
// x^8 + x^5 + x^4 + 1 processed least significant bit first, initial value 0,
// no final inversion. A frame is: type, L, L - 1 payload bytes, check byte,
// and the check byte covers bytes 0..L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lorvex {

// CRC of n plain bytes.
uint8_t Crc8(const uint8_t* data, std::size_t n);

// CRC of a frame: bytes 0 up to and including frame[1]. A frame shorter than
// its length byte claims is only read as far as the span goes; an empty span
// gives 0.
uint8_t Crc8(std::span<const uint8_t> frame);

// True when L is not 0, the span holds the whole frame (L + 2 bytes) and
// its check byte matches.
bool FrameValid(std::span<const uint8_t> frame);

// Writes the check byte at offset L + 1; does nothing when L is 0 (the check
// byte would overwrite L) or the span is too short to hold it.
void SetFrameCrc(std::span<uint8_t> frame);

}  // namespace lorvex
