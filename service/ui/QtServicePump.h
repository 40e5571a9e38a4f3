// The service wait's step in a window: a short nested event loop, so that
// the windows stay alive while a procedure waits for the device.
#pragma once

#include <functional>

#include "service/ServiceExchange.h"

namespace lorvex::service {

class TQtServicePump final : public IServicePump {
 public:
  static constexpr int kStepMs = 10;

  uint64_t NowMs() override;
  void PumpOnce() override;
  void WaitProgress(uint32_t elapsedMs, uint32_t timeoutMs) override {
    if (onProgress) onProgress(elapsedMs, timeoutMs);
  }

  // The thin progress bar of the wait.
  std::function<void(uint32_t elapsedMs, uint32_t timeoutMs)> onProgress;
};

}  // namespace lorvex::service
