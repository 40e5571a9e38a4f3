#include "engine/Cipher.h"

#include <algorithm>
#include <bit>

#include "engine/Crc8.h"

namespace lorvex {
namespace {

constexpr int kRounds = 8;
constexpr int kLgW = 3;
constexpr int kScheduleRuns = 3 * static_cast<int>(kRoundKeyCount);  // 3 * max(20, 10)

// 8-bit rotations by the low three bits of the amount.
inline uint8_t Rol(uint8_t x, unsigned n) { return std::rotl(x, static_cast<int>(n & 7u)); }
inline uint8_t Ror(uint8_t x, unsigned n) { return std::rotr(x, static_cast<int>(n & 7u)); }

// ROL(x * (2x + 1), lg w), all modulo 256.
inline uint8_t Mix(uint8_t x) { return Rol(static_cast<uint8_t>(x * (2u * x + 1u)), kLgW); }

constexpr std::size_t PaddedSize(std::size_t l) {
  return (l + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
}

// The counter's four bytes as stored in the cell, least significant first.
inline std::array<uint8_t, kCipherBlockSize> CounterBytes(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline uint32_t CounterFromBytes(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes exactly out.size() bytes from 2 * out.size() hex digits.
bool DecodeHex(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// L of a frame the cipher may work on, or 0 when it must be refused.
std::size_t CipherableLength(std::span<const uint8_t> frame) {
  if (frame.size() < 2) return 0;
  const std::size_t l = frame[1];
  if (l == 0) return 0;
  const std::size_t total = 2 + PaddedSize(l);
  // L = 124 gives 126 bytes and passes; L = 125 is padded to 128, gives 130 and is refused.
  if (total > kMaxTelegramSize || total > frame.size()) return 0;
  return l;
}

}  // namespace

TCipherConstants TCipherConstants::Defaults() {
  return TCipherConstants{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x13, 0x57}, 0xB7, 0x9F};
}

bool ParseCipherConstants(std::string_view systemKeyHex, std::string_view startHex,
                          std::string_view stepHex, TCipherConstants& out) {
  TCipherConstants parsed{};
  uint8_t start = 0;
  uint8_t step = 0;
  if (!DecodeHex(systemKeyHex, parsed.systemKey) || !DecodeHex(startHex, {&start, 1}) ||
      !DecodeHex(stepHex, {&step, 1}))
    return false;
  parsed.scheduleStart = start;
  parsed.scheduleStep = step;
  out = parsed;
  return true;
}

namespace {

TRoundKeys ComputeKeySchedule(std::span<const uint8_t, kCipherKeySize> key,
                              const TCipherConstants& constants);

}  // namespace

TRoundKeys Rc6KeySchedule(std::span<const uint8_t, kCipherKeySize> key,
                          const TCipherConstants& constants) {
  // An answer is enciphered with the key its telegram was just deciphered
  // with: the last schedule of this thread is kept for it.
  struct Last {
    bool valid = false;
    std::array<uint8_t, kCipherKeySize> key{};
    uint8_t start = 0;
    uint8_t step = 0;
    TRoundKeys schedule{};
  };
  thread_local Last last;
  if (last.valid && last.start == constants.scheduleStart && last.step == constants.scheduleStep &&
      std::equal(key.begin(), key.end(), last.key.begin()))
    return last.schedule;
  last.schedule = ComputeKeySchedule(key, constants);
  std::copy(key.begin(), key.end(), last.key.begin());
  last.start = constants.scheduleStart;
  last.step = constants.scheduleStep;
  last.valid = true;
  return last.schedule;
}

namespace {

TRoundKeys ComputeKeySchedule(std::span<const uint8_t, kCipherKeySize> key,
                              const TCipherConstants& constants) {
  TRoundKeys s{};
  s[0] = constants.scheduleStart;
  for (std::size_t i = 1; i < kRoundKeyCount; ++i)
    s[i] = static_cast<uint8_t>(s[i - 1] + constants.scheduleStep);

  std::array<uint8_t, kCipherKeySize> k{};
  std::copy(key.begin(), key.end(), k.begin());
  uint8_t a = 0;
  uint8_t b = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  for (int run = 0; run < kScheduleRuns; ++run) {
    a = s[i] = Rol(static_cast<uint8_t>(s[i] + a + b), kLgW);
    b = k[j] = Rol(static_cast<uint8_t>(k[j] + a + b), static_cast<uint8_t>(a + b));
    i = (i + 1) % kRoundKeyCount;
    j = (j + 1) % kCipherKeySize;
  }
  return s;
}

}  // namespace

void Rc6EncryptBlock(const TRoundKeys& S, uint8_t* block4) {
  uint8_t a = block4[0];
  // S[0] and S[1] go in before the rounds, S[2] to S[17] two per round, S[18] and S[19] after the
  // last.
  uint8_t b = static_cast<uint8_t>(block4[1] + S[0]);
  uint8_t c = block4[2];
  uint8_t d = static_cast<uint8_t>(block4[3] + S[1]);
  for (int i = 1; i <= kRounds; ++i) {
    // t and u come from b and d, which the round's arithmetic leaves unchanged, so Rc6DecryptBlock
    // can compute them again.
    const uint8_t t = Mix(b);
    const uint8_t u = Mix(d);
    a = static_cast<uint8_t>(Rol(a ^ t, u) + S[2 * i]);
    c = static_cast<uint8_t>(Rol(c ^ u, t) + S[2 * i + 1]);
    const uint8_t oldA = a;
    a = b;
    b = c;
    c = d;
    d = oldA;
  }
  block4[0] = static_cast<uint8_t>(a + S[2 * kRounds + 2]);
  block4[1] = b;
  block4[2] = static_cast<uint8_t>(c + S[2 * kRounds + 3]);
  block4[3] = d;
}

void Rc6DecryptBlock(const TRoundKeys& S, uint8_t* block4) {
  uint8_t a = static_cast<uint8_t>(block4[0] - S[2 * kRounds + 2]);
  uint8_t b = block4[1];
  uint8_t c = static_cast<uint8_t>(block4[2] - S[2 * kRounds + 3]);
  uint8_t d = block4[3];
  for (int i = kRounds; i >= 1; --i) {
    // Undo the register rotation first: only then do b and d hold the values the enciphering round
    // fed to Mix.
    const uint8_t oldD = d;
    d = c;
    c = b;
    b = a;
    a = oldD;
    const uint8_t u = Mix(d);
    const uint8_t t = Mix(b);
    // Subtract, rotate right, xor: the enciphering steps in reverse order.
    c = static_cast<uint8_t>(Ror(static_cast<uint8_t>(c - S[2 * i + 1]), t) ^ u);
    a = static_cast<uint8_t>(Ror(static_cast<uint8_t>(a - S[2 * i]), u) ^ t);
  }
  block4[0] = a;
  block4[1] = static_cast<uint8_t>(b - S[0]);
  block4[2] = c;
  block4[3] = static_cast<uint8_t>(d - S[1]);
}

std::array<uint8_t, kCipherKeySize> TelegramKey(const TClientRec& cell) {
  std::array<uint8_t, kCipherKeySize> key{};
  const auto deviceKey = cell.deviceKey();
  std::copy(deviceKey.begin(), deviceKey.end(), key.begin());
  // key is a copy. The stored device key must stay unmixed, or a second call would xor the number
  // out again.
  key[0] ^= cell.n1();
  key[1] ^= cell.n2();
  key[2] ^= cell.n3();
  return key;
}

std::size_t EncryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell,
                            const TCipherConstants& constants) {
  const std::size_t l = CipherableLength(frame);
  if (l == 0) return 0;
  const std::size_t padded = PaddedSize(l);
  // Clears what lay behind the check byte, for example byte 9 when L = 7.
  std::fill(frame.begin() + 2 + l, frame.begin() + 2 + padded, uint8_t{0});

  const TRoundKeys s = Rc6KeySchedule(TelegramKey(cell), constants);
  std::array<uint8_t, kCipherBlockSize> chain = CounterBytes(cell.txCounter());
  for (std::size_t off = 2; off < 2 + padded; off += kCipherBlockSize) {
    uint8_t* block = frame.data() + off;
    for (std::size_t k = 0; k < kCipherBlockSize; ++k) block[k] ^= chain[k];
    Rc6EncryptBlock(s, block);
    std::copy(block, block + kCipherBlockSize, chain.begin());
  }
  // Every telegram sent, repeats included, takes a fresh chaining value.
  cell.setTxCounter(cell.txCounter() + 1);
  return 2 + padded;
}

bool DecryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell,
                     const TCipherConstants& constants) {
  return DecryptBuff_CBC(frame, cell, constants, nullptr);
}

bool DecryptBuff_CBC(std::span<uint8_t> frame, TClientRec& cell, const TCipherConstants& constants,
                     const std::function<bool(const uint8_t* plain)>& accept) {
  const std::size_t l = CipherableLength(frame);
  if (l == 0) return false;
  const std::size_t padded = PaddedSize(l);
  uint8_t* body = frame.data() + 2;

  std::array<uint8_t, kMaxTelegramSize> cipherCopy{};
  std::copy(body, body + padded, cipherCopy.begin());

  // Only the first block depends on the chaining value, so every block is
  // deciphered once and each try just redoes the first xor and the CRC.
  const TRoundKeys s = Rc6KeySchedule(TelegramKey(cell), constants);
  std::array<uint8_t, kMaxTelegramSize> raw = cipherCopy;
  for (std::size_t off = 0; off < padded; off += kCipherBlockSize) {
    Rc6DecryptBlock(s, raw.data() + off);
    if (off > 0)
      for (std::size_t k = 0; k < kCipherBlockSize; ++k)
        body[off + k] = raw[off + k] ^ cipherCopy[off - kCipherBlockSize + k];
  }

  const uint32_t expected = cell.rxCounter();
  for (uint32_t ahead = 0; ahead < kLookAhead; ++ahead) {
    const uint32_t v = expected + ahead;
    const auto chain = CounterBytes(v);
    for (std::size_t k = 0; k < kCipherBlockSize; ++k) body[k] = raw[k] ^ chain[k];
    if (Crc8(frame.data(), l + 1) == frame[l + 1] && (!accept || accept(frame.data()))) {
      cell.setRxCounter(v + 1);
      return true;
    }
  }
  // Leave what was received, so a refused telegram can still be shown as it came.
  std::copy(cipherCopy.begin(), cipherCopy.begin() + padded, body);
  return false;
}

void MakeDeviceKey(TClientRec& cell, std::span<const uint8_t, 4> seed,
                   std::span<const uint8_t, 6> identifier, const TCipherConstants& constants) {
  std::array<uint8_t, kCipherKeySize> registrationKey = constants.systemKey;
  // The identifier changes bytes 2 to 7 of a copy of the system key; bytes 0, 1, 8 and 9 stay.
  for (std::size_t i = 0; i < identifier.size(); ++i) registrationKey[2 + i] ^= identifier[i];
  const TRoundKeys s = Rc6KeySchedule(registrationKey, constants);

  std::array<uint8_t, 3 * kCipherBlockSize> x{};  // X1, X2, X3
  std::copy(seed.begin(), seed.end(), x.begin());
  Rc6EncryptBlock(s, x.data());
  // Each block is the previous one enciphered again: X1 from the seed, X2 from X1, X3 from X2.
  // Copying first keeps X1, which the key and the counters need.
  std::copy(x.begin(), x.begin() + 4, x.begin() + 4);
  Rc6EncryptBlock(s, x.data() + 4);
  std::copy(x.begin() + 4, x.begin() + 8, x.begin() + 8);
  Rc6EncryptBlock(s, x.data() + 8);

  auto deviceKey = cell.deviceKey();
  // The key is X1, X2 and the first two bytes of X3; the last two are dropped.
  std::copy(x.begin(), x.begin() + kCipherKeySize, deviceKey.begin());
  const uint32_t x1 = CounterFromBytes(x.data());
  cell.setTxCounter(x1);
  cell.setRxCounter(x1);
}

}  // namespace lorvex
