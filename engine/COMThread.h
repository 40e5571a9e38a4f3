// The serial worker: reads the workstation port (or takes an injected frame,
// or makes its own poll while the SurGard converter runs) and runs
// HandlerCOMRead under Lock.
#pragma once

#include <atomic>
#include <thread>

namespace lorvex {

class TEngine;

class TCOMThread {
 public:
  explicit TCOMThread(TEngine& engine) : engine_(engine) {}
  ~TCOMThread() { Stop(); }
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void Execute();

  TEngine& engine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lorvex
