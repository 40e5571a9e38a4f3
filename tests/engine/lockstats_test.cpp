// The Lock hold histogram: which bucket a hold lands in, the longest hold,
// and time with Lock released inside a hold left out.
#include "engine/LockStats.h"

#include <gtest/gtest.h>

namespace lorvex {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

TEST(LockStats, HoldsLandInPowerOfTwoMicrosecondBuckets) {
  struct Case {
    nanoseconds held;
    std::size_t bucket;
  };
  const Case cases[] = {
      {nanoseconds(0), 0},          {nanoseconds(999), 0},       {microseconds(1), 1},
      {nanoseconds(1999), 1},       {microseconds(2), 2},        {microseconds(1000), 10},
      {microseconds(1 << 17), 18},  {microseconds(1 << 18), 19}, {std::chrono::seconds(5), 19},
  };
  for (const Case& c : cases) {
    TLockStats s;
    s.Add(c.held);
    for (std::size_t b = 0; b < TLockStats::kBuckets; ++b)
      EXPECT_EQ(s.Count(b), b == c.bucket ? 1u : 0u) << c.held.count() << " ns, bucket " << b;
    EXPECT_EQ(s.Longest(), c.held);
  }
}

TEST(LockStats, TimeWithLockReleasedIsNotCounted) {
  TLockStats s;
  s.Enable(true);
  {
    TLockHoldTimer t(s);
    TLockHoldTimer::Released(std::chrono::hours(1));  // far more than the hold took
  }
  EXPECT_EQ(s.Count(0), 1u);  // counted, as less than a microsecond
  TLockHoldTimer::Released(std::chrono::hours(1));  // no hold running: ignored
  TLockStats off;
  off.Enable(false);
  { TLockHoldTimer t(off); }
  for (std::size_t b = 0; b < TLockStats::kBuckets; ++b) EXPECT_EQ(off.Count(b), 0u);
}

}  // namespace
}  // namespace lorvex
