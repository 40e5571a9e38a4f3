// The Lock hold histogram: which bucket a hold lands in, the longest hold,
// and time with Lock released inside a hold left out.
#include "engine/LockStats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Slow holds are counted against the place that took Lock, one entry per
// place, and the text names each place with its count and longest hold.
TEST(LockStats, SlowHoldsNamedByTheirPlace) {
  TLockStats s;
  struct TPlace {
    const char* file;
    uint32_t line;
  };
  const TPlace here{"/src/engine/lockstats_test.cpp", 10}, there{"lockstats_test.cpp", 20};
  struct Case {
    nanoseconds held;
    const TPlace* where;
  };
  const Case cases[] = {
      {microseconds(999), &here},   // below the threshold: not a slow hold
      {microseconds(1000), &here},  {microseconds(3000), &here},
      {microseconds(2500), &there},
  };
  for (const Case& c : cases) s.Add(c.held, c.where->file, c.where->line);
  const std::vector<TLockStats::TSlowSite> sites = s.SlowSites();
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].line, here.line);
  EXPECT_EQ(sites[0].count, 2u);
  EXPECT_EQ(sites[0].longestNs, 3'000'000);
  EXPECT_EQ(sites[1].line, there.line);
  EXPECT_EQ(sites[1].count, 1u);
  const std::string text = s.Text();
  TLockStats copy;
  copy.Add(microseconds(1500), here.file, here.line);
  copy.Reset();
  EXPECT_TRUE(copy.SlowSites().empty());
  EXPECT_EQ(copy.Longest(), nanoseconds(0));
  EXPECT_EQ(copy.Count(10), 0u);
  EXPECT_NE(text.find(" at engine/lockstats_test.cpp:10: 2, longest 3000.0 us"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" at lockstats_test.cpp:20: 1,"), std::string::npos) << text;

  // A timer names the line that declared it.
  TLockStats timed;
  timed.Enable(true);
  int line = 0;
  {
    TLockHoldTimer t(timed);
    line = __LINE__ - 1;
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(1500);
    while (std::chrono::steady_clock::now() < spinUntil) {
    }
  }
  ASSERT_EQ(timed.SlowSites().size(), 1u);
  EXPECT_EQ(timed.SlowSites()[0].line, static_cast<uint32_t>(line));
  EXPECT_NE(std::string(timed.SlowSites()[0].file).find("lockstats_test.cpp"), std::string::npos);
}

// With detail, the holder's CPU time and switches add up per place, and a
// timed hold that only spins spends CPU time for most of its length.
TEST(LockStats, DetailTellsWorkFromPreemption) {
  TLockStats s;
  s.EnableDetail(true);
  const TLockStats::TThreadUse a{400'000, 1, 0}, b{100'000, 0, 2};
  s.Add(microseconds(2000), "engine/X.cpp", 7, &a);
  s.Add(microseconds(3000), "engine/X.cpp", 7, &b);
  ASSERT_EQ(s.SlowSites().size(), 1u);
  const TLockStats::TSlowSite site = s.SlowSites()[0];
  EXPECT_EQ(site.cpuNs, 500'000);
  EXPECT_EQ(site.waited, 1u);
  EXPECT_EQ(site.preempted, 2u);
  EXPECT_NE(s.Text().find("holder's CPU 500.0 us in all, waited in the system 1, preempted 2"),
            std::string::npos)
      << s.Text();

  TLockStats timed;
  timed.Enable(true);
  timed.EnableDetail(true);
  {
    TLockHoldTimer t(timed);
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(3000);
    while (std::chrono::steady_clock::now() < spinUntil) {
    }
  }
  ASSERT_EQ(timed.SlowSites().size(), 1u);
  EXPECT_GT(timed.SlowSites()[0].cpuNs, 0);
}

}  // namespace
}  // namespace lorvex
