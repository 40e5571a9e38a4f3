// The counting parts of the window timers that drive the engine: the
// five-minute window of AvtStop, the delayed table save of TimerWriteFile and
// the second-instance rule of TimerProxi. The window (or the headless host)
// owns the real timers and calls these on each tick.
#pragma once

#include <cstdint>

namespace lorvex {

// AvtStop: a one-second timer that runs out on its 301st tick.
class TAvtStop {
 public:
  static constexpr int kTicks = 300;
  void Enable() { enabled_ = true; }
  bool Enabled() const { return enabled_; }
  // Returns true on the tick that ends the window (the timer is then off).
  bool Tick() {
    if (!enabled_) return false;
    if (++ticks_ <= kTicks) return false;
    enabled_ = false;
    ticks_ = 0;
    return true;
  }

 private:
  bool enabled_ = false;
  int ticks_ = 0;
};

// TimerWriteFile: every ten seconds; a save request starts a countdown of
// three ticks, and the table is saved on the fourth tick after the request.
class TDelayedSave {
 public:
  // Returns true when the table is to be saved now.
  bool Tick(bool requested) {
    if (countdown_ > 0) return --countdown_ == 0;
    if (requested) countdown_ = 3;
    return false;
  }
  bool Counting() const { return countdown_ > 0; }

 private:
  int countdown_ = 0;
};

// TimerProxi, two seconds after start: a closed workstation port in the
// standard edition (without the SurGard converter) means another copy holds it.
inline bool SecondInstanceSuspected(bool portOpen, bool installer, bool manufacturer,
                                    bool surGardEnabled) {
  return !(portOpen || installer || manufacturer || surGardEnabled);
}

}  // namespace lorvex
