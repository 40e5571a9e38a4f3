// A scripted device behind the service exchange: the transport records what
// a procedure sends, the pump runs a simulated clock, and a script decides
// what the device answers to each request and how late. Replies are
// delivered into the service state the way the Ethernet worker does it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Crc8.h"
#include "engine/ServiceState.h"
#include "service/ServiceExchange.h"

namespace lorvex::service::testing {

using TBytes = std::vector<uint8_t>;

struct TSent {
  TBytes plain;      // the frame as built, before enciphering
  bool enciphered;   // went through EncipherForCell
  uint64_t atMs;     // simulated time of the send
};

// A reply frame with its check byte: type, code, data.
inline TBytes Reply(uint8_t type, uint8_t code, const TBytes& data = {}) {
  TBytes f(data.size() + 5, 0);
  f[0] = type;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = kServiceMarker;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}

class TScriptedDevice final : public IServiceTransport, public IServicePump, public IServiceMessages {
 public:
  // Given the plain request, the reply to deliver (none: silence).
  using TScript = std::function<std::optional<TBytes>(const TBytes& request)>;

  TScriptedDevice() { state.SetDeviceUnderService(7); }

  // Answers every request with the given reply.
  void AnswerAll(TBytes reply) {
    script = [reply](const TBytes&) { return std::optional<TBytes>(reply); };
  }
  void Silent() {
    script = [](const TBytes&) { return std::optional<TBytes>(); };
  }

  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    if (!pendingEnciphered_) Take(TBytes(bytes.begin(), bytes.end()), false);
    pendingEnciphered_ = false;
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t> bytes) override {
    Take(TBytes(bytes.begin(), bytes.end()), false);
    return true;
  }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t> frame) override {
    const std::size_t l = frame[1];
    Take(TBytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(l + 2)), true);
    pendingEnciphered_ = true;
    return 2 + (l + 3) / 4 * 4;
  }
  std::optional<std::array<uint8_t, 2>> TelegramKeyPrefix(uint16_t) override { return keyPrefix; }

  uint64_t NowMs() override { return now_; }
  void PumpOnce() override {
    now_ += kStepMs;
    if (pending_ && now_ >= pendingAt_) {
      std::array<uint8_t, kFrameSlotSize> slot{};
      std::copy_n(pending_->begin(), std::min(pending_->size(), slot.size()), slot.begin());
      uint8_t code = slot[3];
      if (code == 0x81 || code == 0x82 || code == 0x8B || code == 0x8C) code &= 0x7F;
      state.DeliverReply(slot.data(), code);
      pending_.reset();
    }
    if (onPump) onPump();
  }
  void Message(std::string_view line) override { lines.emplace_back(line); }

  // Codes of the requests sent, in order.
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> c;
    for (const TSent& s : sent) c.push_back(s.plain.size() > 3 ? s.plain[3] : 0);
    return c;
  }
  bool Said(std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  static constexpr uint64_t kStepMs = 50;
  uint64_t replyDelayMs = 100;
  std::optional<std::array<uint8_t, 2>> keyPrefix = std::array<uint8_t, 2>{0x5A, 0xC3};
  TScript script;
  std::function<void()> onPump;
  std::vector<TSent> sent;
  std::vector<std::string> lines;
  TServiceState state;
  TServiceExchange exchange{state, *this, *this, *this};

 private:
  void Take(TBytes bytes, bool enciphered) {
    sent.push_back({bytes, enciphered, now_});
    if (!script) return;
    if (auto reply = script(bytes)) {
      pending_ = std::move(*reply);
      pendingAt_ = now_ + replyDelayMs;
    }
  }

  uint64_t now_ = 1000;
  uint64_t pendingAt_ = 0;
  bool pendingEnciphered_ = false;
  std::optional<TBytes> pending_;
};

}  // namespace lorvex::service::testing
