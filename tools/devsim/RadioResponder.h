// The simulated device's radio extension (Rielta or Astra): answers the
// radio service requests from settings of its own, binds a detector when
// asked to, removes one or all, takes new network parameters, and after each
// such change sends the change notice. No sockets here; the runner moves the
// bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lorvex::devsim {

class TRadioResponder {
 public:
  enum class TKind : uint8_t { Rielta, Astra };
  using TDatagrams = std::vector<std::vector<uint8_t>>;

  explicit TRadioResponder(TKind kind);

  TKind Kind() const { return kind_; }
  // Firmware versions reported to 0x15 (Ethernet and main controller).
  void SetVersions(uint8_t ethernet, uint8_t main) {
    ethernet_ = ethernet;
    main_ = main;
  }
  // The next `count` requests get no answer.
  void StaySilent(uint32_t count) { silentLeft_ = count; }
  // The next `count` requests with this code get no answer.
  void StaySilentTo(uint8_t code, uint32_t count) {
    silentCode_ = code;
    silentCodeLeft_ = count;
  }
  // The next reply to this code comes without its data (a reply in the wrong format).
  void ShortReplyFor(uint8_t code) { shortFor_ = code; }
  // The change notice is not sent for the next `count` changes.
  void HoldNotices(uint32_t count) { heldNotices_ = count; }

  std::array<uint8_t, 100>& A() { return a_; }
  std::array<uint8_t, 97>& B() { return b_; }
  std::array<uint8_t, 33>& C() { return c_; }
  // Bound slots (type byte, or type and class, non-zero).
  int BoundCount() const;
  uint32_t EndBindingRequests() const { return endBindings_; }
  uint32_t Requests() const { return requests_; }
  uint32_t WritesB() const { return writesB_; }

  // A radio service request: 0xFE, L, 0x55, code among the radio codes,
  // with a valid check byte.
  static bool IsRequest(std::span<const uint8_t> datagram);
  // The datagrams answering one request (replies 0xEF, L, 0x55, code ...),
  // the change notice included when the request changed the radio network.
  TDatagrams Answer(std::span<const uint8_t> request);

 private:
  void BindNext(uint8_t mode);
  void ClearSlot(int slot);
  std::vector<uint8_t> Reply(uint8_t code, std::span<const uint8_t> data = {}) const;

  TKind kind_;
  uint8_t ethernet_ = 80;
  uint8_t main_ = 60;
  std::array<uint8_t, 100> a_{};
  std::array<uint8_t, 97> b_{};
  std::array<uint8_t, 33> c_{};
  uint32_t silentLeft_ = 0;
  uint32_t heldNotices_ = 0;
  uint8_t silentCode_ = 0;
  uint32_t silentCodeLeft_ = 0;
  uint8_t shortFor_ = 0;
  uint32_t endBindings_ = 0;
  uint32_t requests_ = 0;
  uint32_t writesB_ = 0;
};

}  // namespace lorvex::devsim
