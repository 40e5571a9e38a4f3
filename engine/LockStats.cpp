#include "engine/LockStats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>
#include <time.h>

namespace lorvex {

thread_local TLockHoldTimer* TLockHoldTimer::current_ = nullptr;

TLockStats::TLockStats() {
  const char* v = std::getenv("LORVEX_LOCK_STATS");
  enabled_ = v && *v && std::strcmp(v, "0") != 0;
  detailed_ = enabled_ && std::strcmp(v, "2") == 0;
}

TLockStats::TThreadUse TLockStats::ThreadUse() {
  TThreadUse u;
  // The thread clock is exact; the rusage times move by scheduler ticks.
  timespec ts{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
    u.cpuNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  rusage r{};
  if (::getrusage(RUSAGE_THREAD, &r) != 0) return u;
  u.waited = static_cast<uint64_t>(r.ru_nvcsw);
  u.preempted = static_cast<uint64_t>(r.ru_nivcsw);
  return u;
}

void TLockStats::Add(std::chrono::steady_clock::duration held, const char* file, uint32_t line,
                     const TThreadUse* use) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(held).count();
  std::size_t b = 0;
  for (int64_t limitUs = 1; b < kBuckets - 1 && ns >= limitUs * 1000; limitUs *= 2) ++b;
  buckets_[b].fetch_add(1, std::memory_order_relaxed);
  int64_t longest = longestNs_.load(std::memory_order_relaxed);
  while (ns > longest && !longestNs_.compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
  }
  if (held < kSlowHold) return;
  std::lock_guard<std::mutex> g(slowMutex_);
  for (TSlowSite& site : slow_) {
    if (!site.file) {
      site.file = file;
      site.line = line;
    } else if (site.line != line || std::strcmp(site.file, file) != 0) {
      continue;
    }
    ++site.count;
    site.longestNs = std::max(site.longestNs, ns);
    if (use) {
      site.cpuNs += use->cpuNs;
      site.waited += use->waited;
      site.preempted += use->preempted;
    }
    return;
  }
  ++slowUnplaced_;
}

void TLockStats::Reset() {
  for (auto& b : buckets_) b.store(0, std::memory_order_relaxed);
  longestNs_.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(slowMutex_);
  slow_ = {};
  slowUnplaced_ = 0;
}

std::vector<TLockStats::TSlowSite> TLockStats::SlowSites() const {
  std::lock_guard<std::mutex> g(slowMutex_);
  std::vector<TSlowSite> out;
  for (const TSlowSite& site : slow_)
    if (site.file) out.push_back(site);
  return out;
}

std::string TLockStats::Text() const {
  std::string out;
  char line[256];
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
  for (const TSlowSite& site : SlowSites()) {
    // The last two parts of the path are enough to find the place.
    const char* name = site.file;
    const char* cut = std::strrchr(name, '/');
    if (cut) {
      const char* before = cut;
      while (before > name && before[-1] != '/') --before;
      name = before;
    }
    std::snprintf(line, sizeof line, "Lock held >= %lld us at %s:%u: %llu, longest %.1f us\n",
                  static_cast<long long>(kSlowHold.count()), name, site.line,
                  static_cast<unsigned long long>(site.count),
                  static_cast<double>(site.longestNs) / 1000.0);
    out += line;
    if (detailed_) {
      std::snprintf(line, sizeof line,
                    "  holder's CPU %.1f us in all, waited in the system %llu, preempted %llu\n",
                    static_cast<double>(site.cpuNs) / 1000.0,
                    static_cast<unsigned long long>(site.waited),
                    static_cast<unsigned long long>(site.preempted));
      out += line;
    }
  }
  std::lock_guard<std::mutex> g(slowMutex_);
  if (slowUnplaced_) {
    std::snprintf(line, sizeof line, "Lock held >= %lld us elsewhere: %llu\n",
                  static_cast<long long>(kSlowHold.count()),
                  static_cast<unsigned long long>(slowUnplaced_));
    out += line;
  }
  return out;
}

}  // namespace lorvex
