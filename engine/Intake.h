// Device intake: what the Ethernet worker does with each datagram of the
// receive ring (under Lock). Telegrams are recognised by their first bytes;
// everything malformed, unknown or unauthenticated is dropped silently.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/DopFunc.h"
#include "engine/EngineInterfaces.h"
#include "engine/Registration.h"
#include "engine/RxRing.h"

namespace lorvex {

class TEngine;

// Receives the plain 0xFE frames of the device under service.
class IConfiguratorSink {
 public:
  virtual ~IConfiguratorSink() = default;
  virtual void OnConfiguratorFrame(const uint8_t* data128, uint16_t length) = 0;
};

enum class TraceDirection { Received, Sent };

class TIntake final : public IEthernetHandler {
 public:
  explicit TIntake(TEngine& engine);

  void HandleEthernetSlot(const RxSlot& slot) override;
  void CheckRegOneNumber() override { registration_.CheckRegOneNumber(); }

  // A traffic line "(E)R"/"(E)W" for the telegram, when the switches and the
  // filter let it through. `padded`: show the cipher padding too; `raw`: the
  // bytes as on the wire.
  void TraceEthernet(const uint8_t* frame, TraceDirection direction, bool padded, bool raw,
                     std::string_view address, uint16_t port);

  // Builds nothing: takes a plain answer, traces it, enciphers it for the
  // cell and sends it to the given peer. Returns whether it was sent.
  bool SendAnswer(uint16_t cell, uint8_t* plain, std::string_view address, uint16_t port,
                  uint8_t interfaceIndex);

  void SetConfiguratorSink(IConfiguratorSink* sink) { configurator_ = sink; }
  // The device test window may hold back answers to a cell; by default every
  // answer is permitted.
  void SetReplyPermission(std::function<bool(uint16_t)> permits) { permits_ = std::move(permits); }
  bool HasReplyPermission() const { return static_cast<bool>(permits_); }

  TRegistration& Registration() { return registration_; }
  TDopFunc& DopFunc() { return dop_; }

 private:
  void EnvelopePath(const RxSlot& slot, uint8_t* buf);
  void PlainPath(const RxSlot& slot, uint8_t* buf);
  void Echo(const RxSlot& slot, const uint8_t* buf);
  bool FromDeviceUnderService(const RxSlot& slot, bool checkPort) const;
  bool FromServicePeer(const RxSlot& slot) const;
  bool TraceMatches(const uint8_t* frame, bool raw, std::string_view address, uint16_t port);
  void UpdatePeer(uint16_t cell, const RxSlot& slot, bool keepAlivePath);

  TEngine& engine_;
  TRegistration registration_;
  TDopFunc dop_;
  IConfiguratorSink* configurator_ = nullptr;
  std::function<bool(uint16_t)> permits_;
};

}  // namespace lorvex
