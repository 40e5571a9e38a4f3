// Known-answer and behaviour tests of the check byte and the telegram cipher.
// The wire constants are restated here on purpose: a change to any of them
// breaks every device in the field and must show up as a failing test.
#include "engine/Cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ClientRec.h"
#include "engine/Crc8.h"

namespace lorvex {
namespace {

using Bytes = std::vector<uint8_t>;

// Digits pair up across anything that is not hex, so "EA 07" gives EA, 07. A high digit left
// without a partner at the end is dropped silently; HexArray catches that through its size check,
// but direct callers get a shorter vector.
Bytes Hex(std::string_view text) {
  Bytes out;
  // Holds the high digit until its partner arrives. -1 means none is waiting, since 0 is a valid
  // digit.
  int pending = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;  // spaces between bytes
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<uint8_t>(pending << 4 | v));
      pending = -1;
    }
  }
  return out;
}

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a size
// mismatch the run therefore goes on, with the array cut or zero-filled to N bytes and the failure
// naming the offending text.
template <std::size_t N>
std::array<uint8_t, N> HexArray(std::string_view text) {
  const Bytes b = Hex(text);
  std::array<uint8_t, N> out{};
  EXPECT_EQ(b.size(), N) << text;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// Installation constants the vectors were computed with.
TCipherConstants VectorConstants() {
  // The braces fill the members in the order system key, schedule start, schedule step. The last
  // two are both single bytes, so swapping them would compile and only show up as wrong vectors.
  return TCipherConstants{HexArray<10>("0123456789ABCDEF1357"), 0xB7, 0x9F};
}

// The device registered with seed DEADBEEF, identifier A1A2A3A4A5A6, as 1/2/3.
constexpr std::string_view kDeviceKey = "3A3CA7D5DA4DA688F4C7";
// These are the first four bytes of the device key, 3A 3C A7 D5, read with the low byte first. A
// fresh registration starts both counters here, so it has to change together with kDeviceKey.
constexpr uint32_t kX1 = 0xD5A73C3A;
// The length 07 counts the bytes after itself including the check byte, which therefore sits at
// index L + 1 = 8. The frame is L + 2 = 9 bytes long.
constexpr std::string_view kKeepAlivePlain = "EA 07 55 08 01 02 03 10 9F";
// The same frame enciphered under counter kX1. The type and length bytes stay readable, and the 7
// bytes behind them are padded to two 4-byte blocks, which makes 2 + 8 = 10 bytes.
constexpr std::string_view kKeepAliveDatagram = "EA 07 5B 67 96 8B 29 D3 89 2F";

// Builds the registered state by hand instead of calling MakeDeviceKey, so a fault in the key
// derivation does not also fail the telegram tests. Both counters start at the same value; tests
// that need them apart set one afterwards.
TClientRec RegisteredCell(uint32_t counters = kX1) {
  TClientRec cell;
  const auto key = HexArray<10>(kDeviceKey);
  std::copy(key.begin(), key.end(), cell.deviceKey().begin());
  cell.setConsole(1, 2, 3);
  cell.setTxCounter(counters);
  cell.setRxCounter(counters);
  return cell;
}

// ---------------------------------------------------------------- check byte

struct CrcCase {
  const char* name;
  Bytes data;
  uint8_t crc;
};

class CipherCrcVector : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CipherCrcVector, MatchesKnownAnswer) {
  const CrcCase& c = GetParam();
  // This is the pointer and size overload, which covers exactly the bytes given. The span overload
  // used further down takes its extent from the frame's length byte.
  EXPECT_EQ(Crc8(c.data.data(), c.data.size()), c.crc);
}

// The two frame cases pass bytes 0 to L without the check byte: length 04 gives five bytes and
// length 07 gives eight. The empty case pins the start value of the CRC to 0.
INSTANTIATE_TEST_SUITE_P(
    Maxim, CipherCrcVector,
    ::testing::Values(CrcCase{"CheckString", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'},
                              0xA1},
                      CrcCase{"WorkstationFrameHead", Hex("FE 04 01 01 00"), 0x65},
                      CrcCase{"KeepAliveAnswer", Hex("EA 07 55 08 01 02 03 10"), 0x9F},
                      CrcCase{"Empty", Bytes{}, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CipherFrameCheck, CoversBytesZeroToLengthOnly) {
  // Trailing bytes beyond the check byte (padding, a bigger receive slot)
  // must not count.
  Bytes frame = Hex("EA 07 55 08 01 02 03 10 00 AA BB CC");
  // Length 07 puts the check byte at index 8, so the 00 there becomes 9F and the AA behind it must
  // survive.
  SetFrameCrc(frame);
  EXPECT_EQ(frame[8], 0x9F);
  EXPECT_EQ(frame[9], 0xAA);
  EXPECT_EQ(Crc8(std::span<const uint8_t>(frame)), 0x9F);
  EXPECT_TRUE(FrameValid(frame));

  // Indexes 0 to 8 take in the type, the length, the body and the check byte itself. Damaging
  // index 1 turns length 07 into 06, so the check byte is then looked for at index 7, where 10
  // stands.
  for (std::size_t i = 0; i <= 8; ++i) {
    Bytes damaged = frame;
    damaged[i] ^= 0x01;
    EXPECT_FALSE(FrameValid(damaged)) << "byte " << i;
  }
}

TEST(CipherFrameCheck, ZeroLengthIsNoFrame) {
  // Its check byte would be the length byte itself; 00 00 would pass a
  // plain comparison.
  Bytes frame = Hex("00 00 55");
  // With length 0 the check byte would fall on index 1, and writing it would overwrite the length.
  // That is why SetFrameCrc has to leave such a frame as it is.
  EXPECT_FALSE(FrameValid(frame));
  frame = Hex("EA 00 55");
  SetFrameCrc(frame);
  EXPECT_EQ(frame, Hex("EA 00 55"));
}

TEST(CipherFrameCheck, ShortSpansAreRefusedAndLeftAlone) {
  const Bytes whole = Hex(kKeepAlivePlain);
  // Runs over sizes 0 to 8 of a frame that needs 9 bytes. Sizes 0 and 1 do not even hold the
  // length byte, and size 8 lacks just the check byte.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(FrameValid(cut)) << "size " << size;
    const Bytes before = cut;
    SetFrameCrc(cut);
    EXPECT_EQ(cut, before) << "size " << size;
    // Reads stop at the span: the CRC is that of what is there.
    EXPECT_EQ(Crc8(std::span<const uint8_t>(cut)), Crc8(cut.data(), cut.size()));
  }
}

// ---------------------------------------------------------------- constants

TEST(CipherConstants, DefaultsAreTheInstallationConstants) {
  // The vectors in these tests are computed with VectorConstants(), so this comparison is what
  // ties them to the defaults the engine itself supplies.
  const TCipherConstants d = TCipherConstants::Defaults();
  const TCipherConstants v = VectorConstants();
  EXPECT_EQ(d.systemKey, v.systemKey);
  EXPECT_EQ(d.scheduleStart, v.scheduleStart);
  EXPECT_EQ(d.scheduleStep, v.scheduleStep);
}

TEST(CipherConstants, ParsesEitherCase) {
  TCipherConstants out{};
  ASSERT_TRUE(ParseCipherConstants("0123456789abcdef1357", "b7", "9F", out));
  EXPECT_EQ(out.systemKey, VectorConstants().systemKey);
  EXPECT_EQ(out.scheduleStart, 0xB7);
  EXPECT_EQ(out.scheduleStep, 0x9F);
}

// The key, start and step texts are handed to the parser as they stand, without going through Hex,
// because the parser has to be stricter than that helper.
struct BadConstants {
  const char* name;
  std::string_view key, start, step;
};

class CipherConstantsRejects : public ::testing::TestWithParam<BadConstants> {};

TEST_P(CipherConstantsRejects, LeavesOutputUntouched) {
  const BadConstants& c = GetParam();
  // The output starts with values that differ from those in the cases. A parser that stored the
  // key before it rejected the step would be caught by the comparisons below.
  TCipherConstants out{HexArray<10>("FFEEDDCCBBAA99887766"), 0x11, 0x22};
  EXPECT_FALSE(ParseCipherConstants(c.key, c.start, c.step, out));
  EXPECT_EQ(out.systemKey, HexArray<10>("FFEEDDCCBBAA99887766"));
  EXPECT_EQ(out.scheduleStart, 0x11);
  EXPECT_EQ(out.scheduleStep, 0x22);
}

// Each case spoils one of the three texts and keeps the other two valid, so a refusal can be
// traced to a single rule. KeySpaced has the right 20 digits plus a space, which shows that
// separators are not skipped. The key cases of 19 and 21 digits stand just below and just above
// the accepted length.
INSTANTIATE_TEST_SUITE_P(
    Settings, CipherConstantsRejects,
    ::testing::Values(BadConstants{"KeyShort", "0123456789ABCDEF135", "B7", "9F"},
                      BadConstants{"KeyLong", "0123456789ABCDEF13570", "B7", "9F"},
                      BadConstants{"KeyNotHex", "0123456789ABCDEF13G7", "B7", "9F"},
                      BadConstants{"KeySpaced", "01 23456789ABCDEF1357", "B7", "9F"},
                      BadConstants{"KeyEmpty", "", "B7", "9F"},
                      BadConstants{"StartOneDigit", "0123456789ABCDEF1357", "7", "9F"},
                      BadConstants{"StartPrefixed", "0123456789ABCDEF1357", "0xB7", "9F"},
                      BadConstants{"StepNotHex", "0123456789ABCDEF1357", "B7", "9-"},
                      BadConstants{"StepEmpty", "0123456789ABCDEF1357", "B7", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- block cipher

TEST(CipherRc6, KeyScheduleRoundKeys) {
  const auto key = HexArray<10>("00112233445566778899");
  // A 10-byte key expands to 20 one-byte round keys. Comparing all of them separates a schedule
  // fault from a fault in the block rounds, which the block vectors alone could not do.
  const TRoundKeys expected =
      HexArray<20>("AB 73 29 B8 9A F3 51 47 57 17 23 B5 BD A6 81 1F 7B 67 8E AA");
  EXPECT_EQ(Rc6KeySchedule(key, VectorConstants()), expected);
}

// Flips one bit of the start (B7 to B6) and then one bit of the step (9F to 9E), each time with
// the other left alone. A schedule that ignored either setting would return the base keys again.
TEST(CipherRc6, KeyScheduleDependsOnStartAndStep) {
  const auto key = HexArray<10>("00112233445566778899");
  TCipherConstants otherStart = VectorConstants();
  otherStart.scheduleStart ^= 0x01;
  TCipherConstants otherStep = VectorConstants();
  otherStep.scheduleStep ^= 0x01;
  const TRoundKeys base = Rc6KeySchedule(key, VectorConstants());
  EXPECT_NE(Rc6KeySchedule(key, otherStart), base);
  EXPECT_NE(Rc6KeySchedule(key, otherStep), base);
}

struct BlockCase {
  const char* name;
  std::string_view plain, cipher;
};

class CipherRc6Block : public ::testing::TestWithParam<BlockCase> {
 protected:
  // Uses the same key as the schedule test above, so if that test passes, a failure here points to
  // the block rounds.
  const TRoundKeys s_ = Rc6KeySchedule(HexArray<10>("00112233445566778899"), VectorConstants());
};

TEST_P(CipherRc6Block, EncryptsAndDecryptsKnownAnswer) {
  auto block = HexArray<4>(GetParam().plain);
  // Both calls work in place on four bytes. The decryption below starts from what the encryption
  // left in the block, not from the expected cipher text.
  Rc6EncryptBlock(s_, block.data());
  EXPECT_EQ(block, HexArray<4>(GetParam().cipher));
  Rc6DecryptBlock(s_, block.data());
  EXPECT_EQ(block, HexArray<4>(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(Vectors, CipherRc6Block,
                         ::testing::Values(BlockCase{"Zero", "00000000", "68AE046A"},
                                           BlockCase{"Counting", "01020304", "C75C04C4"},
                                           BlockCase{"Mixed", "12345678", "FDD79F05"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CipherRc6, DecryptInvertsEncryptAndEncryptIsAPermutation) {
  // Walks a spread of blocks under a few keys: decrypt must undo encrypt, and
  // distinct plain blocks must give distinct cipher blocks.
  const std::array<std::string_view, 3> keys = {"00112233445566778899", "FFFFFFFFFFFFFFFFFFFF",
                                                "3B3EA4D5DA4DA688F4C7"};
  for (std::string_view keyHex : keys) {
    const TRoundKeys s = Rc6KeySchedule(HexArray<10>(keyHex), VectorConstants());
    std::vector<uint32_t> seen;
    uint32_t x = 0x9E3779B9;
    for (int n = 0; n < 4096; ++n) {
      // The multiplier minus one is divisible by 4 and the increment is odd, so this generator
      // visits all 2^32 values before it repeats. The 4096 plain blocks are therefore distinct,
      // which the duplicate search below relies on: an equal pair of cipher blocks can only come
      // from the cipher.
      x = x * 1664525u + 1013904223u;
      const std::array<uint8_t, 4> plain = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                                            static_cast<uint8_t>(x >> 16),
                                            static_cast<uint8_t>(x >> 24)};
      auto block = plain;
      Rc6EncryptBlock(s, block.data());
      // Packs the cipher block into one integer, so that sorting brings equal blocks next to each
      // other for adjacent_find. This has to happen before the decryption overwrites the block.
      seen.push_back(static_cast<uint32_t>(block[0]) | block[1] << 8 | block[2] << 16 |
                     static_cast<uint32_t>(block[3]) << 24);
      Rc6DecryptBlock(s, block.data());
      ASSERT_EQ(block, plain) << keyHex << " n=" << n;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << keyHex;
  }
}

// ---------------------------------------------------------------- device key

TEST(CipherDeviceKey, MakeDeviceKeyKnownAnswer) {
  // Registration writes three things into the record: the key and both counters. The counters are
  // checked through the accessors and also as raw bytes, because the record has to hold them low
  // byte first, in the order they have in the key.
  TClientRec cell;
  cell.setConsole(1, 2, 3);
  const auto seed = HexArray<4>("DEADBEEF");
  const auto identifier = HexArray<6>("A1A2A3A4A5A6");
  MakeDeviceKey(cell, seed, identifier, VectorConstants());

  const auto key = cell.deviceKey();
  EXPECT_EQ(Bytes(key.begin(), key.end()), Hex(kDeviceKey));
  EXPECT_EQ(cell.txCounter(), kX1);
  EXPECT_EQ(cell.rxCounter(), kX1);
  EXPECT_EQ(Bytes(cell.raw().begin() + rec::kTxCounter, cell.raw().begin() + rec::kTxCounter + 4),
            Hex("3A 3C A7 D5"));
  EXPECT_EQ(Bytes(cell.raw().begin() + rec::kRxCounter, cell.raw().begin() + rec::kRxCounter + 4),
            Hex("3A 3C A7 D5"));
}

TEST(CipherDeviceKey, IdentifierBytesAllMatter) {
  const auto seed = HexArray<4>("DEADBEEF");
  const auto identifier = HexArray<6>("A1A2A3A4A5A6");
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    auto other = identifier;
    // Flips only the top bit of one identifier byte, so a derivation that dropped high bits would
    // show up as well as one that skipped a byte.
    other[i] ^= 0x80;
    TClientRec cell;
    MakeDeviceKey(cell, seed, other, VectorConstants());
    const auto key = cell.deviceKey();
    EXPECT_NE(Bytes(key.begin(), key.end()), Hex(kDeviceKey)) << "identifier byte " << i;
  }
}

TEST(CipherDeviceKey, TelegramKeyMixesConsoleNumber) {
  const TClientRec cell = RegisteredCell();
  // The console numbers 1, 2 and 3 are XORed into the first three key bytes: 3A^01 = 3B, 3C^02 =
  // 3E, A7^03 = A4. The other seven bytes stay as they are in the device key.
  EXPECT_EQ(TelegramKey(cell), HexArray<10>("3B3EA4D5DA4DA688F4C7"));
}

// ---------------------------------------------------------------- telegrams

TEST(CipherTelegram, KeepAliveAnswerKnownAnswer) {
  TClientRec cell = RegisteredCell();
  Bytes frame = Hex(kKeepAlivePlain);
  // The datagram vector holds a zero in this place before enciphering, so the test fails if the
  // cipher lets the old byte through into the last block.
  frame.push_back(0xAA);  // stale byte where the padding goes
  ASSERT_TRUE(FrameValid(frame));

  // The result is the size of the datagram to send, 10, not the 9 bytes of the plain frame. The
  // caller must supply a span with room for the padding.
  EXPECT_EQ(EncryptBuff_CBC(frame, cell, VectorConstants()), 10u);
  EXPECT_EQ(frame, Hex(kKeepAliveDatagram));
  EXPECT_EQ(cell.txCounter(), kX1 + 1);
  EXPECT_EQ(cell.rxCounter(), kX1);  // the receive side is not touched
}

TEST(CipherTelegram, SevenByteFrameBecomesTwoBlocksWithZeroPad) {
  TClientRec sender = RegisteredCell();
  TClientRec receiver = RegisteredCell();
  Bytes frame = Hex("E9 07 55 08 01 02 03 42 00 5A 5A 5A");
  // Writes the check byte at index 8 and leaves 5A at index 9, which is where the padding goes.
  SetFrameCrc(frame);
  const Bytes plain = frame;

  ASSERT_EQ(EncryptBuff_CBC(frame, sender, VectorConstants()), 10u);
  EXPECT_EQ(frame[0], 0xE9);  // type and length stay in clear
  EXPECT_EQ(frame[1], 0x07);
  EXPECT_NE(Bytes(frame.begin() + 2, frame.begin() + 10),
            Bytes(plain.begin() + 2, plain.begin() + 10));
  EXPECT_EQ(Bytes(frame.begin() + 10, frame.end()), Hex("5A 5A"));  // beyond the datagram

  // The receiver gets just the 10 bytes of the datagram. The 5A bytes behind it belong to the
  // buffer and not to the telegram.
  ASSERT_TRUE(DecryptBuff_CBC(std::span(frame).first(10), receiver, VectorConstants()));
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9), Bytes(plain.begin(), plain.begin() + 9));
  // The padding comes back as the zero the sender put there, not as the 5A that stood in the
  // buffer before.
  EXPECT_EQ(frame[9], 0x00);
}

TEST(CipherTelegram, RoundTripsEveryLength) {
  // Both ends of the link keep in step over a run of telegrams of every size
  // the cipher accepts.
  TClientRec sender = RegisteredCell(0xFFFFFFF0);  // crosses the counter's wrap
  TClientRec receiver = RegisteredCell(0xFFFFFFF0);
  // 124 is the longest length that fits: it gives 2 + 124 = 126 bytes, while 125 would be padded
  // to 128 and give 130, over the limit of 128.
  for (std::size_t l = 1; l <= 124; ++l) {
    std::array<uint8_t, 128> frame{};
    frame[0] = 0xFE;
    frame[1] = static_cast<uint8_t>(l);
    // The body ends at index L because L + 1 is kept for the check byte. With L = 1 the loop does
    // not run and the check byte is the only enciphered content.
    for (std::size_t i = 2; i <= l; ++i) frame[i] = static_cast<uint8_t>(i * 37 + l);
    SetFrameCrc(frame);
    const auto plain = frame;
    // Rounds L up to whole 4-byte blocks behind the two clear bytes: L = 4 gives 6, L = 5 gives
    // 10.
    const std::size_t total = 2 + (l + 3) / 4 * 4;

    ASSERT_EQ(EncryptBuff_CBC(frame, sender, VectorConstants()), total) << "L=" << l;
    ASSERT_TRUE(DecryptBuff_CBC(std::span(frame).first(total), receiver, VectorConstants()))
        << "L=" << l;
    // Compares L + 2 bytes, which is everything up to and including the check byte. The padding is
    // left out because the plain copy was taken before the cipher set it.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(l + 2),
                           frame.begin()))
        << "L=" << l;
    EXPECT_EQ(receiver.rxCounter(), sender.txCounter()) << "L=" << l;
  }
  // Each telegram moves the counter by one, so 124 of them lead from FFFFFFF0 past zero to
  // 0000006C.
  EXPECT_EQ(sender.txCounter(), 0xFFFFFFF0u + 124u);
}

TEST(CipherTelegram, IdenticalTelegramsEncipherDifferently) {
  TClientRec cell = RegisteredCell();
  Bytes first = Hex(kKeepAlivePlain);
  first.resize(10);
  Bytes second = first;
  ASSERT_EQ(EncryptBuff_CBC(first, cell, VectorConstants()), 10u);
  ASSERT_EQ(EncryptBuff_CBC(second, cell, VectorConstants()), 10u);
  // The counter moves from X1 to X1 + 1 between the two calls and enters into the encipherment, so
  // equal contents do not give equal datagrams. The first two bytes are left out because they are
  // sent in clear and do match.
  EXPECT_NE(Bytes(first.begin() + 2, first.end()), Bytes(second.begin() + 2, second.end()));
  EXPECT_EQ(cell.txCounter(), kX1 + 2);
}

struct EncryptRefusal {
  const char* name;
  Bytes frame;
};

class CipherEncryptRefuses : public ::testing::TestWithParam<EncryptRefusal> {};

TEST_P(CipherEncryptRefuses, ChangesNothing) {
  TClientRec cell = RegisteredCell();
  Bytes frame = GetParam().frame;
  const Bytes before = frame;
  // A result of 0 means that nothing may be sent. The counter has to stay too, since a step taken
  // without a telegram would look like a lost one to the receiver and use up part of its
  // look-ahead.
  EXPECT_EQ(EncryptBuff_CBC(frame, cell, VectorConstants()), 0u);
  EXPECT_EQ(frame, before);
  EXPECT_EQ(cell.txCounter(), kX1);
}

// The size is independent of the length byte, so a case can claim more than its span holds. The
// two guards let the sizes 0 and 1 be built without writing past the end.
Bytes FrameOfLength(uint8_t l, std::size_t size) {
  Bytes f(size, 0x33);
  if (size > 0) f[0] = 0xEA;
  if (size > 1) f[1] = l;
  return f;
}

// Length 7 in a span of 9 holds the plain frame but not the 10-byte datagram. Length 125 has a
// span that is big enough, yet its datagram of 130 bytes exceeds 128.
INSTANTIATE_TEST_SUITE_P(Frames, CipherEncryptRefuses,
                         ::testing::Values(EncryptRefusal{"LengthZero", FrameOfLength(0, 16)},
                                           EncryptRefusal{"PadDoesNotFitSpan", FrameOfLength(7, 9)},
                                           EncryptRefusal{"PaddedOver128", FrameOfLength(125, 130)},
                                           EncryptRefusal{"LengthMax", FrameOfLength(255, 300)},
                                           EncryptRefusal{"NoLengthByte", FrameOfLength(0, 1)},
                                           EncryptRefusal{"Empty", Bytes{}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Look-ahead: the keep-alive datagram was enciphered with counter X1; the
// cell's C_iResiv stands `behind` below it.
struct LookAhead {
  const char* name;
  // Signed, so that -1 can put the cell one step ahead of the telegram.
  int32_t behind;
  bool accepted;
};

class CipherDecryptLookAhead : public ::testing::TestWithParam<LookAhead> {};

TEST_P(CipherDecryptLookAhead, AcceptsUpToFiveLostTelegrams) {
  const LookAhead& c = GetParam();
  TClientRec cell = RegisteredCell();
  // Unsigned arithmetic wraps, so behind = -1 gives X1 + 1, the state just after this telegram was
  // accepted.
  const uint32_t start = kX1 - static_cast<uint32_t>(c.behind);
  cell.setRxCounter(start);
  Bytes frame = Hex(kKeepAliveDatagram);

  // The receiver tries its own counter and up to five above it. Each trial needs the original
  // cipher text, and after a refusal the buffer has to hold that text again.
  EXPECT_EQ(DecryptBuff_CBC(frame, cell, VectorConstants()), c.accepted);
  if (c.accepted) {
    // The counter jumps to one past the value that fitted, however far behind it was. Adding just
    // one per accepted telegram would leave the cell behind for good after a loss.
    EXPECT_EQ(cell.rxCounter(), kX1 + 1);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9), Hex(kKeepAlivePlain));
    EXPECT_TRUE(FrameValid(frame));
  } else {
    EXPECT_EQ(cell.rxCounter(), start);
    EXPECT_EQ(frame, Hex(kKeepAliveDatagram));
  }
  EXPECT_EQ(cell.txCounter(), kX1);  // the transmit side is not touched
}

INSTANTIATE_TEST_SUITE_P(
    Counters, CipherDecryptLookAhead,
    ::testing::Values(LookAhead{"Expected", 0, true}, LookAhead{"OneLost", 1, true},
                      LookAhead{"FiveLost", 5, true},    // C_iResiv D5A73C35 -> D5A73C3B
                      LookAhead{"SixLost", 6, false},    // C_iResiv D5A73C34 stays
                      LookAhead{"Replayed", -1, false},  // already taken
                      LookAhead{"FarBehind", 1000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CipherTelegram, ReplayOfAcceptedTelegramIsRefused) {
  TClientRec cell = RegisteredCell();
  Bytes frame = Hex(kKeepAliveDatagram);
  ASSERT_TRUE(DecryptBuff_CBC(frame, cell, VectorConstants()));
  frame = Hex(kKeepAliveDatagram);
  // After the first acceptance the cell looks from X1 + 1 to X1 + 6, so X1 is no longer tried.
  EXPECT_FALSE(DecryptBuff_CBC(frame, cell, VectorConstants()));
  EXPECT_EQ(cell.rxCounter(), kX1 + 1);
}

TEST(CipherTelegram, LookAheadCrossesCounterWrap) {
  TClientRec sender = RegisteredCell(0x00000002);
  // The trials run FFFFFFFD, FFFFFFFE, FFFFFFFF, 0, 1, 2, and the last one fits. A plain "less
  // than" comparison of the counters would break at this point.
  TClientRec receiver = RegisteredCell(0xFFFFFFFD);  // 5 below across the wrap
  Bytes frame = Hex(kKeepAlivePlain);
  frame.resize(10);
  ASSERT_EQ(EncryptBuff_CBC(frame, sender, VectorConstants()), 10u);
  ASSERT_TRUE(DecryptBuff_CBC(frame, receiver, VectorConstants()));
  EXPECT_EQ(receiver.rxCounter(), 0x00000003u);
}

struct DecryptRefusal {
  const char* name;
  Bytes frame;
};

class CipherDecryptRefuses : public ::testing::TestWithParam<DecryptRefusal> {};

// A refused datagram must not move the counter, or damaged and foreign input could push the cell
// out of step with its own device.
TEST_P(CipherDecryptRefuses, LeavesCounterAndFrame) {
  TClientRec cell = RegisteredCell();
  Bytes frame = GetParam().frame;
  const Bytes before = frame;
  EXPECT_FALSE(DecryptBuff_CBC(frame, cell, VectorConstants()));
  EXPECT_EQ(frame, before);
  EXPECT_EQ(cell.rxCounter(), kX1);
}

// Shortens the datagram or extends it with 5A, then overwrites the length byte. The size must be
// at least 2, because index 1 is written without a check.
Bytes KeepAliveWithLength(uint8_t l, std::size_t size) {
  Bytes f = Hex(kKeepAliveDatagram);
  f.resize(size, 0x5A);
  f[1] = l;
  return f;
}

// The length cases pair each claimed length with a span chosen to match it, so Length125PadsTo130
// fails on the 128-byte limit and not on a short buffer. Truncated has 9 of the 10 bytes that
// length 7 needs.
INSTANTIATE_TEST_SUITE_P(
    Frames, CipherDecryptRefuses,
    ::testing::Values(DecryptRefusal{"LengthZero", KeepAliveWithLength(0, 10)},
                      DecryptRefusal{"Length125PadsTo130", KeepAliveWithLength(125, 130)},
                      DecryptRefusal{"Length255", KeepAliveWithLength(255, 300)},
                      DecryptRefusal{"Truncated", KeepAliveWithLength(7, 9)},
                      DecryptRefusal{"OneByteFlipped",
                                     [] {
                                       Bytes f = Hex(kKeepAliveDatagram);
                                       // Damages the last cipher byte only. The length is still
                                       // right, so the refusal has to come from the check byte
                                       // after deciphering.
                                       f[9] ^= 0x01;
                                       return f;
                                     }()},
                      DecryptRefusal{"NoLengthByte", Bytes{0xEA}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CipherTelegram, StrangerWithRegisteredIndexIsRefused) {
  // A device that registered with another identifier (so holds another key)
  // sends with the right counter; the cell must neither accept it nor move.
  TClientRec stranger;
  stranger.setConsole(1, 2, 3);
  MakeDeviceKey(stranger, HexArray<4>("DEADBEEF"), HexArray<6>("A1A2A3A4A5A7"), VectorConstants());
  // MakeDeviceKey has set the counter from the stranger's own key. Putting it on X1 makes the key
  // the only difference, so the refusal cannot be due to the counter.
  stranger.setTxCounter(kX1);
  TClientRec cell = RegisteredCell();

  Bytes frame = Hex(kKeepAlivePlain);
  frame.resize(10);
  ASSERT_EQ(EncryptBuff_CBC(frame, stranger, VectorConstants()), 10u);
  const Bytes received = frame;
  EXPECT_FALSE(DecryptBuff_CBC(frame, cell, VectorConstants()));
  EXPECT_EQ(cell.rxCounter(), kX1);
  EXPECT_EQ(frame, received);

  // The right key under another console number is a stranger too.
  TClientRec renumbered = RegisteredCell();
  // The device key and the counters stay the same. Only the third byte of the telegram key
  // changes, from A7^03 = A4 to A7^04 = A3, and that is enough for a refusal.
  renumbered.setConsole(1, 2, 4);
  frame = Hex(kKeepAliveDatagram);
  EXPECT_FALSE(DecryptBuff_CBC(frame, renumbered, VectorConstants()));
  EXPECT_EQ(renumbered.rxCounter(), kX1);
}

TEST(CipherTelegram, RegistrationProofUnderNewKey) {
  // The device derives the same key from seed and identifier, proves it with
  // an E9/04 telegram under counter X1, and the answer goes out under X1.
  const auto seed = HexArray<4>("DEADBEEF");
  const auto identifier = HexArray<6>("A1A2A3A4A5A6");
  TClientRec device;
  device.setConsole(1, 2, 3);
  MakeDeviceKey(device, seed, identifier, VectorConstants());
  TClientRec cell;
  cell.setConsole(1, 2, 3);
  MakeDeviceKey(cell, seed, identifier, VectorConstants());

  Bytes proof = Hex("E9 05 55 04 12 34 00 00 00 00");  // L = 5 pads to two blocks
  // With L = 5 the check byte goes to index 6. The three zeros behind it are the room for the
  // padding up to 10 bytes.
  SetFrameCrc(proof);
  ASSERT_EQ(EncryptBuff_CBC(proof, device, VectorConstants()), 10u);
  ASSERT_TRUE(DecryptBuff_CBC(proof, cell, VectorConstants()));
  EXPECT_EQ(cell.rxCounter(), kX1 + 1);
  EXPECT_EQ(Bytes(proof.begin() + 2, proof.begin() + 6), Hex("55 04 12 34"));

  Bytes answer = Hex(kKeepAlivePlain);
  answer.resize(10);
  // Receiving the proof moved only the receive counter, so the cell still transmits under X1 and
  // the answer equals the stored datagram byte for byte.
  ASSERT_EQ(EncryptBuff_CBC(answer, cell, VectorConstants()), 10u);
  EXPECT_EQ(answer, Hex(kKeepAliveDatagram));
}

}  // namespace
}  // namespace lorvex
