// The workstation serial link: polls answered with one pending frame (alarm,
// restoration, service notice, device event, Internet notice or an empty
// answer), acknowledgements by packet number with up to three
// retransmissions, and workstation commands forwarded to devices and
// repeated until the device acknowledges them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/Clock.h"
#include "engine/ClientRec.h"
#include "engine/EngineInterfaces.h"

namespace lorvex {

class TEngine;

// Server event codes towards the workstation.
namespace wscode {
inline constexpr uint8_t kSwitchedOn = 0x07;
inline constexpr uint8_t kSwitchedOff = 0x08;
inline constexpr uint8_t kSubstitution = 0x10;
inline constexpr uint8_t kLinkLost = 0x16;
inline constexpr uint8_t kLinkRestored = 0x17;
inline constexpr uint8_t kServiceBegins = 0x2E;
inline constexpr uint8_t kServiceEnds = 0x2F;
inline constexpr uint8_t kInternet = 0x33;
}  // namespace wscode

class TWorkstationLink final : public ISerialHandler {
 public:
  static constexpr int kRetransmissions = 3;
  static constexpr std::chrono::milliseconds kRetransmitPause{300};

  TWorkstationLink(TEngine& engine, IClock& clock) : engine_(engine), clock_(clock) {}

  void OnSerialWorkerStart() override { awaitingAck_.store(false); }
  // Called with the engine's Lock held; the retransmission pause releases
  // it for its duration and takes it again.
  void HandlerCOMRead(const uint8_t* data, std::size_t size, bool injected) override;

  // Gives a device event the cell's own packet number; false when it repeats
  // the event passed on last (it is then dropped).
  bool ZamenaNNppARM(uint16_t cell, uint8_t* frame);
  // Once a second: repeats kept commands, reports those never executed.
  void RepeatPass();

  bool AwaitingAck() const { return awaitingAck_.load(std::memory_order_acquire); }
  uint8_t CurrentPacket() const { return currentPacket_; }
  // Milliseconds spent in retransmission pauses (outside Lock) since start.
  uint64_t RetransmitPauseMs() const { return pauseMs_.load(std::memory_order_relaxed); }

 private:
  enum class Prepared { None, EmptyAnswer, CommandAck, AwaitsAck };

  void HandleFrame(bool injected);
  void PauseOutsideLock();
  Prepared Poll();
  Prepared Command(bool injected);
  void Forward(uint16_t cell);
  uint8_t NextPacket(uint16_t cell);
  void PrepareServerEvent(const uint8_t console[3], uint8_t packet, uint8_t code);
  void WriteTx(Prepared kind);
  void TraceCom(const uint8_t* frame, bool fromWorkstation);

  TEngine& engine_;
  IClock& clock_;
  std::array<uint8_t, kFrameSlotSize> rx_{};
  std::array<uint8_t, kFrameSlotSize> tx_{};
  Prepared txKind_ = Prepared::None;
  std::atomic<bool> awaitingAck_{false};
  int retries_ = 0;
  uint8_t currentPacket_ = 0;
  uint8_t lastN1_ = 0;
  int64_t inFlight_ = 0;  // journal entry of the frame awaiting acknowledgement, 0 if none
  std::atomic<uint64_t> pauseMs_{0};
};

}  // namespace lorvex
