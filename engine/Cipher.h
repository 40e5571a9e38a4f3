// Telegram cipher: an RC6 variant with 8-bit words (w = 8, r = 8, b = 10)
// on 4-byte blocks, CBC chaining started from a per-device counter, and the
// derivation of a device's key at registration.
//
// The installation constants (system key, key-schedule start and step) are
// shared with the device firmware and are secret: never log or show them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/ClientRec.h"

namespace lorvex {

inline constexpr std::size_t kCipherKeySize = 10;
inline constexpr std::size_t kCipherBlockSize = 4;
inline constexpr std::size_t kRoundKeyCount = 20;  // 2r + 4
inline constexpr std::size_t kMaxTelegramSize = 128;
// Chaining values tried on a received telegram: the expected one and five
// ahead, so up to five lost telegrams in a row are tolerated.
inline constexpr std::size_t kLookAhead = 6;

struct TCipherConstants {
  std::array<uint8_t, kCipherKeySize> systemKey;  // byte 0 first
  uint8_t scheduleStart;
  uint8_t scheduleStep;

  // Built-in constants, used when the settings do not name others.
  static TCipherConstants Defaults();
};

// Reads the settings' form: 20 hex digits for the key (byte 0 first), 2 for
// start and step, either case. Anything else returns false and leaves out
// as it was.
bool ParseCipherConstants(std::string_view systemKeyHex, std::string_view startHex,
                          std::string_view stepHex, TCipherConstants& out);

using TRoundKeys = std::array<uint8_t, kRoundKeyCount>;

TRoundKeys Rc6KeySchedule(std::span<const uint8_t, kCipherKeySize> key,
                          const TCipherConstants& constants);
// One block in place: bytes 0..3 are A, B, C, D.
void Rc6EncryptBlock(const TRoundKeys& S, uint8_t* block4);
void Rc6DecryptBlock(const TRoundKeys& S, uint8_t* block4);

// The key a cell's telegrams are enciphered with: its device key with bytes
// 0..2 mixed with its console number, so a key copied to another number fails.
std::array<uint8_t, kCipherKeySize> TelegramKey(const TClientRec& cell);

// Enciphers bytes 2..L+1 of the frame in place, zero-padded to whole blocks,
// starting the chain from the cell's transmit counter, then advances that
// counter. The caller has written the check byte. Returns the datagram length
// 2 + 4 * ceil(L / 4), or 0 (nothing changed) when L is 0 or the padded frame
// exceeds the span or 128 bytes.
std::size_t EncryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell,
                            const TCipherConstants& constants);

// Deciphers a received frame in place, trying the chaining values C_iResiv,
// C_iResiv + 1, ... (kLookAhead in all) until the check byte matches; then
// C_iResiv = the value used + 1. On refusal C_iResiv is unchanged and the
// frame holds the received bytes again.
bool DecryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell, const TCipherConstants& constants);
// The same, but a chaining value counts only when the deciphered telegram
// also passes `accept` (its type, marker, console number, length): a
// stranger's telegram whose check byte matches by chance must not move
// C_iResiv.
bool DecryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell, const TCipherConstants& constants,
                     const std::function<bool(const uint8_t* plain)>& accept);

// Derives and stores the cell's device key from the registration telegram's
// seed and device identifier; both counters start at the first derived block.
void MakeDeviceKey(TClientRec& cell, std::span<const uint8_t, 4> seed,
                   std::span<const uint8_t, 6> identifier, const TCipherConstants& constants);

}  // namespace lorvex
