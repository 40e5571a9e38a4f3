// Auto-reset event: a worker sleeps on it and any thread wakes it. Signal()
// skips the notification when nobody waits, so a busy producer pays only an
// atomic load per datagram.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lorvex {

class WakeEvent {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      signalled_ = true;
    }
    if (waiting_.load(std::memory_order_acquire)) cv_.notify_one();
  }

  // Returns true when signalled (and resets), false on time-out.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    waiting_.store(true, std::memory_order_release);
    bool got = cv_.wait_for(g, timeout, [this] { return signalled_; });
    waiting_.store(false, std::memory_order_release);
    signalled_ = false;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  std::atomic<bool> waiting_{false};
};

}  // namespace lorvex
