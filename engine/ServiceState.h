// State shared by the remote-service procedures (window thread) and the
// Ethernet worker, which delivers their replies. A reply is copied whole
// before AwaitedCode is cleared (release), so a waiter that reads 0
// (acquire) finds the whole reply in place.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "engine/ClientRec.h"

namespace lorvex {

// Where boot-loader transfers go.
struct TServiceTarget {
  std::string address;  // dotted IPv4, at most 16 characters
  uint16_t port = 0;
  uint8_t interfaceIndex = 0;
};

class TServiceState {
 public:
  // The device under service: the cell chosen when the remote-service
  // window was opened; none before that.
  void SetDeviceUnderService(std::optional<uint16_t> cell) {
    deviceUnderService_.store(cell ? static_cast<int32_t>(*cell) : -1, std::memory_order_release);
  }
  std::optional<uint16_t> DeviceUnderService() const {
    int32_t v = deviceUnderService_.load(std::memory_order_acquire);
    if (v < 0) return std::nullopt;
    return static_cast<uint16_t>(v);
  }

  TServiceTarget Target() const {
    std::lock_guard<std::mutex> g(targetMutex_);
    return target_;
  }
  void SetTarget(const TServiceTarget& t) {
    std::lock_guard<std::mutex> g(targetMutex_);
    target_ = t;
  }
  // A TFTP answer moves the target to where it came from; the interface stays.
  void MoveTarget(const std::string& address, uint16_t port) {
    std::lock_guard<std::mutex> g(targetMutex_);
    target_.address = address;
    target_.port = port;
  }

  std::atomic<uint8_t> AwaitedCode{0};
  std::atomic<bool> ServiceAbort{false};
  std::atomic<uint8_t> ChipType{0};

  // Worker side: the reply first, then the awaited code.
  void DeliverReply(const uint8_t* data128, uint8_t codeToClear) {
    {
      std::lock_guard<std::mutex> g(replyMutex_);
      std::memcpy(reply_.data(), data128, reply_.size());
    }
    uint8_t expected = codeToClear;
    if (codeToClear != 0)
      AwaitedCode.compare_exchange_strong(expected, 0, std::memory_order_release,
                                          std::memory_order_relaxed);
  }
  // Caller side, after AwaitedCode read 0.
  std::array<uint8_t, kFrameSlotSize> ServiceReply() const {
    std::lock_guard<std::mutex> g(replyMutex_);
    return reply_;
  }

  void DeliverTftpReply(const uint8_t* data, std::size_t size) {
    {
      std::lock_guard<std::mutex> g(replyMutex_);
      tftpLength_ = size < kFrameSlotSize ? size : kFrameSlotSize;
      std::memcpy(tftp_.data(), data, tftpLength_);
    }
    TftpReplyFlag.store(true, std::memory_order_release);
  }
  std::string TftpReply() const {
    std::lock_guard<std::mutex> g(replyMutex_);
    return std::string(reinterpret_cast<const char*>(tftp_.data()), tftpLength_);
  }
  std::atomic<bool> TftpReplyFlag{false};

  // The configurator's requests raised by notices 0xF0 (re-read) and 0xF4
  // (refresh).
  std::atomic<bool> ConfigReread{false};
  std::atomic<bool> ConfigRefresh{false};

 private:
  std::atomic<int32_t> deviceUnderService_{-1};
  mutable std::mutex targetMutex_;
  TServiceTarget target_;
  mutable std::mutex replyMutex_;
  std::array<uint8_t, kFrameSlotSize> reply_{};
  std::array<uint8_t, kFrameSlotSize> tftp_{};
  std::size_t tftpLength_ = 0;
};

}  // namespace lorvex
