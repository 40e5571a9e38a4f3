// The exchange every remote-service procedure uses with the device under
// service: framing, sending through the engine's listeners, waiting for the
// reply the Ethernet worker delivers into TServiceState, and the version
// query. It runs on the caller's thread (the window thread or the control
// command's thread) and waits by calling the injected pump, so windows stay
// alive and tests run on a simulated clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ServiceState.h"

namespace lorvex::service {

// Frame types of the service exchange.
inline constexpr uint8_t kPlainService = 0xEF;
inline constexpr uint8_t kPlainCommand = 0xFE;
inline constexpr uint8_t kCipheredService = 0xE9;
inline constexpr uint8_t kServiceMarker = 0x55;

// The waiting side: one polling step of the host. In the application it runs
// the window's pending events for a few milliseconds; in tests it advances a
// simulated clock and lets a scripted device answer.
class IServicePump {
 public:
  virtual ~IServicePump() = default;
  virtual uint64_t NowMs() = 0;  // monotonic milliseconds
  virtual void PumpOnce() = 0;
  // The thin progress bar of the wait (ProgressBar2); nothing by default.
  virtual void WaitProgress(uint32_t /*elapsedMs*/, uint32_t /*timeoutMs*/) {}
};

// Where a procedure's lines go: the message pane of the remote-service
// window, or the control command's answer stream.
class IServiceMessages {
 public:
  virtual ~IServiceMessages() = default;
  virtual void Message(std::string_view line) = 0;
};

// The engine operations a procedure needs; each takes Lock inside, briefly.
class IServiceTransport {
 public:
  virtual ~IServiceTransport() = default;
  // Sends through the listener of the cell's interface to the address and
  // port the device last sent from. False when the cell is free or the send
  // failed (the failure itself is reported by the engine).
  virtual bool SendToRecordedDevice(uint16_t cell, std::span<const uint8_t> bytes) = 0;
  virtual bool SendToServiceTarget(const TServiceTarget& target, std::span<const uint8_t> bytes) = 0;
  // Enciphers a plain frame (check byte written) in place for the cell and
  // advances its transmit counter; returns the datagram length, 0 when the
  // cell is free or the frame cannot be enciphered.
  virtual std::size_t EncipherForCell(uint16_t cell, std::span<uint8_t> frame) = 0;
  // The first two bytes of the cell's telegram key, which the device takes
  // as proof for switching its WEB interface on; none when the cell is free.
  // Never logged or shown.
  virtual std::optional<std::array<uint8_t, 2>> TelegramKeyPrefix(uint16_t /*cell*/) {
    return std::nullopt;
  }
};

// Builds type, L, 0x55, code, data and the check byte; L = 3 + data size.
std::vector<uint8_t> BuildServiceFrame(uint8_t type, uint8_t code, std::span<const uint8_t> data = {});

// A reply of type 0xEF with the marker, a correct check byte and, when given,
// the code in byte 3.
bool ServiceReplyValid(std::span<const uint8_t> reply, std::optional<uint8_t> code = std::nullopt);

// The message-pane line of a version reply ("N-версии 87J60->…") and the
// main controller it names (0 for the short form); nothing for a reply of
// another length.
struct TVersionsLine {
  std::string line;
  uint8_t chip = 0;
};
std::optional<TVersionsLine> VersionsLine(std::span<const uint8_t> reply);

class TServiceExchange {
 public:
  TServiceExchange(TServiceState& state, IServiceTransport& transport, IServicePump& pump,
                   IServiceMessages& messages);

  TServiceState& State() { return state_; }
  IServicePump& Pump() { return pump_.get(); }
  void Message(std::string_view line) { messages_.get().Message(line); }
  void SetMessages(IServiceMessages& messages) { messages_ = std::ref(messages); }
  void SetPump(IServicePump& pump) { pump_ = std::ref(pump); }

  // To the device under service (GlNumStruct); false when none is chosen.
  bool SendToRecordedDevice(std::span<const uint8_t> bytes);
  bool SendToServiceTarget(std::span<const uint8_t> bytes);
  bool SendToServiceTarget(std::string_view text);
  // Enciphers a plain 0xE9 frame for the device under service and sends it.
  bool SendEnciphered(std::span<const uint8_t> plainFrame);
  // TelegramKeyPrefix of the device under service.
  std::optional<std::array<uint8_t, 2>> TelegramKeyPrefix();

  // True when AwaitedCode became 0 before the time-out; false on time-out or
  // ServiceAbort (AwaitedCode is then cleared). Storing 255 first makes it a
  // plain pause.
  bool AwaitServiceReply(uint16_t timeoutMs);
  // A pause that still ends on ServiceAbort.
  void Pause(uint16_t ms);

  // One request to the device under service: sets AwaitedCode, sends (the
  // frame enciphered first when its type is 0xE9) and waits. Returns the
  // reply when one came, whatever its form; the caller validates it.
  std::optional<std::array<uint8_t, kFrameSlotSize>> Request(std::span<const uint8_t> frame,
                                                             uint8_t awaitedCode,
                                                             uint16_t timeoutMs);

  // "Запрос N-версии": up to three attempts 8 s apart; sets ChipType. True
  // on success; after three failures the link-broken lines and ServiceAbort.
  bool QueryVersions();

  // The same query for a caller that only needs the two firmware numbers
  // (bytes 4 and 5 of the reply): reports the same lines, leaves ChipType
  // as it is, and tells an abort apart from a failure (which reports the
  // link-broken lines and sets ServiceAbort as QueryVersions does).
  enum class TVersionOutcome : uint8_t { Ok, Aborted, Failed };
  struct TVersionNumbers {
    uint8_t j60 = 0;   // 87J60 firmware (major number)
    uint8_t main = 0;  // main controller firmware (major number)
  };
  TVersionOutcome QueryVersionNumbers(TVersionNumbers& out);

  // The closing lines of a procedure that declares the link broken; sets
  // ServiceAbort.
  void ReportLinkBroken();

 private:
  TVersionOutcome RunVersionQuery(bool setChipType, TVersionNumbers* out);

  TServiceState& state_;
  IServiceTransport& transport_;
  std::reference_wrapper<IServicePump> pump_;
  std::reference_wrapper<IServiceMessages> messages_;
};

// Fixed texts of the exchange.
inline constexpr std::string_view kTextAttemptsOver = "Попытки соединения прерваны";
inline constexpr std::string_view kTextLinkBroken = "Обрыв связи с прибором";
inline constexpr std::string_view kTextTryAgain = "Процедура прервана, попробуйте вновь.";

}  // namespace lorvex::service
