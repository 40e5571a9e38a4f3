// Auto-reset event: a worker sleeps on it and any thread wakes it. A signal
// costs the producer two atomic operations; only the first signal after the
// worker went to sleep takes the mutex and notifies, so a burst of datagrams
// wakes a sleeping worker once and a busy one never.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lorvex {

class WakeEvent {
 public:
  void Signal() {
    signalled_.store(true, std::memory_order_seq_cst);
    // The waiter announces itself before it tests the signal, so either it
    // sees the signal or we see it waiting (both sides sequentially consistent).
    if (waiting_.exchange(false, std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> g(mutex_);
      notifies_.fetch_add(1, std::memory_order_relaxed);
      cv_.notify_one();
    }
  }

  // Returns true when signalled (and resets), false on time-out.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    waiting_.store(true, std::memory_order_seq_cst);
    bool got = cv_.wait_for(g, timeout,
                            [this] { return signalled_.load(std::memory_order_seq_cst); });
    waiting_.store(false, std::memory_order_seq_cst);
    signalled_.store(false, std::memory_order_seq_cst);
    return got;
  }

  // True from the moment a waiter is about to sleep until a signal or its
  // time-out ends the wait.
  bool Sleeping() const { return waiting_.load(std::memory_order_seq_cst); }
  // Notifications sent since start: one per sleep that a signal ended.
  uint64_t Notifies() const { return notifies_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> signalled_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<uint64_t> notifies_{0};
};

}  // namespace lorvex
