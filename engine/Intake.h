// Device intake: what the Ethernet worker does with each datagram of the
// receive ring (under Lock). Telegrams are recognised by their first bytes;
// everything malformed, unknown or unauthenticated is dropped silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/DopFunc.h"
#include "engine/EchoLimiter.h"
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
  // Failed envelopes in a row on one cell before the event pane hears of it.
  static constexpr uint32_t kFailedInARowReported = 20;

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

  // Tells whether an address and port are one of the server's own
  // listeners: an echo there would loop inside the server.
  void SetOwnEndpoint(std::function<bool(std::string_view, uint16_t)> own) {
    ownEndpoint_ = std::move(own);
  }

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
  void CountFailedTelegram(uint16_t cell, const RxSlot& slot);

  TEngine& engine_;
  TRegistration registration_;
  TDopFunc dop_;
  IConfiguratorSink* configurator_ = nullptr;
  std::function<bool(uint16_t)> permits_;
  std::function<bool(std::string_view, uint16_t)> ownEndpoint_;
  TEchoLimiter echoLimiter_;
  static constexpr std::chrono::seconds kLimitLinePause{10};
  bool limitLineShown_ = false;
  IClock::TimePoint lastLimitLine_{};
  uint32_t unreportedLimited_ = 0;  // limited sources not named since the last line
  std::unordered_map<uint16_t, uint32_t> failedInARow_;  // cell -> envelopes refused since its last accepted one
};

}  // namespace lorvex
