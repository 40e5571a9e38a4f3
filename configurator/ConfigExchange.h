// The configurator's exchange with the device under service: one request
// outstanding at a time, replies assembled byte by byte from the delivered
// datagrams, the chunked read and write of the image, the key poll, and the
// time-out with seven silent resends and then the operator's question.
//
// Everything runs on one thread (the window's or the control command's):
// the 50 ms tick, the reply handler and the operations. Replies arrive from
// the Ethernet worker through TConfigFrameQueue, which only copies them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/BuffConfig.h"
#include "configurator/ConfigFrame.h"
#include "engine/Intake.h"
#include "service/ServiceExchange.h"

namespace lorvex::configurator {

// Fixed texts of the exchange.
inline constexpr std::string_view kTextVeltonNet = " \"Вельтон-Net\"";
inline constexpr std::string_view kTextAccessRefused = " -> Отказано в доступе!";
inline constexpr std::string_view kTextUnknownType = "Неизвестн. тип Ver.";
inline constexpr std::string_view kTextReadOk = "Чтение OK.";
inline constexpr std::string_view kTextWriteOk = "Запись OK.";
inline constexpr std::string_view kTextNoAnswerCaption = "Прибор не отвечает";
inline constexpr std::string_view kTextNoAnswerQuestion = "Продолжить?";

// What the exchange shows; the window draws it, a command reports it.
class IConfigView {
 public:
  virtual ~IConfigView() = default;
  virtual void TitleChanged(std::string_view /*title*/) {}         // Label6
  virtual void StatusChanged(std::string_view /*status*/) {}       // LabelBagRielta
  virtual void ProgressChanged(int /*position*/, int /*maximum*/) {}  // ProgressBar1
  // ButtonRead, ButtonWrite, ButtonKey together.
  virtual void ButtonsEnabled(bool /*on*/) {}
  virtual void ReadEnabled(bool /*on*/) {}
  // The identification reply named type 250.
  virtual void LayoutType250() {}
  // UpDate_1: the image (already normalised) is to be shown.
  virtual void ShowImage() {}
  // A key came from the reader: its text as shown in the key entry field.
  virtual void KeyArrived(std::string_view /*text*/) {}
  virtual void KeyHintsHidden() {}
  // Hand-over to the radio extensions after a read or a write, when fitted.
  virtual void RieltaRead() {}
  virtual void AstraRead() {}
  virtual void RieltaWrite() {}
  virtual void AstraWrite() {}
  virtual void AstraSettling() {}
  // "Прибор не отвечает" / "Продолжить?": true for OK (resend), false for
  // Cancel.
  virtual bool AskContinue() = 0;
};

// Carries the configurator frames from the Ethernet worker (under Lock) to
// the exchange's thread; the worker never waits for that thread.
class TConfigFrameQueue final : public IConfiguratorSink {
 public:
  void OnConfiguratorFrame(const uint8_t* data128, uint16_t length) override;
  // Called after every push, on the worker's thread and under the queue's
  // lock (so it only posts an event or wakes a waiter; it must not Take()).
  void SetNotify(std::function<void()> notify);
  std::vector<std::vector<uint8_t>> Take();
  // Drops what a previous user left (late replies), before a new operation.
  void Clear();

 private:
  static constexpr std::size_t kMaxQueued = 256;
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> frames_;
  std::function<void()> notify_;
};

class TConfigExchange {
 public:
  enum class TOperation : uint8_t { None, Identify, Read, Write, KeyPoll };
  enum class TOutcome : uint8_t {
    None,
    Identified,    // type 250
    Refused,       // access refused by the device
    UnknownType,
    ReadDone,
    WriteDone,
    WriteCut,      // an acknowledgement of another sequence ended the write
    KeyRead,
    Cancelled,     // the operator gave up after the time-outs
    Halted,        // stopped, closed or aborted
  };

  static constexpr int kTickMs = 50;
  static constexpr int kGapTicks = 2;      // a longer gap drops a partial frame
  static constexpr int kTimeoutTicks = 100;
  static constexpr int kSilentResends = 7;

  TConfigExchange(service::TServiceExchange& service, IConfigView& view);

  TBuffConfig& Image() { return image_; }
  const TBuffConfig& Image() const { return image_; }
  uint8_t DeviceType() const { return deviceType_; }
  void SetDeviceType(uint8_t type) { deviceType_ = type; }
  uint8_t VersionByte() const { return version_; }
  const std::string& Title() const { return title_; }
  const std::string& Status() const { return status_; }
  uint8_t Sequence() const { return sequence_; }
  uint32_t TransferOffset() const { return offset_; }
  bool Outstanding() const { return request_[1] != 0; }
  bool Halted() const { return halted_; }
  TOperation Operation() const { return operation_; }
  TOutcome Outcome() const { return outcome_; }
  int Retries() const { return retries_; }
  // The last key from the reader (eight bytes, as shown left to right).
  const std::array<uint8_t, 8>& KeyBytes() const { return key_; }

  // Opening for the device under service: the title prefix
  // "<Пульт. номер - N1/N2/N3>", halted cleared, the identification sent.
  void Open(std::string_view titlePrefix);
  void SetTitle(std::string_view title);
  // The window was shown again: title and status cleared, progress reset.
  void Shown();
  void ButtonReadClick();
  void ButtonWriteClick();
  void ButtonKeyClick();
  // "Остановить" of the key panel.
  void StopKey();
  // The window closes: the closing request (unless halted), then halted.
  void Close();

  // The 50 ms tick.
  void Timer1Timer();
  // One delivered datagram.
  void ReceiveReply(std::span<const uint8_t> datagram);
  void Drain(TConfigFrameQueue& queue);

  // Radio-network operations pending and the extension modes, kept here for
  // the change notice of the tick.
  void SetRadioPending(bool on) { radioPending_ = on; }
  void SetRadioModes(bool rielta, bool astra) {
    rieltaMode_ = rielta;
    astraMode_ = astra;
  }

  // Runs the operation started last until nothing is outstanding, pumping
  // through the service exchange's pump and ticking by its clock. False when
  // it ended without success (cancelled, halted or ServiceAbort).
  bool RunUntilIdle(TConfigFrameQueue& queue);
  // The whole of an operation for a command: frames left in the queue
  // dropped, the operation started and run.
  bool Identify(TConfigFrameQueue& queue, std::string_view titlePrefix);
  bool ReadImage(TConfigFrameQueue& queue);
  bool WriteImage(TConfigFrameQueue& queue);

 private:
  void BuildRequest(uint8_t code, std::span<const uint8_t> args);
  void SendBuffer();
  void Resend();
  void SendReadChunk();
  void SendWriteChunk();
  void SendKeyPoll();
  void ProcessFrame(std::span<const uint8_t> frame);
  void OnReadData(std::span<const uint8_t> frame);
  void OnWriteAck(std::span<const uint8_t> frame);
  void OnKeyPoll(std::span<const uint8_t> frame);
  void OnIdentify(std::span<const uint8_t> frame);
  void SetStatus(std::string_view text);
  void Finish(TOutcome outcome);
  void Progress(int position);

  service::TServiceExchange& service_;
  IConfigView& view_;
  TBuffConfig image_;
  uint8_t deviceType_ = 0;
  uint8_t version_ = 0;
  std::string titlePrefix_;  // LabelTmp
  std::string title_;        // Label6
  std::string status_;       // LabelBagRielta

  std::array<uint8_t, kFrameMax> request_{};  // ReqBuf; byte 1 = n while outstanding
  uint8_t sequence_ = 0;
  uint32_t offset_ = 0;
  int ticks_ = 0;
  int retries_ = 0;
  bool halted_ = false;
  bool keyPollArmed_ = false;
  bool inTimeoutStep_ = false;
  std::array<uint8_t, 201> rxFrame_{};
  std::size_t rxPosition_ = 0;
  uint8_t rxCrc_ = 0;

  TOperation operation_ = TOperation::None;
  TOutcome outcome_ = TOutcome::None;
  std::array<uint8_t, 8> key_{};
  bool radioPending_ = false;
  bool rieltaMode_ = false;
  bool astraMode_ = false;
};

}  // namespace lorvex::configurator
