#include "engine/EthernThread.h"

#include <chrono>

#include "engine/Engine.h"

namespace lorvex {

void TEthernThread::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  thread_ = std::thread([this] { Execute(); });
}

void TEthernThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true);
  engine_.ethernWake_.Signal();
  thread_.join();
}

bool TEthernThread::RunOnce() {
  bool worked = false;
  IEthernetHandler* handler = engine_.ethernetHandler_;
  ILinkTicks* ticks = engine_.linkTicks_;
  if (!engine_.ring_.Empty() && (holdsToken_ || (holdsToken_ = engine_.TakeDrainToken()))) {
    RxSlot slot;  // working copy; the ring slot is free again once copied
    std::lock_guard<std::mutex> g(engine_.Lock);
    TLockHoldTimer held(engine_.lockStats_);
    engine_.HandleNextSlot(slot);
    worked = true;
  }
  if (ticks && ticks->PassPending()) {
    // One slice of a long pass between two datagrams.
    std::lock_guard<std::mutex> g(engine_.Lock);
    TLockHoldTimer held(engine_.lockStats_);
    ticks->ContinuePass();
    engine_.table_.Settle();
    worked = true;
  }
  if (engine_.FlI_GivTimer.exchange(false, std::memory_order_acq_rel)) {
    std::lock_guard<std::mutex> g(engine_.Lock);
    TLockHoldTimer held(engine_.lockStats_);
    if (engine_.supervisionSecond_ >= 10) {
      engine_.supervisionSecond_ = 0;
      if (ticks) ticks->SupervisionPass();
    } else {
      ++engine_.supervisionSecond_;
    }
    if (ticks) ticks->RepeatPass();
    engine_.table_.Settle();
    worked = true;
  }
  if (engine_.regOneCheckRequested_.exchange(false, std::memory_order_acq_rel)) {
    std::lock_guard<std::mutex> g(engine_.Lock);
    TLockHoldTimer held(engine_.lockStats_);
    if (handler) handler->CheckRegOneNumber();
    engine_.table_.Settle();
    worked = true;
  }
  return worked;
}

namespace {

// Answers kept before they are sent while a burst is still being drained.
constexpr std::size_t kFlushAt = TSendBatch::kCapacity / 2;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

bool TEthernThread::SpinForDatagram() {
  // Only while datagrams come closer together than a sleep and a wake-up
  // take; a spin that finds nothing turns spinning off for a while, so that
  // sparse traffic never pays for it.
  if (spinBackoff_ > 0) {
    --spinBackoff_;
    return false;
  }
  if (!lastWaitShort_) return false;
  const auto end = std::chrono::steady_clock::now() + kSpinLimit;
  do {
    for (int i = 0; i < 32; ++i) {
      // A listener that drains the ring itself is not waited for.
      if (!engine_.ring_.Empty() && !engine_.drainToken_.load(std::memory_order_relaxed))
        return true;
      CpuRelax();
    }
  } while (std::chrono::steady_clock::now() < end && !stop_.load(std::memory_order_relaxed));
  spinBackoff_ = kSpinBackoff;
  return false;
}

void TEthernThread::Execute() {
  using namespace std::chrono_literals;
  while (!stop_.load(std::memory_order_acquire)) {
    const bool worked = RunOnce();
    // The answers of a burst leave together once it is drained (or a
    // good part of it), outside Lock.
    if (holdsToken_ && (engine_.sendBatch_.Size() >= kFlushAt || engine_.ring_.Empty()))
      engine_.FlushSends();
    if (worked) continue;
    if (holdsToken_) {
      // A datagram written before the token was free is drained now; one
      // written after it finds the token free.
      engine_.ReleaseDrainToken();
      holdsToken_ = false;
      if (!engine_.ring_.Empty()) continue;
    }
    if (SpinForDatagram()) continue;
    // Ring writes, the tick and the requests all signal the event, so an
    // idle worker sleeps until there is work; the time-out is a safety net.
    const auto slept = std::chrono::steady_clock::now();
    const bool signalled = engine_.ethernWake_.WaitFor(1s);
    lastWaitShort_ = std::chrono::steady_clock::now() - slept < kShortWait;
    // Datagrams that waited for the safety net while nobody drained were
    // left behind by a holder of the drain token: a fault, counted so that
    // it shows. (A listener that holds the token is draining them.)
    if (!signalled && !engine_.ring_.Empty() && engine_.TakeDrainToken()) {
      holdsToken_ = true;
      if (!engine_.ring_.Empty()) engine_.timeoutFinds_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (holdsToken_) engine_.ReleaseDrainToken();
  holdsToken_ = false;
}

}  // namespace lorvex
