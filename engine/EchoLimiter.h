// Bounds the plain echoes the server answers. An echo is returned to its
// sender, so a spoofed sender makes the server send to anyone it names: a
// datagram naming the server's own listener would loop inside it, and one
// naming another server would loop between the two. Each source (address and
// port: devices behind one NAT address have ports of their own) gets a few
// echoes a second, plenty for a device testing its link, and all sources
// together a bounded number.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/Clock.h"

namespace lorvex {

class TEchoLimiter {
 public:
  static constexpr double kPerSourceRate = 4;     // echoes per second per source
  static constexpr double kPerSourceBurst = 8;
  static constexpr double kTotalRate = 1000;      // echoes per second, all sources
  static constexpr double kTotalBurst = 2000;
  static constexpr std::size_t kMaxSources = 4096;

  enum class Verdict { Answer, Limited, SourceLimitedFirst, TotalLimitedFirst };

  // *LimitedFirst: the source (or all echo traffic together) has just passed
  // its limit; the caller says so once. Later refusals of the same run are
  // Limited.
  Verdict Take(std::string_view address, uint16_t port, IClock::TimePoint now);

 private:
  struct Bucket {
    double tokens = 0;
    IClock::TimePoint last{};
    bool limited = false;
  };
  static bool Refill(Bucket& b, IClock::TimePoint now, double rate, double burst);
  void DropIdle(IClock::TimePoint now);
  Verdict RefuseTotal();

  std::unordered_map<std::string, Bucket> sources_;
  Bucket total_{kTotalBurst, {}, false};
  bool totalStarted_ = false;
};

}  // namespace lorvex
