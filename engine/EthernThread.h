// The Ethernet worker: drains the receive ring one datagram at a time under
// Lock, and on each one-second tick runs the repeat pass, with the link
// supervision pass every eleventh tick.
#pragma once

#include <atomic>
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

  TEngine& engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lorvex
