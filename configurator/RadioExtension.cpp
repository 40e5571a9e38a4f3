/*
 * Moves the settings of two radio extensions between the device and a table for each, and sends
 * the requests that bind, remove and configure radio devices. Hand-overs only raise request flags;
 * Tick() later turns them into ReadSettings() or WriteSettings(), which wait for their replies. A
 * read checks the firmware versions, then fetches blocks A, B and C in turn; a write is refused
 * until a read of that kind has succeeded. Network operations raise the pending flag, and the next
 * successful read of a kind whose mode is on clears it and starts the image write.
 */
#include "configurator/RadioExtension.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lorvex::configurator {

namespace {

// What differs between the two extensions' settings transfers.
struct TRadioTexts {
  // Reply timeout for each block request, in reading and writing alike; the version request has
  // its own fixed 8000 ms.
  uint16_t waitMs;
  // Lowest version bytes accepted: VersionsSufficient() compares this one with reply byte 4 and
  // minMain with byte 5, and both must reach their minimum.
  uint8_t minEthernet;
  uint8_t minMain;
  std::string_view unavailable;
  std::string_view readNoAnswer;   // with the attempt number
  std::string_view readBadFormat;
  std::string_view readOk;
  std::string_view readGivenUp;    // status after three unanswered attempts
  std::string_view writeNoAnswer;
  std::string_view writeBadFormat;
  std::string_view writeOk;
};

constexpr TRadioTexts kRieltaTexts{
    8000,
    77,
    48,
    "функции БРШС \"Риелта\" не доступны!",
    "На запрос настроек БРШС \"Риелта\" нет ответа N-%d",
    "Ответ:\"Не верный формат чтения БРШС \"Риелта\".",
    "Настройки БРШС \"Риелта\" успешно считаны.\"",
    kTextRadioError,
    "На запись настроек БРШС \"Риелта\" нет ответа N-%d",
    "Ответ:Не верный формат ответа на запись БРШС \"Риелта\".",
    "Настройки БРШС \"Риелта\" успешно записаны.\"",
};

constexpr TRadioTexts kAstraTexts{
    6000,
    77,
    51,
    "функции \"Астра-РР\" не доступны!",
    "На запрос настроек \"Астра-РР\" нет ответа N-%d",
    "Ответ:\"Не верный формат чтения \"Астра-РР\".",
    "Настройки \"Астра-РР\" успешно считаны.\"",
    kTextRadioErrorQuoted,
    "На запись настроек \"Астра-РР\" нет ответа N-%d",
    "Ответ:Не верный формат ответа на запись \"Астра-РР\".",
    "Настройки \"Астра-РР\" успешно записаны.",
};

const TRadioTexts& Texts(TRadioKind kind) { return kind == TRadioKind::Rielta ? kRieltaTexts : kAstraTexts; }

// The format must hold exactly one integer conversion, since `attempt` is the single argument
// passed. Text that would overflow the 160 bytes is cut by snprintf, and Cyrillic letters take two
// bytes each in UTF-8.
std::string WithAttempt(std::string_view format, int attempt) {
  char line[160];
  std::snprintf(line, sizeof line, std::string(format).c_str(), attempt);
  return line;
}

constexpr int kBlockAttempts = 3;
// Three blocks with up to three attempts each advance the bar to 9 at most, so a read never passes
// this maximum; a write has two blocks and stops at 6 or earlier.
constexpr int kProgressMax = 10;
constexpr uint16_t kPauseAfterB = 300;

// A reply that carries the whole block: a frame long enough for data bytes
// 4 .. 4 + size - 1, so that stale bytes of an earlier reply never become
// settings that are written back.
bool CarriesBlock(const std::array<uint8_t, kFrameSlotSize>& reply, uint8_t code, std::size_t size) {
  // Byte 1 is the length without two of the frame's bytes, so byte 1 plus 2 is the whole frame. It
  // must cover four header bytes, the block and one trailing byte: a block of 10 bytes needs 15 in
  // total, hence a length byte of at least 13.
  return service::ServiceReplyValid(reply, code) && static_cast<std::size_t>(reply[1]) + 2 >= 4 + size + 1;
}

}  // namespace

TRadioExtension::TRadioExtension(service::TServiceExchange& service, IRadioView& view)
    : service_(service), view_(view) {
  for (auto& t : tables_) t.Clear();
}

// Does nothing until SetImageExchange() has been called. Modes and the pending flag live here and
// are copied to the image exchange, so code that changes either has to call this afterwards or the
// two sides disagree.
void TRadioExtension::SyncExchange() {
  if (!image_) return;
  image_->SetRadioModes(mode_[0], mode_[1]);
  image_->SetRadioPending(pending_);
}

void TRadioExtension::ImageShown(const TBuffConfig& image) {
  mode_[0] = image.Bit(off::kFlagsA, flagA::kRielta);
  mode_[1] = image.Bit(off::kFlagsA, flagA::kAstra);
  SyncExchange();
}

void TRadioExtension::ClearModes() {
  mode_.fill(false);
  SyncExchange();
}

void TRadioExtension::ClearMode(TRadioKind kind) {
  mode_[Index(kind)] = false;
  SyncExchange();
}

// An unchanged value returns early, so the view hears of real changes only. The image exchange is
// updated before the view is told.
void TRadioExtension::SetPending(bool on) {
  if (pending_ == on) return;
  pending_ = on;
  SyncExchange();
  view_.PendingChanged(on);
}

void TRadioExtension::SetStatus(std::string_view text) {
  status_ = std::string(text);
  view_.StatusChanged(status_);
}

// Dropping the loaded mark at once makes WriteSettings() refuse this kind until the requested read
// has completed.
void TRadioExtension::RequestRead(TRadioKind kind) {
  readRequested_[Index(kind)] = true;
  loaded_[Index(kind)] = false;
  view_.PageShown(kind);
}

void TRadioExtension::RequestWrite(TRadioKind kind) { writeRequested_[Index(kind)] = true; }

bool TRadioExtension::TransferRequested() const {
  return std::any_of(readRequested_.begin(), readRequested_.end(), [](bool b) { return b; }) ||
         std::any_of(writeRequested_.begin(), writeRequested_.end(), [](bool b) { return b; });
}

void TRadioExtension::Tick() {
  TServiceState& state = service_.State();
  // The exchange(false) takes the notice and clears it in one step, so one arrival is handled
  // once. The reply goes into the table of stateKind_, which is the kind of the latest state
  // request.
  if (state.ConfigRefresh.exchange(false, std::memory_order_acq_rel)) {
    const auto reply = state.ServiceReply();
    Table(stateKind_).FillState(reply);
    stateCaption_[Index(stateKind_)] = std::string(kTextStateOk);
    view_.StateChanged(stateKind_, kTextStateOk);
  }
  if (cycle_.Due(service_.Pump().NowMs())) RequestState(stateKind_);
  // A transfer waits with the window alive, so this tick can come again
  // from inside it; a second transfer must not start there.
  if (inTransfer_) return;
  inTransfer_ = true;
  // Each flag is cleared before its transfer runs, so a request raised during the transfer
  // survives for a later tick. Within a kind the read goes before the write.
  for (TRadioKind kind : {TRadioKind::Rielta, TRadioKind::Astra}) {
    if (std::exchange(readRequested_[Index(kind)], false)) ReadSettings(kind);
    if (std::exchange(writeRequested_[Index(kind)], false)) WriteSettings(kind);
  }
  inTransfer_ = false;
}

bool TRadioExtension::VersionsSufficient(TRadioKind kind) {
  const TRadioTexts& texts = Texts(kind);
  TServiceState& state = service_.State();
  const auto frame = service::BuildServiceFrame(service::kPlainCommand, kRadioReqVersions);
  // An abort returns with the status still empty, which is how ReadSettings() tells it from the
  // failures that set a text. A reply of the wrong form uses up an attempt without a message.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto reply = service_.Request(frame, kRadioReqVersions, 8000);
    if (state.ServiceAbort.load(std::memory_order_acquire)) return false;
    if (!reply) {
      service_.Message("Нет ответа на запрос N-версии.");
      continue;
    }
    const auto& r = *reply;
    if (!service::ServiceReplyValid(r, kRadioReqVersions)) continue;
    // ChipType stays as the remote-service window found it.
    if (const auto line = service::VersionsLine(r)) service_.Message(line->line);
    state.ServiceAbort.store(false, std::memory_order_release);
    // Both minimums count: with byte 4 at 77 and byte 5 at 50, Rielta passes (48 needed) and Astra
    // is turned down (51 needed). Old firmware ends the check at once, since asking again would
    // bring the same versions.
    if (r[4] >= texts.minEthernet && r[5] >= texts.minMain) return true;
    service_.Message(kTextOldFirmware);
    service_.Message(texts.unavailable);
    SetStatus(kTextRadioError);
    return false;
  }
  service_.ReportLinkBroken();
  SetStatus(kTextRadioError);
  return false;
}

TRadioExtension::TResult TRadioExtension::ReadSettings(TRadioKind kind) {
  const TRadioTexts& texts = Texts(kind);
  TServiceState& state = service_.State();
  const int k = Index(kind);
  loaded_[k] = false;
  state.ServiceAbort.store(false, std::memory_order_release);
  SetStatus("");
  if (!VersionsSufficient(kind)) {
    // The status was emptied just before the check, so an empty one here means the check was
    // aborted rather than failed.
    if (status_.empty()) return TResult::Aborted;
    return state.ServiceAbort.load() ? TResult::NoLink : TResult::OldFirmware;
  }

  TRadioTable& table = Table(kind);
  int progress = 0;
  view_.ServiceProgress(progress, kProgressMax);
  static constexpr std::size_t kSizes[3] = {kBuffRadioASize, kBuffRadioBSize, kBuffRadioCSize};
  for (int step = 0; step < 3; ++step) {
    // The three read codes lie four apart: 0xF1, 0xF5 and 0xF9 for steps 0, 1 and 2.
    const uint8_t code = static_cast<uint8_t>(kRadioReqReadA + 4 * step);
    const auto frame = service::BuildServiceFrame(service::kPlainCommand, code);
    std::optional<std::array<uint8_t, kFrameSlotSize>> reply;
    for (int attempt = 1; attempt <= kBlockAttempts && !reply; ++attempt) {
      view_.ServiceProgress(++progress, kProgressMax);
      reply = service_.Request(frame, code, texts.waitMs);
      if (state.ServiceAbort.load(std::memory_order_acquire)) return TResult::Aborted;
      if (!reply) service_.Message(WithAttempt(texts.readNoAnswer, attempt));
    }
    if (!reply) {
      service_.Message(service::kTextAttemptsOver);
      SetStatus(texts.readGivenUp);
      return TResult::NoAnswer;
    }
    // The size is checked before any copying, because the copy below takes the full block from
    // offset 4 whatever the frame's real length.
    if (!CarriesBlock(*reply, code, kSizes[step])) {
      service_.Message(texts.readBadFormat);
      SetStatus(kTextRadioError);
      return TResult::BadFormat;
    }
    const uint8_t* data = reply->data() + 4;
    switch (step) {
      case 0:
        // The table is cleared only when block A has arrived, so a read that gets no answer to its
        // first request leaves the old rows on show. B and C then add to the rows begun from A.
        table.Clear();
        std::copy_n(data, kBuffRadioASize, blocks_.a.begin());
        table.FillFromA(blocks_);
        break;
      case 1:
        std::copy_n(data, kBuffRadioBSize, blocks_.b.begin());
        table.FillFromB(blocks_);
        break;
      default:
        std::copy_n(data, kBuffRadioCSize, blocks_.c.begin());
        table.FillFromC(blocks_);
        break;
    }
    view_.TableChanged(kind);
  }
  service_.Message(texts.readOk);
  SetStatus(kTextReadOk);
  loaded_[k] = true;
  // The end of the pending cycle. The flag is dropped first, and reaches the image exchange
  // through SyncExchange(), so the write that follows starts with it off. A read of a kind whose
  // mode is off leaves the cycle waiting.
  if (pending_ && mode_[k]) {
    SetPending(false);
    if (image_) image_->ButtonWriteClick();
  }
  return TResult::Ok;
}

TRadioExtension::TResult TRadioExtension::WriteSettings(TRadioKind kind) {
  const int k = Index(kind);
  // Without a completed read there is no base for RebuildB() and RebuildC(), which work on the
  // blocks held in blocks_.
  if (!loaded_[k]) return TResult::NotLoaded;
  const TRadioTexts& texts = Texts(kind);
  TServiceState& state = service_.State();
  SetStatus("");
  int progress = 0;
  view_.ServiceProgress(progress, kProgressMax);
  TRadioTable& table = Table(kind);
  for (int step = 0; step < 2; ++step) {
    std::vector<uint8_t> frame;
    uint8_t code;
    if (step == 0) {
      table.RebuildB(blocks_);
      code = kRadioReqWriteB;
      frame = service::BuildServiceFrame(service::kPlainCommand, code, blocks_.b);
    } else {
      table.RebuildC(blocks_);
      code = kRadioReqWriteC;
      frame = service::BuildServiceFrame(service::kPlainCommand, code, blocks_.c);
    }
    std::optional<std::array<uint8_t, kFrameSlotSize>> reply;
    for (int attempt = 1; attempt <= kBlockAttempts && !reply; ++attempt) {
      view_.ServiceProgress(++progress, kProgressMax);
      reply = service_.Request(frame, code, texts.waitMs);
      if (state.ServiceAbort.load(std::memory_order_acquire)) return TResult::Aborted;
      if (!reply) service_.Message(WithAttempt(texts.writeNoAnswer, attempt));
    }
    if (!reply) {
      service_.Message(service::kTextAttemptsOver);
      SetStatus(kTextRadioError);
      return TResult::NoAnswer;
    }
    if (!service::ServiceReplyValid(*reply, code)) {
      service_.Message(texts.writeBadFormat);
      SetStatus(kTextRadioError);
      return TResult::BadFormat;
    }
    // The pause separates the accepted B write from the C write; nothing follows C, so it gets
    // none.
    if (step == 0) service_.Pause(kPauseAfterB);
  }
  service_.Message(texts.writeOk);
  SetStatus(kTextRadioWriteOk);
  return TResult::Ok;
}

void TRadioExtension::SendNotAwaited(uint8_t code, std::span<const uint8_t> data) {
  const auto frame = service::BuildServiceFrame(service::kPlainCommand, code, data);
  service_.SendToRecordedDevice(frame);
}

// Recording the kind first matters: Tick() uses it to choose the table for the reply, which is not
// awaited here. The caption stays empty until that reply comes.
void TRadioExtension::RequestState(TRadioKind kind) {
  stateKind_ = kind;
  stateCaption_[Index(kind)].clear();
  view_.StateChanged(kind, "");
  const uint8_t data[1] = {0};
  SendNotAwaited(kRadioReqState, data);
}

// The period is counted from now, so the first request of the cycle goes out ten seconds later,
// not at once.
void TRadioExtension::StartStateCycle(TRadioKind kind) {
  stateKind_ = kind;
  cycle_.Start(service_.Pump().NowMs());
}

void TRadioExtension::Bind(uint8_t mode) {
  SetPending(true);
  const uint8_t data[2] = {0, mode};
  SendNotAwaited(kRadioReqChange, data);
}

void TRadioExtension::EndBinding() {
  const uint8_t data[2] = {0, kBindEnd};
  SendNotAwaited(kRadioReqChange, data);
}

// Removal shares its request code with binding. Here the data is the single slot byte, while
// Bind() and EndBinding() send two bytes, the first of them zero.
void TRadioExtension::Remove(TRadioKind kind, int row) {
  const uint8_t data[1] = {RemovalSlotIndex(kind, row)};
  SendNotAwaited(kRadioReqChange, data);
  SetPending(true);
}

void TRadioExtension::RemoveAll() {
  const uint8_t data[2] = {0x9A, 0xFF};
  SendNotAwaited(kRadioReqChange, data);
  SetPending(true);
}

// Three data bytes: the number, the letter plus the protocol flag, and the two check-in values
// packed as nibbles. Item 3 with 2 missed gives 3 + 32 = 35. The item must stay within 0..15, or
// it would spill into the missed count, and a missed count above 15 loses its upper bits in the
// cast.
void TRadioExtension::SetRieltaNetwork(uint8_t number, uint8_t letter, bool newProtocol, uint8_t item,
                                       uint8_t missed) {
  SetPending(true);
  const uint8_t data[3] = {number, static_cast<uint8_t>(letter + (newProtocol ? radioA::kNewProtocol : 0)),
                           static_cast<uint8_t>(item + 16 * missed)};
  SendNotAwaited(kRadioReqNetwork, data);
}

void TRadioExtension::SetAstraNetwork(uint8_t letter, uint8_t period) {
  SetPending(true);
  const uint8_t data[3] = {letter, period, 0};
  SendNotAwaited(kRadioReqNetwork, data);
}

std::optional<std::string> TRadioExtension::RemovalQuestion(int row) const {
  // The mode test is needed because CurrentKind() answers Astra even when neither mode is on. Rows
  // count from 1 here and from 0 in the table.
  if (row < 1 || row > kRadioSlots || (!mode_[0] && !mode_[1])) return std::nullopt;
  const TRadioTable& table = Table(CurrentKind());
  const std::string& name = table.Cell(row - 1, table.NameColumn());
  const std::string& channel = table.Cell(row - 1, table.ChannelColumn());
  if (name.empty() || channel.empty()) return std::nullopt;
  return "Извещатель: \"" + name + "\"; N-канала: \"" + channel + "\"- Будет Удален! Исполнить?";
}

// The extension takes its modes from the image before the inner view draws, so whatever the
// drawing asks of the extension already matches the new image.
void TRadioConfigView::ShowImage() {
  if (exchange_) radio_.ImageShown(exchange_->Image());
  inner_.ShowImage();
}

// Only a request is recorded; the transfer itself starts from Tick(), outside this callback of the
// image exchange. The other three hand-overs work the same way.
void TRadioConfigView::RieltaRead() {
  radio_.RequestRead(TRadioKind::Rielta);
  inner_.RieltaRead();
}

void TRadioConfigView::AstraRead() {
  radio_.RequestRead(TRadioKind::Astra);
  inner_.AstraRead();
}

void TRadioConfigView::RieltaWrite() {
  radio_.RequestWrite(TRadioKind::Rielta);
  inner_.RieltaWrite();
}

void TRadioConfigView::AstraWrite() {
  radio_.RequestWrite(TRadioKind::Astra);
  inner_.AstraWrite();
}

}  // namespace lorvex::configurator
