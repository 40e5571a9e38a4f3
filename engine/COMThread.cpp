/*
 * Each round of the worker takes input from one source, an injected frame before all others, then
 * the converter's own poll, then the port. Waiting is done without Lock; the handler call and the
 * settling of the table that follows it share one hold of Lock.
 */
#include "engine/COMThread.h"

#include <array>
#include <chrono>

#include "engine/Engine.h"

namespace lorvex {

void TCOMThread::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this] { Execute(); });
}

// The flag is set before the signal so that the woken loop sees it. The join waits for the current
// round, which may need Lock, so the caller must not hold Lock.
void TCOMThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  engine_.comWake_.Signal();
  thread_.join();
}

void TCOMThread::Execute() {
  using namespace std::chrono_literals;
  IWorkstationPort* port = engine_.port_;
  ISerialHandler* handler = engine_.serialHandler_;
  // Asked again in each round, so a changed setting takes effect without restarting the worker.
  auto portInUse = [&] {
    return port && port->InUse() && !engine_.settings_.installer.load() &&
           !engine_.SurGardEnabled.load();
  };
  if (portInUse()) port->Purge();
  if (handler) handler->OnSerialWorkerStart();

  std::array<uint8_t, kFrameSlotSize> rx{};
  while (!stop_.load(std::memory_order_acquire)) {
    if (engine_.TakeInjectedFrame(rx)) {
      // Byte 1 counts what follows the first two bytes: 10 gives 12 bytes, cut to the buffer size.
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(rx[1]) + 2, rx.size());
      std::lock_guard<std::mutex> g(engine_.Lock);
      TLockHoldTimer held(engine_.lockStats_);
      if (handler) handler->HandlerCOMRead(rx.data(), n, true);
      engine_.table_.Settle();
      continue;
    }
    std::size_t count = 0;
    if (engine_.SurGardRunning.load(std::memory_order_acquire)) {
      // The converter has no workstation to poll us: make our own poll.
      std::this_thread::sleep_for(1ms);
      count = 1;
    } else if (portInUse()) {
      count = port->Read(rx.data(), rx.size());  // waits briefly for input
    } else {
      // No port: sleep until an injected frame or the stop request.
      engine_.comWake_.WaitFor(100ms);
      continue;
    }
    if (count) {
      std::lock_guard<std::mutex> g(engine_.Lock);
      TLockHoldTimer held(engine_.lockStats_);
      if (handler) handler->HandlerCOMRead(rx.data(), count, false);
      engine_.table_.Settle();
    }
  }
}

}  // namespace lorvex
