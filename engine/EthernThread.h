// The Ethernet worker: drains the receive ring one datagram at a time under
// Lock while it holds the drain token, and on each one-second tick runs the
// repeat pass, with the link supervision pass every eleventh tick.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace lorvex {

class TEngine;

class TEthernThread {
 public:
  explicit TEthernThread(TEngine& engine) : engine_(engine) {}
  ~TEthernThread() { Stop(); }
  void Start();
  void Stop();  // returns once the loop has ended
  bool Running() const { return thread_.joinable(); }

 private:
  void Execute();
  // One round of the loop; returns whether it did any work.
  bool RunOnce();
  // Waits briefly, without sleeping, for the next datagram of dense
  // traffic; true when one came.
  bool SpinForDatagram();

  // A sleep this short means datagrams come densely.
  static constexpr std::chrono::microseconds kShortWait{60};
  static constexpr std::chrono::microseconds kSpinLimit{15};
  // Sleeps without a spin after a spin that found nothing.
  static constexpr int kSpinBackoff = 64;

  TEngine& engine_;
  std::atomic<bool> stop_{false};
  bool lastWaitShort_ = false;  // worker thread only
  // Taken when there is a datagram, let go before a spin or a sleep.
  bool holdsToken_ = false;
  int spinBackoff_ = 0;
  std::thread thread_;
};

}  // namespace lorvex
