// The traffic view's filter: set by the window, read by the Ethernet
// worker's trace, which also learns the filtered device's address and port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace lorvex {

class TTrafficFilter {
 public:
  std::atomic<bool> on{false};  // CheckFiltr

  void SetCellIndex(uint16_t cell) {
    std::lock_guard<std::mutex> g(m_);
    cellIndex_ = cell;
  }
  void SetConsole(uint8_t n1, uint8_t n2, uint8_t n3) {
    std::lock_guard<std::mutex> g(m_);
    console_ = {n1, n2, n3};
  }
  struct Snapshot {
    uint16_t cellIndex = 0;
    std::array<uint8_t, 3> console{};
    std::string address;
    uint16_t port = 0;
  };
  Snapshot Get() const {
    std::lock_guard<std::mutex> g(m_);
    return {cellIndex_, console_, address_, port_};
  }
  void Learn(const std::string& address, uint16_t port) {
    std::lock_guard<std::mutex> g(m_);
    address_ = address;
    port_ = port;
  }

 private:
  mutable std::mutex m_;
  uint16_t cellIndex_ = 0;
  std::array<uint8_t, 3> console_{};
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace lorvex
