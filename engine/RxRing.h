// Receive ring between the three UDP listeners and the Ethernet worker.
// 256 slots; at most 255 unread datagrams. When the ring is full the write
// index stays put, so further datagrams overwrite the one slot the worker
// does not read, and the unread ones are kept.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "engine/ClientRec.h"

namespace lorvex {

class WakeEvent;

// Told once a listener's batch is in the ring, in place of the wake-up: it
// may drain the ring on the listener's own thread.
class IRxDrain {
 public:
  virtual void AfterWrite() = 0;

 protected:
  ~IRxDrain() = default;
};

struct RxSlot {
  uint16_t length = 0;                    // valid bytes in data, at most 128
  std::array<uint8_t, kFrameSlotSize> data{};
  std::array<char, 17> peerAddress{};     // dotted IPv4, zero-terminated
  uint16_t peerPort = 0;
  uint8_t interfaceIndex = 0;             // 0, 1, 2 = interface 1, 2, 3 (GSM)

  std::string_view PeerAddress() const { return std::string_view(peerAddress.data()); }
};

// One received datagram as a listener hands it over.
struct RxIncoming {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::string_view peerAddress;
  uint16_t peerPort = 0;
};

class RxRing {
 public:
  static constexpr uint16_t kSlots = 256;

  // Wakes the worker after each write (once for a batch); may be null.
  void SetWake(WakeEvent* wake) { wake_ = wake; }
  // When set, WriteBatch tells it instead of waking; may be null.
  void SetDrain(IRxDrain* drain) { drain_ = drain; }

  // Listener side. Listeners are serialised among themselves. A datagram
  // longer than 128 bytes is cut to its first 128.
  void Write(const uint8_t* data, std::size_t size, std::string_view peerAddress,
             uint16_t peerPort, uint8_t interfaceIndex);
  // Several datagrams of one listener, each stored as Write stores it, with
  // one wake-up (or one call of the drain) for all of them.
  void WriteBatch(const RxIncoming* items, std::size_t count, uint8_t interfaceIndex);

  // Reader side (one reader at a time, handed over with a release and an
  // acquire): copy the slot at the read index and advance.
  bool Read(RxSlot& out);
  bool Empty() const {
    return write_.load(std::memory_order_acquire) == read_.load(std::memory_order_acquire);
  }
  uint16_t WriteIndex() const { return write_.load(std::memory_order_acquire); }
  uint16_t ReadIndex() const { return read_.load(std::memory_order_acquire); }
  // Datagrams handed to Write since start (lost ones included).
  uint64_t Received() const { return received_.load(std::memory_order_relaxed); }

 private:
  void WriteLocked(const uint8_t* data, std::size_t size, std::string_view peerAddress,
                   uint16_t peerPort, uint8_t interfaceIndex);

  std::array<RxSlot, kSlots> slots_{};
  std::atomic<uint16_t> write_{0};
  std::atomic<uint16_t> read_{0};
  std::atomic<uint64_t> received_{0};
  std::mutex writeMutex_;
  WakeEvent* wake_ = nullptr;
  IRxDrain* drain_ = nullptr;
};

}  // namespace lorvex
