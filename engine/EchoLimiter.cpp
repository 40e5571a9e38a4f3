#include "engine/EchoLimiter.h"

#include <algorithm>

namespace lorvex {

bool TEchoLimiter::Refill(Bucket& b, IClock::TimePoint now, double rate, double burst) {
  if (now > b.last) {
    const double seconds = std::chrono::duration<double>(now - b.last).count();
    b.tokens = std::min(burst, b.tokens + seconds * rate);
    b.last = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  return false;
}

void TEchoLimiter::DropIdle(IClock::TimePoint now) {
  // Sources whose bucket has refilled carry no state worth keeping.
  const auto refillTime = std::chrono::duration<double>(kPerSourceBurst / kPerSourceRate);
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (now - it->second.last >= refillTime) it = sources_.erase(it);
    else ++it;
  }
}

TEchoLimiter::Verdict TEchoLimiter::RefuseTotal() {
  const bool first = !total_.limited;
  total_.limited = true;
  return first ? Verdict::TotalLimitedFirst : Verdict::Limited;
}

TEchoLimiter::Verdict TEchoLimiter::Take(std::string_view address, uint16_t port,
                                         IClock::TimePoint now) {
  std::string key(address);
  key += ':';
  key += std::to_string(port);
  if (!totalStarted_) {
    total_.last = now;
    totalStarted_ = true;
  }
  auto it = sources_.find(key);
  if (it == sources_.end()) {
    if (sources_.size() >= kMaxSources) DropIdle(now);
    if (sources_.size() >= kMaxSources) {
      // Too many senders at once: only the common bound applies to newcomers.
      if (Refill(total_, now, kTotalRate, kTotalBurst)) {
        total_.limited = false;
        return Verdict::Answer;
      }
      return RefuseTotal();
    }
    it = sources_.emplace(std::move(key), Bucket{kPerSourceBurst, now, false}).first;
  }
  Bucket& b = it->second;
  if (!Refill(b, now, kPerSourceRate, kPerSourceBurst)) {
    const bool first = !b.limited;
    b.limited = true;
    return first ? Verdict::SourceLimitedFirst : Verdict::Limited;
  }
  if (!Refill(total_, now, kTotalRate, kTotalBurst)) {
    b.tokens += 1;  // not this source's fault
    return RefuseTotal();
  }
  b.limited = false;
  total_.limited = false;
  return Verdict::Answer;
}

}  // namespace lorvex
