// The service transport over the running engine: every operation takes Lock
// briefly and sends outside it.
#pragma once

#include "engine/Engine.h"
#include "service/ServiceExchange.h"

namespace lorvex::service {

class TEngineServiceTransport final : public IServiceTransport {
 public:
  explicit TEngineServiceTransport(TEngine& engine) : engine_(engine) {}
  bool SendToRecordedDevice(uint16_t cell, std::span<const uint8_t> bytes) override;
  bool SendToServiceTarget(const TServiceTarget& target, std::span<const uint8_t> bytes) override;
  std::size_t EncipherForCell(uint16_t cell, std::span<uint8_t> frame) override;
  std::optional<std::array<uint8_t, 2>> TelegramKeyPrefix(uint16_t cell) override;

 private:
  TEngine& engine_;
};

}  // namespace lorvex::service
