// A scripted device for the service procedures: it records every datagram
// the procedure sends and may answer at once through the same delivery the
// engine performs; the pump is a simulated clock, so time-outs cost nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Crc8.h"
#include "service/ServiceExchange.h"

namespace lorvex::service::testing {

struct TSent {
  bool toTarget = false;  // else to the recorded device
  TServiceTarget target;
  std::vector<uint8_t> bytes;
  uint64_t atMs = 0;
  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

class TSimClock final : public IServicePump {
 public:
  uint64_t NowMs() override { return now; }
  void PumpOnce() override {
    now += 10;
    if (onPump) onPump(now);
  }
  uint64_t now = 0;
  std::function<void(uint64_t)> onPump;
};

class TLines final : public IServiceMessages {
 public:
  void Message(std::string_view line) override { lines.emplace_back(line); }
  bool Has(std::string_view line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;
};

class TScriptedDevice final : public IServiceTransport {
 public:
  TScriptedDevice(TServiceState& state, TSimClock& clock) : state_(state), clock_(clock) {}

  // Called for every datagram sent; may answer with Tftp() or Reply().
  std::function<void(const TSent&)> script;

  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    return Record(false, {}, bytes);
  }
  bool SendToServiceTarget(const TServiceTarget& target, std::span<const uint8_t> bytes) override {
    return Record(true, target, bytes);
  }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }

  // A TFTP answer from the target's address, from port fromPort.
  void Tftp(std::vector<uint8_t> bytes, uint16_t fromPort) {
    state_.DeliverTftpReply(bytes.data(), bytes.size());
    state_.MoveTarget(state_.Target().address, fromPort);
  }
  // A plain service reply 0xEF, L, 0x55, code, data, check byte.
  void Reply(uint8_t code, std::vector<uint8_t> data = {}) {
    std::array<uint8_t, kFrameSlotSize> slot{};
    auto f = BuildServiceFrame(kPlainService, code, data);
    std::copy(f.begin(), f.end(), slot.begin());
    state_.DeliverReply(slot.data(), code);
  }

  std::vector<TSent> sent;

 private:
  bool Record(bool toTarget, const TServiceTarget& target, std::span<const uint8_t> bytes) {
    sent.push_back({toTarget, target, {bytes.begin(), bytes.end()}, clock_.now});
    if (script) script(sent.back());
    return true;
  }
  TServiceState& state_;
  TSimClock& clock_;
};

// Everything a procedure test needs, wired together.
struct TServiceBench {
  TServiceBench() : device(state, clock), exchange(state, device, clock, lines) {
    state.SetDeviceUnderService(uint16_t{0});
  }
  TServiceState state;
  TSimClock clock;
  TLines lines;
  TScriptedDevice device;
  TServiceExchange exchange;
};

}  // namespace lorvex::service::testing
