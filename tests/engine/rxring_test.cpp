/*
 * Checks the ring that holds received datagrams until a reader takes them, using numbered two-byte
 * datagrams so that losses and reordering show up. The tests fill it past its capacity of 255, run
 * it across the index wrap, and check how overlong data and peer text are cut.
 */
#include "engine/RxRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace lorvex {
namespace {

// Writes from up to but not including to. Two bytes, high one first, keep numbers above 255
// distinct: 1000 becomes 3 and 232.
void WriteNumbered(RxRing& ring, int from, int to) {
  for (int i = from; i < to; ++i) {
    uint8_t d[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    ring.Write(d, sizeof d, "127.0.0.1", 4000, 0);
  }
}

std::vector<int> DrainNumbers(RxRing& ring) {
  std::vector<int> got;
  RxSlot s;
  while (ring.Read(s)) got.push_back(s.data[0] << 8 | s.data[1]);
  return got;
}

// A full ring refuses new datagrams and keeps the old ones: 0 to 254 stay, the 45 from 255 to 299
// are lost. Received() counts the lost ones too.
TEST(RxRing, ThreeHundredWhileTheReaderIsHeldKeepsTheFirst255InOrder) {
  RxRing ring;
  WriteNumbered(ring, 0, 300);
  std::vector<int> got = DrainNumbers(ring);
  ASSERT_EQ(got.size(), 255u);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(got[i], i);
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Received(), 300u);
}

TEST(RxRing, FullRingKeepsWorkingAfterItIsDrainedAcrossTheWrap) {
  RxRing ring;
  WriteNumbered(ring, 0, 200);
  EXPECT_EQ(DrainNumbers(ring).size(), 200u);
  // Indexes now sit at 200: the next 255 wrap past slot 255.
  WriteNumbered(ring, 1000, 1300);
  // 56 datagrams fill slots 200 to 255 and 199 more go into slots 0 to 198, 255 in all, so the
  // last one kept is 1254.
  std::vector<int> got = DrainNumbers(ring);
  ASSERT_EQ(got.size(), 255u);
  EXPECT_EQ(got.front(), 1000);
  EXPECT_EQ(got.back(), 1254);
}

// 1000 datagrams pass through, but at most 100 wait at once, so nothing is dropped although the
// indexes wrap several times.
TEST(RxRing, InterleavedReadsLoseNothingBelowCapacity) {
  RxRing ring;
  std::vector<int> got;
  for (int round = 0; round < 10; ++round) {
    WriteNumbered(ring, round * 100, round * 100 + 100);
    auto part = DrainNumbers(ring);
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(RxRing, LongDatagramIsCutTo128AndSlotFieldsAreKept) {
  RxRing ring;
  std::vector<uint8_t> big(200);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  ring.Write(big.data(), big.size(), "192.168.100.200", 5123, 2);
  RxSlot s;
  ASSERT_TRUE(ring.Read(s));
  EXPECT_EQ(s.length, 128);
  // Each byte equals its index, so 127 in the last kept position shows that the start of the
  // datagram survived.
  EXPECT_EQ(s.data[127], 127);
  EXPECT_EQ(s.PeerAddress(), "192.168.100.200");
  EXPECT_EQ(s.peerPort, 5123);
  EXPECT_EQ(s.interfaceIndex, 2);
}

TEST(RxRing, OverlongPeerTextIsCutToTheSlot) {
  RxRing ring;
  uint8_t d = 1;
  ring.Write(&d, 1, "1234567890123456789", 1, 0);
  RxSlot s;
  ASSERT_TRUE(ring.Read(s));
  // 16 of the 19 characters fit. The text then fills the field completely, and PeerAddress() must
  // still stop at its end.
  EXPECT_EQ(s.PeerAddress(), "1234567890123456");
}

}  // namespace
}  // namespace lorvex
