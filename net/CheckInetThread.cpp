/*
 * Runs the check on a thread of its own and passes each result to the hysteresis. The public
 * methods and the destructor only queue signals in events_; Run takes them one at a time and holds
 * the wait timeout, which is unset while idle. Checks therefore never overlap, and a signal sent
 * during a check is handled after it returns.
 */
#include "net/CheckInetThread.h"

#include <algorithm>
#include <utility>

#include "net/IcmpEcho.h"

namespace lorvex {

void TCheckInetThread::TEvents::Signal(TSignal signal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event already signalled stays signalled once; it moves behind the
    // others so the last request wins.
    pending_.erase(std::remove(pending_.begin(), pending_.end(), signal), pending_.end());
    // Start, Stop, Start queued during one check leaves Stop, Start, so checking goes on.
    pending_.push_back(signal);
  }
  cv_.notify_one();
}

TCheckInetThread::TSignal TCheckInetThread::TEvents::Wait(
    std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto any = [this] { return !pending_.empty(); };
  if (timeout) {
    // The predicate absorbs spurious wake-ups, and a signal pending at the deadline still wins
    // over kTimeout.
    if (!cv_.wait_for(lock, *timeout, any)) return TSignal::kTimeout;
  } else {
    cv_.wait(lock, any);
  }
  // Taking terminate first spares the destructor a check for a Start still queued.
  auto it = std::find(pending_.begin(), pending_.end(), TSignal::kTerminate);
  if (it == pending_.end()) it = pending_.begin();
  TSignal signal = *it;
  pending_.erase(it);
  return signal;
}

TCheckInetThread::TCheckInetThread(TInternetState& state, std::string internetHost)
    : TCheckInetThread(state, [host = std::move(internetHost)] {
        // A fresh client per check, as a failed one leaves nothing behind.
        TIcmpEcho echo(host, kInternetEchoWaitMs);
        return echo.Ping();
      }) {}

TCheckInetThread::TCheckInetThread(TInternetState& state, CheckFn check,
                                   std::chrono::milliseconds period)
    : hysteresis_(state), check_(std::move(check)), period_(period) {
  thread_ = std::thread([this] { Run(); });
}

TCheckInetThread::~TCheckInetThread() {
  events_.Signal(TSignal::kTerminate);
  if (thread_.joinable()) thread_.join();
}

void TCheckInetThread::Start() { events_.Signal(TSignal::kStart); }

void TCheckInetThread::Stop() { events_.Signal(TSignal::kStop); }

void TCheckInetThread::SetEnabled(bool enabled) {
  // Signalling under the lock keeps the signals in the same order as the changes of enabled_.
  std::lock_guard<std::mutex> lock(enabledMutex_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  events_.Signal(enabled ? TSignal::kStart : TSignal::kStop);
}

void TCheckInetThread::RunCheck() {
  bool success = false;
  try {
    success = check_ && check_();
  } catch (...) {
    success = false;  // any error is a failed check
  }
  hysteresis_.OnResult(success);
}

void TCheckInetThread::Run() {
  std::optional<std::chrono::milliseconds> timeout;  // idle until started
  for (;;) {
    switch (events_.Wait(timeout)) {
      case TSignal::kStart:
        RunCheck();
        // The period runs from the end of a check: one that takes 2000 ms puts 7000 ms between
        // starts at the default period.
        timeout = period_;
        break;
      case TSignal::kStop:
        timeout.reset();
        break;
      case TSignal::kTerminate:
        return;
      case TSignal::kTimeout:
        RunCheck();
        break;
    }
  }
}

}  // namespace lorvex
