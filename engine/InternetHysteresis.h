// Decides from single check results whether the wide-area network is up.
// The first result after start decides at once; afterwards going offline
// takes 7 failures in a row and going online 3 successes in a row, and one
// opposite result reloads the other countdown.
#pragma once

#include <cstdint>

#include "engine/InternetState.h"

namespace lorvex {

inline constexpr uint8_t kInternetFailureReload = 6;
inline constexpr uint8_t kInternetSuccessReload = 2;

class TInternetHysteresis {
 public:
  explicit TInternetHysteresis(TInternetState& state) : state_(state) {}

  // Called by the check thread only; the state is read by others lock-free.
  void OnResult(bool success);

 private:
  TInternetState& state_;
  uint8_t failureCountdown_ = 0;  // 0 at start, so the first result decides
  uint8_t successCountdown_ = 0;
};

}  // namespace lorvex
