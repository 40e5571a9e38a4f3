#include "service/EngineServiceTransport.h"

#include "engine/Cipher.h"

namespace lorvex::service {

bool TEngineServiceTransport::SendToRecordedDevice(uint16_t cell, std::span<const uint8_t> bytes) {
  const std::optional<TDeviceInfo> d = engine_.DeviceInfo(cell);
  if (!d || !d->inUse) return false;
  return engine_.SendToDevice(d->interfaceIndex, d->address, d->port, bytes.data(), bytes.size());
}

bool TEngineServiceTransport::SendToServiceTarget(const TServiceTarget& target,
                                                  std::span<const uint8_t> bytes) {
  return engine_.SendToDevice(target.interfaceIndex, target.address, target.port, bytes.data(),
                              bytes.size());
}

std::size_t TEngineServiceTransport::EncipherForCell(uint16_t cell, std::span<uint8_t> frame) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count()) return 0;
  TClientRec& rec = engine_.Table().Cell(cell);
  if (!rec.inUse()) return 0;
  return EncryptBuff_CBC(frame, rec, engine_.Cipher());
}

}  // namespace lorvex::service
