#include "service/EngineServiceTransport.h"

#include <algorithm>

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

std::optional<std::array<uint8_t, 2>> TEngineServiceTransport::TelegramKeyPrefix(uint16_t cell) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count()) return std::nullopt;
  const TClientRec& rec = engine_.Table().View(cell);
  if (!rec.inUse()) return std::nullopt;
  const auto key = TelegramKey(rec);
  return std::array<uint8_t, 2>{key[0], key[1]};
}

std::optional<uint16_t> TEngineServiceTransport::FindCell(uint8_t n1, uint8_t n2, uint8_t n3) {
  return engine_.FindDevice(n1, n2, n3);
}

bool TEngineServiceTransport::SetServiceNotice(uint16_t cell, uint8_t notice) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count() || !engine_.Table().Cell(cell).inUse()) return false;
  engine_.Table().Cell(cell).setU8(rec::kServiceNotice, notice);
  return true;
}

std::optional<std::array<uint8_t, 3>> TEngineServiceTransport::Console(uint16_t cell) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count() || !engine_.Table().View(cell).inUse()) return std::nullopt;
  const TClientRec& c = engine_.Table().View(cell);
  return std::array<uint8_t, 3>{c.n1(), c.n2(), c.n3()};
}

std::optional<TServiceTarget> TEngineServiceTransport::RecordedPeer(uint16_t cell) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count() || !engine_.Table().View(cell).inUse()) return std::nullopt;
  const TClientRec& c = engine_.Table().View(cell);
  return TServiceTarget{c.peerAddress(), c.peerPort(), c.interfaceIndex()};
}

uint8_t TEngineServiceTransport::ServiceNotice(uint16_t cell) {
  std::lock_guard<std::mutex> g(engine_.Lock);
  if (cell >= engine_.Table().Count()) return 0;
  return engine_.Table().View(cell).u8(rec::kServiceNotice);
}

}  // namespace lorvex::service
