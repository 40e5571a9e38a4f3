#include "engine/RxRing.h"

#include <algorithm>
#include <cstring>

#include "engine/WakeEvent.h"

namespace lorvex {

void RxRing::WriteLocked(const uint8_t* data, std::size_t size, std::string_view peerAddress,
                         uint16_t peerPort, uint8_t interfaceIndex) {
  uint16_t w = write_.load(std::memory_order_relaxed);
  RxSlot& slot = slots_[w];
  std::size_t n = std::min(size, kFrameSlotSize);
  slot.length = static_cast<uint16_t>(n);
  if (n) std::memcpy(slot.data.data(), data, n);
  std::size_t a = std::min(peerAddress.size(), slot.peerAddress.size() - 1);
  std::memcpy(slot.peerAddress.data(), peerAddress.data(), a);
  slot.peerAddress[a] = '\0';
  slot.peerPort = peerPort;
  slot.interfaceIndex = interfaceIndex;
  uint16_t next = static_cast<uint16_t>((w + 1) % kSlots);
  if (next != read_.load(std::memory_order_acquire)) write_.store(next, std::memory_order_release);
  received_.fetch_add(1, std::memory_order_relaxed);
}

void RxRing::Write(const uint8_t* data, std::size_t size, std::string_view peerAddress,
                   uint16_t peerPort, uint8_t interfaceIndex) {
  {
    std::lock_guard<std::mutex> g(writeMutex_);
    WriteLocked(data, size, peerAddress, peerPort, interfaceIndex);
  }
  if (wake_) wake_->Signal();
}

void RxRing::WriteBatch(const RxIncoming* items, std::size_t count, uint8_t interfaceIndex) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> g(writeMutex_);
    for (std::size_t i = 0; i < count; ++i)
      WriteLocked(items[i].data, items[i].size, items[i].peerAddress, items[i].peerPort,
                  interfaceIndex);
  }
  if (drain_)
    drain_->AfterWrite();
  else if (wake_)
    wake_->Signal();
}

bool RxRing::Read(RxSlot& out) {
  uint16_t r = read_.load(std::memory_order_relaxed);
  if (r == write_.load(std::memory_order_acquire)) return false;
  out = slots_[r];
  read_.store(static_cast<uint16_t>((r + 1) % kSlots), std::memory_order_release);
  return true;
}

}  // namespace lorvex
