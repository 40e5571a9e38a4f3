/*
 * Turns single check results into a steady online or offline state; each result reloads the
 * opposite countdown, so only an unbroken run switches.
 */
#include "engine/InternetHysteresis.h"

namespace lorvex {

void TInternetHysteresis::OnResult(bool success) {
  if (success) {
    failureCountdown_ = kInternetFailureReload;
    // The switch comes on the success after the countdown reaches 0.
    if (successCountdown_ > 0) {
      --successCountdown_;
    } else if (!state_.online.load()) {
      state_.online = true;
      state_.offline = false;
      state_.restoredPending = true;
    }
  } else {
    successCountdown_ = kInternetSuccessReload;
    if (failureCountdown_ > 0) {
      --failureCountdown_;
    } else if (!state_.offline.load()) {
      state_.offline = true;
      state_.online = false;
      state_.lostPending = true;
    }
  }
}

}  // namespace lorvex
