// Datagrams that the Ethernet worker makes while it drains a burst. They
// are kept here and leave together once Lock is released, in the order
// they were made, instead of one system call each under Lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/ClientRec.h"

namespace lorvex {

struct TOutDatagram {
  uint8_t interfaceIndex = 0;
  uint16_t port = 0;
  uint16_t size = 0;
  std::array<char, 16> address{};  // dotted IPv4, zero-terminated
  std::array<uint8_t, kFrameSlotSize> data{};

  std::string_view Address() const { return std::string_view(address.data()); }
};

class TSendBatch {
 public:
  static constexpr std::size_t kCapacity = 64;

  // False when the batch is full or the datagram does not fit a slot (an
  // address text no IPv4 address has, more than 128 bytes); the caller then
  // sends it itself.
  bool Add(uint8_t interfaceIndex, std::string_view address, uint16_t port, const uint8_t* data,
           std::size_t size) {
    if (size_ == kCapacity || size > kFrameSlotSize || address.size() >= sizeof(TOutDatagram::address))
      return false;
    TOutDatagram& d = items_[size_++];
    d.interfaceIndex = interfaceIndex;
    d.port = port;
    d.size = static_cast<uint16_t>(size);
    std::memcpy(d.address.data(), address.data(), address.size());
    d.address[address.size()] = '\0';
    if (size) std::memcpy(d.data.data(), data, size);
    return true;
  }
  std::size_t Size() const { return size_; }
  bool Full() const { return size_ == kCapacity; }
  const TOutDatagram* Items() const { return items_.data(); }
  void Clear() { size_ = 0; }

 private:
  std::array<TOutDatagram, kCapacity> items_{};
  std::size_t size_ = 0;
};

}  // namespace lorvex
