// The configurator with its radio extension against a scripted device on a
// simulated clock: configurator frames go to a configurator responder and
// come back through the frame queue; radio service requests go to a radio
// responder whose replies reach the service state as the engine's intake
// would deliver them (0xF0 raises the change notice, 0xF4 the states).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "configurator/RadioExtension.h"
#include "tests/configurator/ConfigFixture.h"
#include "tools/devsim/ConfigResponder.h"
#include "tools/devsim/RadioResponder.h"

namespace lorvex::configurator::test {

class TRadioDevice final : public service::IServiceTransport, public service::IServicePump {
 public:
  TRadioDevice(TConfigFrameQueue& queue, TServiceState& state, devsim::TRadioResponder::TKind kind)
      : radio(kind), queue_(queue), state_(state) {}

  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    const uint64_t due = now_ + replyDelayMs;
    if (devsim::TConfigResponder::IsRequest(bytes)) {
      for (auto& d : config.Answer(bytes)) pending_.push_back({due, false, std::move(d)});
    } else if (devsim::TRadioResponder::IsRequest(bytes)) {
      for (auto& d : radio.Answer(bytes)) pending_.push_back({due, true, std::move(d)});
    }
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }

  uint64_t NowMs() override { return now_; }
  void PumpOnce() override {
    now_ += kStepMs;
    while (!pending_.empty() && pending_.front().due <= now_) {
      TPending p = std::move(pending_.front());
      pending_.pop_front();
      if (!p.service) {
        queue_.OnConfiguratorFrame(p.bytes.data(), static_cast<uint16_t>(p.bytes.size()));
        continue;
      }
      std::array<uint8_t, kFrameSlotSize> slot{};
      std::copy_n(p.bytes.begin(), std::min(p.bytes.size(), slot.size()), slot.begin());
      const uint8_t code = slot[3];
      if (code == 0xF0) {
        state_.ConfigReread.store(true);
      } else if (code == 0xF4) {
        state_.DeliverReply(slot.data(), 0);
        state_.ConfigRefresh.store(true);
      } else {
        state_.DeliverReply(slot.data(), code);
      }
    }
  }

  // The radio requests sent, by code.
  std::vector<std::vector<uint8_t>> SentRadio(uint8_t code) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : sent)
      if (f.size() > 3 && f[0] == 0xFE && f[2] == 0x55 && f[3] == code) out.push_back(f);
    return out;
  }

  static constexpr uint64_t kStepMs = 10;
  devsim::TConfigResponder config;
  devsim::TRadioResponder radio;
  std::vector<std::vector<uint8_t>> sent;
  uint64_t replyDelayMs = 20;

 private:
  struct TPending {
    uint64_t due;
    bool service;
    std::vector<uint8_t> bytes;
  };
  TConfigFrameQueue& queue_;
  TServiceState& state_;
  std::deque<TPending> pending_;
  uint64_t now_ = 1000;
};

struct TLines final : service::IServiceMessages {
  void Message(std::string_view line) override { lines.emplace_back(line); }
  bool Has(std::string_view line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;
};

struct TRadioViewLog final : IRadioView {
  void StatusChanged(std::string_view s) override { status = s; }
  void StateChanged(TRadioKind, std::string_view c) override { state = c; }
  std::string status, state;
};

struct TRadioRig {
  explicit TRadioRig(devsim::TRadioResponder::TKind kind)
      : device(queue, state, kind),
        service(state, device, device, lines),
        radio(service, radioView),
        view(inner, radio),
        exchange(service, view) {
    state.SetDeviceUnderService(7);
    view.SetExchange(exchange);
    radio.SetImageExchange(exchange);
    auto& c = device.config.Config();
    c[off::kFlagsA] = kind == devsim::TRadioResponder::TKind::Rielta ? flagA::kRielta : flagA::kAstra;
  }

  // Runs the window's 50 ms ticks (exchange, then radio) until `done` holds
  // or `limitMs` of simulated time have passed.
  bool RunUntil(const std::function<bool()>& done, uint64_t limitMs = 600000) {
    const uint64_t end = device.NowMs() + limitMs;
    uint64_t lastTick = device.NowMs();
    while (!done()) {
      if (device.NowMs() >= end) return false;
      device.PumpOnce();
      exchange.Drain(queue);
      if (device.NowMs() - lastTick >= static_cast<uint64_t>(TConfigExchange::kTickMs)) {
        lastTick = device.NowMs();
        exchange.Timer1Timer();
        radio.Tick();
      }
    }
    return true;
  }
  bool Idle() const { return !exchange.Outstanding() && !radio.TransferRequested(); }
  // An image read with its hand-over to the extension's settings read.
  bool ReadAll() {
    exchange.ButtonReadClick();
    return RunUntil([&] { return Idle(); });
  }

  TConfigFrameQueue queue;
  TServiceState state;
  TLines lines;
  TRadioDevice device;
  service::TServiceExchange service;
  TRadioViewLog radioView;
  TRadioExtension radio;
  TRecordingView inner;
  TRadioConfigView view;
  TConfigExchange exchange;
};

}  // namespace lorvex::configurator::test
