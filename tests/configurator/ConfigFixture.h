// A configurator exchange against a scripted device on a simulated clock:
// requests go to the device's responder, its replies come back through the
// frame queue after a chosen number of ticks, and the pump advances the
// clock, so a 5 s time-out costs no real time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "configurator/ConfigExchange.h"
#include "tools/devsim/ConfigResponder.h"

namespace lorvex::configurator::test {

struct TRecordingView final : IConfigView {
  void TitleChanged(std::string_view t) override { titles.emplace_back(t); }
  void StatusChanged(std::string_view s) override { statuses.emplace_back(s); }
  void ProgressChanged(int p, int) override { progress = p; }
  void ButtonsEnabled(bool on) override { buttons = on; }
  void ReadEnabled(bool on) override { readEnabled = on; }
  void LayoutType250() override { ++layouts; }
  void ShowImage() override { ++shown; }
  void KeyArrived(std::string_view text) override { key = text; }
  void KeyHintsHidden() override { ++hintsHidden; }
  bool AskContinue() override {
    ++asks;
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<std::string> titles, statuses;
  int progress = -1, layouts = 0, shown = 0, hintsHidden = 0, asks = 0;
  bool buttons = true, readEnabled = false;
  std::string key;
  std::deque<bool> answers;  // for AskContinue; Cancel once they run out
};

class TScriptedDevice final : public service::IServiceTransport, public service::IServicePump {
 public:
  explicit TScriptedDevice(TConfigFrameQueue& queue) : queue_(queue) {}

  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    if (!answering) return true;
    const uint64_t due = now_ + replyDelayMs;
    bool first = true;
    for (auto& d : responder.Answer(bytes)) {
      pending_.push_back({first ? due : due + secondPartDelayMs, std::move(d)});
      first = false;
    }
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }

  uint64_t NowMs() override { return now_; }
  void PumpOnce() override {
    now_ += kStepMs;
    while (!pending_.empty() && pending_.front().due <= now_) {
      const auto& d = pending_.front().bytes;
      queue_.OnConfiguratorFrame(d.data(), static_cast<uint16_t>(d.size()));
      pending_.pop_front();
    }
  }

  static constexpr uint64_t kStepMs = 10;
  devsim::TConfigResponder responder;
  std::vector<std::vector<uint8_t>> sent;
  bool answering = true;
  uint64_t replyDelayMs = 20;
  uint64_t secondPartDelayMs = 0;

 private:
  struct TPending {
    uint64_t due;
    std::vector<uint8_t> bytes;
  };
  TConfigFrameQueue& queue_;
  std::deque<TPending> pending_;
  uint64_t now_ = 1000;
};

struct TNoMessages final : service::IServiceMessages {
  void Message(std::string_view) override {}
};

struct TConfigRig {
  TConfigRig() : device(queue), service(state, device, device, messages), exchange(service, view) {
    state.SetDeviceUnderService(7);
  }
  TConfigFrameQueue queue;
  TServiceState state;
  TNoMessages messages;
  TScriptedDevice device;
  service::TServiceExchange service;
  TRecordingView view;
  TConfigExchange exchange;
};

// A configuration with every byte different, and in range where showing
// the image would change it.
inline devsim::TConfigResponder::TConfig Pattern(uint8_t salt) {
  devsim::TConfigResponder::TConfig c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 7 + salt);
  for (std::size_t i = off::kLoopType; i < off::kLoopType + 4; ++i) c[i] = static_cast<uint8_t>(i % 7);
  c[off::kRele1Mode] = 0x82;
  c[off::kRele2Mode] = 3;
  c[off::kFlagsA] = 0x05;  // no radio extension
  for (std::size_t i = off::kZeroedBeforeWrite; i < off::kZeroedBeforeWrite + 4; ++i) c[i] = 0;
  return c;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(static_cast<uint8_t>(b));
  return v;
}

}  // namespace lorvex::configurator::test
