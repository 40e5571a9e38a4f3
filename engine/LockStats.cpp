#include "engine/LockStats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lorvex {

thread_local TLockHoldTimer* TLockHoldTimer::current_ = nullptr;

TLockStats::TLockStats() {
  const char* v = std::getenv("LORVEX_LOCK_STATS");
  enabled_ = v && *v && std::strcmp(v, "0") != 0;
}

void TLockStats::Add(std::chrono::steady_clock::duration held) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(held).count();
  std::size_t b = 0;
  for (int64_t limitUs = 1; b < kBuckets - 1 && ns >= limitUs * 1000; limitUs *= 2) ++b;
  buckets_[b].fetch_add(1, std::memory_order_relaxed);
  int64_t longest = longestNs_.load(std::memory_order_relaxed);
  while (ns > longest && !longestNs_.compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
  }
}

std::string TLockStats::Text() const {
  std::string out;
  char line[96];
  for (std::size_t b = 0; b < kBuckets; ++b) {
    const uint64_t n = Count(b);
    if (!n) continue;
    if (b == kBuckets - 1) {
      std::snprintf(line, sizeof line, "Lock held >= %8llu us: %llu\n",
                    static_cast<unsigned long long>(1ull << (b - 1)), static_cast<unsigned long long>(n));
    } else {
      std::snprintf(line, sizeof line, "Lock held <  %8llu us: %llu\n",
                    static_cast<unsigned long long>(1ull << b), static_cast<unsigned long long>(n));
    }
    out += line;
  }
  std::snprintf(line, sizeof line, "Lock held longest: %.1f us\n",
                static_cast<double>(Longest().count()) / 1000.0);
  out += line;
  return out;
}

}  // namespace lorvex
