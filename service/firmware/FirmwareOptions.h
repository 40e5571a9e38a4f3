// What the window or the control command chooses for a firmware loading.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/ServiceState.h"

namespace lorvex::service::firmware {

// Bytes done of the total (ProgressBar1).
using TProgressFn = std::function<void(std::size_t done, std::size_t total)>;

// The factory address of a device sitting in its boot loader.
inline const TServiceTarget kEmergencyTarget{"10.0.3.1", 5000, 0};

struct TFirmwareOptions {
  // "Новый загрузчик" (CheckNewZagr): checked in the delivered build.
  bool newBootLoader = true;
  // The manufacturer edition skips the version query and the chip match.
  bool manufacturer = false;
  TProgressFn progress;
  // Where the emergency loadings go.
  TServiceTarget emergencyTarget = kEmergencyTarget;
};

}  // namespace lorvex::service::firmware
