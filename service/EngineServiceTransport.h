// The service transport over the running engine: every operation takes Lock
// briefly and sends outside it.
#pragma once

#include <array>
#include <optional>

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

  // The cell in use with this console number.
  std::optional<uint16_t> FindCell(uint8_t n1, uint8_t n2, uint8_t n3);
  // The cell's service notice: 1 makes the workstation link report the start
  // of service (0x2E), 2 its end (0x2F). False when the cell is not in use.
  bool SetServiceNotice(uint16_t cell, uint8_t notice);
  // The cell's console number and the address, port and interface its
  // device last sent from; none when the cell is not in use.
  std::optional<std::array<uint8_t, 3>> Console(uint16_t cell);
  std::optional<TServiceTarget> RecordedPeer(uint16_t cell);
  // The notice still waiting for the workstation link; 0 once reported.
  uint8_t ServiceNotice(uint16_t cell);

 private:
  TEngine& engine_;
};

}  // namespace lorvex::service
