// Histogram of how long Lock is held, switched on by the environment
// variable LORVEX_LOCK_STATS (any value but "0"): the workers and the sliced
// table operations time each hold, and the histogram goes to standard error
// when the workers stop. Off, a hold costs one relaxed load.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lorvex {

class TLockStats {
 public:
  // Buckets: below 1 us, below 2 us, ... below 2^(kBuckets-2) us, and above.
  static constexpr std::size_t kBuckets = 20;

  TLockStats();
  bool Enabled() const { return enabled_; }
  void Enable(bool on) { enabled_ = on; }
  // Level 2 of the variable: each hold also reads the thread's CPU time and
  // context switches, so that a long hold tells work from preemption.
  bool Detailed() const { return detailed_; }
  void EnableDetail(bool on) { detailed_ = on; }
  // A hold of kSlowHold or more is also counted against the place that took
  // Lock, so that the run names what to shorten.
  static constexpr std::chrono::microseconds kSlowHold{1000};
  static constexpr std::size_t kSlowSites = 32;
  struct TSlowSite {
    const char* file = nullptr;
    uint32_t line = 0;
    uint64_t count = 0;
    int64_t longestNs = 0;
    // With detail: over these holds, the holder's CPU time and how often it
    // waited in the system (voluntary switch) or was preempted.
    int64_t cpuNs = 0;
    uint64_t waited = 0;
    uint64_t preempted = 0;
  };
  struct TThreadUse {
    int64_t cpuNs = 0;
    uint64_t waited = 0;
    uint64_t preempted = 0;
  };
  static TThreadUse ThreadUse();  // of the calling thread

  // file and line name the place (a string that lives as long as the program).
  void Add(std::chrono::steady_clock::duration held, const char* file = "", uint32_t line = 0,
           const TThreadUse* use = nullptr);
  uint64_t Count(std::size_t bucket) const { return buckets_[bucket].load(std::memory_order_relaxed); }
  std::chrono::nanoseconds Longest() const {
    return std::chrono::nanoseconds(longestNs_.load(std::memory_order_relaxed));
  }
  void Reset();  // forgets every hold so far
  std::string Text() const;  // one line per bucket that was hit, then the slow places
  std::vector<TSlowSite> SlowSites() const;

 private:
  bool enabled_ = false;
  bool detailed_ = false;
  mutable std::mutex slowMutex_;  // taken only for slow holds and to read them
  std::array<TSlowSite, kSlowSites> slow_{};
  uint64_t slowUnplaced_ = 0;  // slow holds beyond kSlowSites places
  std::array<std::atomic<uint64_t>, kBuckets> buckets_{};
  std::atomic<int64_t> longestNs_{0};
};

// Declared right after the lock guard, it times the hold up to the guard's release.
// A handler that releases Lock for a while (the link's retransmission
// pause) says so through Released, and that time is not counted.
class TLockHoldTimer {
 public:
  // The defaults name the place that declares the timer.
  explicit TLockHoldTimer(TLockStats& s, const char* file = __builtin_FILE(),
                          uint32_t line = __builtin_LINE())
      : stats_(s.Enabled() ? &s : nullptr),
        file_(file),
        line_(line),
        start_(stats_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}),
        outer_(current_) {
    current_ = this;
    if (stats_ && stats_->Detailed()) use_ = TLockStats::ThreadUse();
  }
  ~TLockHoldTimer() {
    current_ = outer_;
    if (!stats_) return;
    const auto held = std::chrono::steady_clock::now() - start_ - released_;
    if (stats_->Detailed() && held >= TLockStats::kSlowHold) {
      const TLockStats::TThreadUse now = TLockStats::ThreadUse();
      const TLockStats::TThreadUse spent{now.cpuNs - use_.cpuNs, now.waited - use_.waited,
                                         now.preempted - use_.preempted};
      stats_->Add(held, file_, line_, &spent);
    } else {
      stats_->Add(held, file_, line_);
    }
  }
  TLockHoldTimer(const TLockHoldTimer&) = delete;
  TLockHoldTimer& operator=(const TLockHoldTimer&) = delete;

  static void Released(std::chrono::steady_clock::duration d) {
    if (current_) current_->released_ += d;
  }

 private:
  static thread_local TLockHoldTimer* current_;
  TLockStats* stats_;
  const char* file_;
  uint32_t line_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration released_{0};
  TLockHoldTimer* outer_;
  TLockStats::TThreadUse use_{};
};

}  // namespace lorvex
