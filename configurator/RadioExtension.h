// The radio extension of the device under service (Rielta or Astra): the
// settings read and write over the service exchange with their version
// gates, attempts and messages, the state reading, the extension modes and
// flags, and the radio-network operations with the pending cycle that turns
// the device's change notice into a fresh read and a write-back.
//
// It runs on the configurator's thread. The image exchange hands over to it
// through TRadioConfigView; Tick() follows every 50 ms tick of the exchange
// and starts the transfers the hand-overs requested, one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "configurator/ConfigExchange.h"
#include "configurator/RadioBlocks.h"
#include "service/ServiceExchange.h"

namespace lorvex::configurator {

// Service request codes of the radio extensions.
inline constexpr uint8_t kRadioReqVersions = 0x15;
inline constexpr uint8_t kRadioReqReadA = 0xF1;
inline constexpr uint8_t kRadioReqReadB = 0xF5;
inline constexpr uint8_t kRadioReqReadC = 0xF9;
inline constexpr uint8_t kRadioReqWriteB = 0xF6;
inline constexpr uint8_t kRadioReqWriteC = 0xF2;
inline constexpr uint8_t kRadioReqNetwork = 0xEE;
inline constexpr uint8_t kRadioReqChange = 0xF0;  // binding and removal; also the change notice
inline constexpr uint8_t kRadioReqState = 0xF4;

// Binding modes.
inline constexpr uint8_t kBindDetectors = 3;
inline constexpr uint8_t kBindInterfaces = 67;
inline constexpr uint8_t kBindEnd = 4;

inline constexpr std::string_view kTextRadioError = "Ошибка! См.\"Удаленное обслуживание\".";
inline constexpr std::string_view kTextRadioErrorQuoted = "\"Ошибка! См.\"Удаленное обслуживание\".";
inline constexpr std::string_view kTextRadioWriteOk = "Запись - OK.";
inline constexpr std::string_view kTextOldFirmware = "Внимание!С этими версиями прошивки прибора";
inline constexpr std::string_view kTextStateOk = "OK";

// What the settings procedures show besides the message-pane lines.
class IRadioView {
 public:
  virtual ~IRadioView() = default;
  virtual void StatusChanged(std::string_view /*status*/) {}        // LabelBagRielta
  virtual void ServiceProgress(int /*position*/, int /*maximum*/) {}  // the service window's bar
  virtual void TableChanged(TRadioKind /*kind*/) {}                 // the table or the network captions
  virtual void StateChanged(TRadioKind /*kind*/, std::string_view /*caption*/) {}  // Label47 / Label53
  virtual void PageShown(TRadioKind /*kind*/) {}
  virtual void PendingChanged(bool /*pending*/) {}
};

// The cyclic state reading ("Цикл Чт.Сост."): a state request every 10 s
// while on, driven by the caller's clock.
class TStateCycle {
 public:
  static constexpr uint64_t kPeriodMs = 10000;
  void Start(uint64_t nowMs) {
    on_ = true;
    last_ = nowMs;
  }
  void Stop() { on_ = false; }
  bool On() const { return on_; }
  // True when a request is due now (the caller clears the caption and sends).
  bool Due(uint64_t nowMs) {
    if (!on_ || nowMs - last_ < kPeriodMs) return false;
    last_ = nowMs;
    return true;
  }

 private:
  bool on_ = false;
  uint64_t last_ = 0;
};

class TRadioExtension {
 public:
  enum class TResult : uint8_t { Ok, NoLink, OldFirmware, NoAnswer, BadFormat, Aborted, NotLoaded };

  TRadioExtension(service::TServiceExchange& service, IRadioView& view);

  // The image exchange whose write the pending cycle starts; set once.
  void SetImageExchange(TConfigExchange& exchange) { image_ = &exchange; }

  TRadioBlocks& Blocks() { return blocks_; }
  const TRadioBlocks& Blocks() const { return blocks_; }
  TRadioTable& Table(TRadioKind kind) { return tables_[Index(kind)]; }
  const TRadioTable& Table(TRadioKind kind) const { return tables_[Index(kind)]; }

  bool Mode(TRadioKind kind) const { return mode_[Index(kind)]; }
  bool Loaded(TRadioKind kind) const { return loaded_[Index(kind)]; }
  bool Pending() const { return pending_; }
  const std::string& Status() const { return status_; }
  const std::string& StateCaption(TRadioKind kind) const { return stateCaption_[Index(kind)]; }
  // Which kind the operation windows and numbering serve: Rielta mode first.
  TRadioKind CurrentKind() const { return Mode(TRadioKind::Rielta) ? TRadioKind::Rielta : TRadioKind::Astra; }

  // The image was shown: the modes follow flags 3 and 7 of byte 124.
  void ImageShown(const TBuffConfig& image);
  // The window was shown, or the operator clicked an enable box.
  void ClearModes();
  void ClearMode(TRadioKind kind);

  // Hand-overs of the image exchange: the transfer starts on the next Tick().
  void RequestRead(TRadioKind kind);
  void RequestWrite(TRadioKind kind);
  bool TransferRequested() const;
  // After each 50 ms tick of the exchange: a requested transfer, then a
  // state reply that arrived.
  void Tick();

  // The procedures themselves (also for a command).
  TResult ReadSettings(TRadioKind kind);
  TResult WriteSettings(TRadioKind kind);

  // "Чт.Сост.": the state request, not awaited; the reply fills the table of
  // this kind on a later Tick().
  void RequestState(TRadioKind kind);
  // "Цикл Чт.Сост.": a state request every 10 s from Tick(), one cycle for
  // both pages.
  void StartStateCycle(TRadioKind kind);
  void StopStateCycle() { cycle_.Stop(); }
  bool StateCycleOn() const { return cycle_.On(); }

  // Radio-network operations; each sets the pending flag after sending.
  void Bind(uint8_t mode);                 // 0xF0 0x00 mode
  void EndBinding();                       // mode 4, the flag untouched
  void Remove(TRadioKind kind, int row);   // row 1..32
  void RemoveAll();
  // Rielta: network number, letter, new protocol, check-in item, missed check-ins.
  void SetRieltaNetwork(uint8_t number, uint8_t letter, bool newProtocol, uint8_t item, uint8_t missed);
  void SetAstraNetwork(uint8_t letter, uint8_t period);
  void SetPending(bool on);

  // The removal question for a row, or nothing when its name or channel is
  // empty (then kTextUnknownDevice is shown).
  std::optional<std::string> RemovalQuestion(int row) const;

 private:
  static constexpr int Index(TRadioKind kind) { return kind == TRadioKind::Rielta ? 0 : 1; }
  bool VersionsSufficient(TRadioKind kind);
  void SetStatus(std::string_view text);
  void SendNotAwaited(uint8_t code, std::span<const uint8_t> data);
  void SyncExchange();

  service::TServiceExchange& service_;
  IRadioView& view_;
  TConfigExchange* image_ = nullptr;
  TRadioBlocks blocks_;
  std::array<TRadioTable, 2> tables_{TRadioTable(TRadioKind::Rielta), TRadioTable(TRadioKind::Astra)};
  std::array<bool, 2> mode_{};
  std::array<bool, 2> loaded_{};
  std::array<bool, 2> readRequested_{};
  std::array<bool, 2> writeRequested_{};
  std::array<std::string, 2> stateCaption_{};
  TRadioKind stateKind_ = TRadioKind::Rielta;
  TStateCycle cycle_;
  bool pending_ = false;
  bool inTransfer_ = false;
  std::string status_;
};

inline constexpr std::string_view kTextUnknownDevice = "Неизвестный извещатель или N-канала!";
inline constexpr std::string_view kTextRemovalCaption = "Удаление извещателя.";
inline constexpr std::string_view kTextConfiguratorCaption = "\"Конфигуратор прибора\".";
inline constexpr std::string_view kTextRemoveAllQuestion = "Все извещатели будут Удалены! Исполнить?";

// The image exchange's view with the radio hand-overs added: everything is
// passed on to the window's (or the command's) own view, and the hand-overs
// and the shown image also reach the extension.
class TRadioConfigView final : public IConfigView {
 public:
  TRadioConfigView(IConfigView& inner, TRadioExtension& radio, const TConfigExchange* exchange = nullptr)
      : inner_(inner), radio_(radio), exchange_(exchange) {}
  void SetExchange(const TConfigExchange& exchange) { exchange_ = &exchange; }

  void TitleChanged(std::string_view t) override { inner_.TitleChanged(t); }
  void StatusChanged(std::string_view s) override { inner_.StatusChanged(s); }
  void ProgressChanged(int p, int m) override { inner_.ProgressChanged(p, m); }
  void ButtonsEnabled(bool on) override { inner_.ButtonsEnabled(on); }
  void ReadEnabled(bool on) override { inner_.ReadEnabled(on); }
  void LayoutType250() override { inner_.LayoutType250(); }
  void ShowImage() override;
  void KeyArrived(std::string_view text) override { inner_.KeyArrived(text); }
  void KeyHintsHidden() override { inner_.KeyHintsHidden(); }
  void RieltaRead() override;
  void AstraRead() override;
  void RieltaWrite() override;
  void AstraWrite() override;
  void AstraSettling() override {
    if (onAstraSettling) onAstraSettling();
    inner_.AstraSettling();
  }
  // The window's settling progress.
  std::function<void()> onAstraSettling;
  bool AskContinue() override { return inner_.AskContinue(); }

 private:
  IConfigView& inner_;
  TRadioExtension& radio_;
  const TConfigExchange* exchange_;
};

// The settling progress after an image write with the Astra box checked and
// the Astra mode off: one step a second of a sixth of the range; the first
// tick that finds the range reached ends it.
class TSettlingProgress {
 public:
  void Start(int range) {
    range_ = range;
    counter_ = 0;
    running_ = true;
  }
  bool Running() const { return running_; }
  int Position() const { return counter_; }
  // One second; true on the tick that ends it.
  bool OneSecond() {
    if (!running_) return false;
    if (counter_ < range_) {
      counter_ += range_ / 6;
      return false;
    }
    running_ = false;
    return true;
  }

 private:
  int range_ = 0;
  int counter_ = 0;
  bool running_ = false;
};

// The counter of an operation window: one step a second up to its maximum
// (binding 100, removal 64, Rielta network 30, Astra network 80); the window
// closes on the first tick that finds nothing pending.
class TOperationCounter {
 public:
  explicit TOperationCounter(int maximum = 100) : maximum_(maximum) {}
  void Start() {
    counter_ = 0;
    running_ = true;
  }
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  int Counter() const { return counter_; }
  int Maximum() const { return maximum_; }
  // One second: true on the tick that finds the maximum reached (the timer stops).
  bool OneSecond() {
    if (!running_) return false;
    if (counter_ < maximum_) {
      ++counter_;
      return false;
    }
    running_ = false;
    return true;
  }

 private:
  int maximum_;
  int counter_ = 0;
  bool running_ = false;
};

// The binding window's run (and the Astra registration window's): the
// counter to 100 s, the end-binding request only the Rielta extension gets,
// and the close once nothing is pending any more.
class TBindingRun {
 public:
  static constexpr int kSeconds = 100;
  TBindingRun(TRadioExtension& radio, TRadioKind kind) : radio_(radio), kind_(kind), counter_(kSeconds) {}
  TRadioKind Kind() const { return kind_; }
  const TOperationCounter& Counter() const { return counter_; }
  bool Binding() const { return counter_.Running(); }
  // A bind button: the pending flag set, the counter started, the request sent.
  void Start(uint8_t mode) {
    counter_.Start();
    radio_.Bind(mode);
  }
  // One second; true when the window is to close (nothing pending).
  bool OneSecond() {
    if (counter_.OneSecond()) End();
    return !radio_.Pending();
  }
  // "Завершить", or the counter reached its end.
  void End() {
    counter_.Stop();
    if (kind_ == TRadioKind::Rielta) radio_.EndBinding();
  }

 private:
  TRadioExtension& radio_;
  TRadioKind kind_;
  TOperationCounter counter_;
};

}  // namespace lorvex::configurator
