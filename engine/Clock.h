// Time as the engine's procedures see it: tests inject a clock whose sleeps
// cost no real time.
#pragma once

#include <chrono>
#include <thread>

namespace lorvex {

class IClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~IClock() = default;
  virtual TimePoint Now() const = 0;
  virtual void SleepFor(std::chrono::milliseconds d) = 0;
};

class TSystemClock final : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace lorvex
