#include "service/EngineServiceTransport.h"

#include "engine/Cipher.h"

namespace lorvex::service {

bool TEngineServiceTransport::SendToRecordedDevice(uint16_t cell, std::span<const uint8_t> bytes) {
  std::string address;
  uint16_t port = 0;
  uint8_t iface = 0;
  {
    std::lock_guard<std::mutex> g(engine_.Lock);
    const TClientRec& rec = engine_.Table().Cell(cell);
    if (!rec.inUse()) return false;
    address = rec.peerAddress();
    port = rec.peerPort();
    iface = rec.interfaceIndex();
  }
  return engine_.SendToDevice(iface, address, port, bytes.data(), bytes.size());
}

bool TEngineServiceTransport::SendToServiceTarget(const TServiceTarget& target,
                                                  std::span<const uint8_t> bytes) {
  return engine_.SendToDevice(target.interfaceIndex, target.address, target.port, bytes.data(),
                              bytes.size());
}

std::size_t TEngineServiceTransport::EncipherForCell(uint16_t cell, std::span<uint8_t> frame) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  TClientRec& rec = engine_.Table().Cell(cell);
  if (!rec.inUse()) return 0;
  return EncryptBuff_CBC(frame, rec, engine_.Cipher());
}

std::optional<std::array<uint8_t, 2>> TEngineServiceTransport::TelegramKeyPrefix(uint16_t cell) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  const TClientRec& rec = engine_.Table().Cell(cell);
  if (!rec.inUse()) return std::nullopt;
  const auto key = TelegramKey(rec);
  return std::array<uint8_t, 2>{key[0], key[1]};
}

}  // namespace lorvex::service
