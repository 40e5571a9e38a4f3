#include "configurator/ConfigExchange.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "engine/ClientRec.h"

namespace lorvex::configurator {

namespace {

uint8_t CrcStep(uint8_t crc, uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
  return crc;
}

}  // namespace

void TConfigFrameQueue::OnConfiguratorFrame(const uint8_t* data128, uint16_t length) {
  // The notice runs under the lock, so that once SetNotify({}) has returned
  // no call to the old one is still under way.
  std::lock_guard<std::mutex> g(mutex_);
  if (frames_.size() >= kMaxQueued) return;
  const std::size_t n = std::min<std::size_t>(length, kFrameSlotSize);
  frames_.emplace_back(data128, data128 + n);
  if (notify_) notify_();
}

void TConfigFrameQueue::SetNotify(std::function<void()> notify) {
  std::lock_guard<std::mutex> g(mutex_);
  notify_ = std::move(notify);
}

std::vector<std::vector<uint8_t>> TConfigFrameQueue::Take() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::vector<uint8_t>> out(std::make_move_iterator(frames_.begin()),
                                        std::make_move_iterator(frames_.end()));
  frames_.clear();
  return out;
}

void TConfigFrameQueue::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  frames_.clear();
}

TConfigExchange::TConfigExchange(service::TServiceExchange& service, IConfigView& view)
    : service_(service), view_(view) {}

void TConfigExchange::BuildRequest(uint8_t code, std::span<const uint8_t> args) {
  request_.fill(0);
  const std::size_t n = kFrameHeader + args.size() + 1;
  request_[0] = kFrameType;
  request_[1] = static_cast<uint8_t>(n);
  request_[2] = 0x01;
  request_[3] = 0x7F;
  request_[4] = sequence_;
  request_[5] = 0x00;
  request_[6] = code;
  std::copy(args.begin(), args.end(), request_.begin() + kFrameHeader);
}

void TConfigExchange::SendBuffer() {
  ticks_ = 0;
  if (halted_) return;
  const std::size_t n = request_[1];
  if (n < kFrameHeader + 1 || n > request_.size()) return;
  // The record keeps n in byte 1, so every resend computes the frame afresh.
  std::array<uint8_t, kFrameMax> copy = request_;
  copy[n - 1] = 0;
  copy[1] = static_cast<uint8_t>(n - 2);
  uint8_t crc = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) crc = CrcStep(crc, copy[i]);
  copy[n - 1] = crc;
  service_.SendToRecordedDevice(std::span<const uint8_t>(copy.data(), n));
}

void TConfigExchange::Resend() {
  halted_ = false;
  SendBuffer();
  ticks_ = 0;
}

void TConfigExchange::SendReadChunk() {
  uint8_t args[4];
  PutOffset(args, offset_);
  args[3] = static_cast<uint8_t>(kChunkSize);
  BuildRequest(kReqReadChunk, args);
  SendBuffer();
}

void TConfigExchange::SendWriteChunk() {
  uint8_t args[3 + kChunkSize];
  PutOffset(args, offset_);
  const auto bytes = image_.Bytes();
  std::copy_n(bytes.begin() + offset_, kChunkSize, args + 3);
  BuildRequest(kReqWriteChunk, args);
  SendBuffer();
}

void TConfigExchange::SendKeyPoll() {
  const uint8_t args[2] = {0, 0};
  BuildRequest(kReqKeyPoll, args);
  SendBuffer();
}

void TConfigExchange::SetTitle(std::string_view title) {
  title_ = title;
  view_.TitleChanged(title_);
}

void TConfigExchange::SetStatus(std::string_view text) {
  status_ = text;
  view_.StatusChanged(status_);
}

void TConfigExchange::Progress(int position) {
  view_.ProgressChanged(std::min(position, static_cast<int>(kImageSize)), kImageSize);
}

void TConfigExchange::Finish(TOutcome outcome) {
  outcome_ = outcome;
  operation_ = TOperation::None;
}

void TConfigExchange::Open(std::string_view titlePrefix) {
  titlePrefix_ = titlePrefix;
  halted_ = false;
  operation_ = TOperation::Identify;
  outcome_ = TOutcome::None;
  const uint8_t args[2] = {0, 0};
  BuildRequest(kReqIdentify, args);
  SendBuffer();
}

void TConfigExchange::Shown() {
  SetTitle("");
  SetStatus("");
  Progress(0);
}

void TConfigExchange::ButtonReadClick() {
  offset_ = 0;
  ticks_ = 0;
  Progress(0);
  halted_ = false;
  operation_ = TOperation::Read;
  outcome_ = TOutcome::None;
  view_.ButtonsEnabled(false);
  SendReadChunk();
  SetStatus("");
}

void TConfigExchange::ButtonWriteClick() {
  offset_ = 0;
  image_.ZeroBeforeWrite();
  ticks_ = 0;
  Progress(0);
  halted_ = false;
  operation_ = TOperation::Write;
  outcome_ = TOutcome::None;
  view_.ButtonsEnabled(false);
  SendWriteChunk();
  view_.KeyHintsHidden();
  SetStatus("");
}

void TConfigExchange::ButtonKeyClick() {
  keyPollArmed_ = false;
  halted_ = false;
  operation_ = TOperation::KeyPoll;
  outcome_ = TOutcome::None;
  view_.ButtonsEnabled(false);
  SendKeyPoll();
}

void TConfigExchange::StopKey() {
  view_.ButtonsEnabled(true);
  halted_ = true;
  request_[1] = 0;
  Finish(TOutcome::Halted);
}

void TConfigExchange::Close() {
  view_.ReadEnabled(false);
  if (!halted_) {
    const uint8_t args[2] = {0, 0};
    BuildRequest(kReqClosing, args);
    SendBuffer();
  }
  request_[1] = 0;
  halted_ = true;
  if (outcome_ == TOutcome::None) Finish(TOutcome::Halted);
}

void TConfigExchange::Timer1Timer() {
  if (ticks_ < INT_MAX) ++ticks_;
  if (ticks_ > kGapTicks) rxPosition_ = 0;

  // A modal question inside this step keeps the timer running; those ticks
  // must not ask again.
  if (ticks_ > kTimeoutTicks && Outstanding() && !inTimeoutStep_) {
    inTimeoutStep_ = true;
    if (retries_ < kSilentResends) {
      ++retries_;
      Resend();
    } else if (view_.AskContinue()) {
      Resend();
    } else {
      request_[1] = 0;
      view_.ButtonsEnabled(true);
      Finish(TOutcome::Cancelled);
    }
    inTimeoutStep_ = false;
  }

  TServiceState& state = service_.State();
  if (state.ConfigReread.exchange(false, std::memory_order_acq_rel) && radioPending_ &&
      (rieltaMode_ || astraMode_))
    ButtonReadClick();
}

void TConfigExchange::ReceiveReply(std::span<const uint8_t> datagram) {
  ticks_ = 0;
  if (datagram.empty() || halted_) return;
  for (uint8_t b : datagram) {
    if (rxPosition_ == 0) {
      rxCrc_ = 0;
      if (b != kFrameType) continue;
    }
    rxFrame_[rxPosition_] = b;
    rxCrc_ = CrcStep(rxCrc_, b);
    if (++rxPosition_ == rxFrame_.size()) rxPosition_ = 0;
    if (rxPosition_ > 2 && rxPosition_ == static_cast<std::size_t>(rxFrame_[1]) + 2) {
      const std::size_t n = rxPosition_;
      rxPosition_ = 0;
      if (rxCrc_ == 0) ProcessFrame(std::span<const uint8_t>(rxFrame_.data(), n));
      if (halted_) return;
    }
  }
}

void TConfigExchange::Drain(TConfigFrameQueue& queue) {
  for (const auto& frame : queue.Take()) ReceiveReply(frame);
}

void TConfigExchange::ProcessFrame(std::span<const uint8_t> frame) {
  retries_ = 0;
  request_[1] = 0;
  ticks_ = 0;
  if (frame.size() < kFrameHeader + 1) return;
  // A chunk reply only continues the chain it belongs to: a stray write
  // acknowledgement during a read must not send half-read bytes to the device.
  switch (frame[6]) {
    case kRepReadChunk:
      if (operation_ == TOperation::Read) OnReadData(frame);
      break;
    case kRepWriteChunk:
      if (operation_ == TOperation::Write) OnWriteAck(frame);
      break;
    case kRepKeyPoll:
      if (operation_ == TOperation::KeyPoll) OnKeyPoll(frame);
      break;
    case kRepIdentify:
      OnIdentify(frame);
      break;
    default:
      break;
  }
}

void TConfigExchange::OnReadData(std::span<const uint8_t> frame) {
  if (frame[4] != sequence_) return;
  auto bytes = image_.Bytes();
  for (std::size_t i = kFrameHeader; i + 1 < frame.size() && offset_ < kImageSize; ++i)
    bytes[offset_++] = frame[i];
  Progress(static_cast<int>(offset_));
  ++sequence_;
  if (offset_ < kImageSize) {
    SendReadChunk();
    return;
  }
  view_.ButtonsEnabled(true);
  image_.NormalizeForShow();
  view_.ShowImage();
  Finish(TOutcome::ReadDone);
  if (image_.Bit(off::kFlagsA, flagA::kRielta))
    view_.RieltaRead();
  else if (image_.Bit(off::kFlagsA, flagA::kAstra))
    view_.AstraRead();
  else
    SetStatus(kTextReadOk);
}

void TConfigExchange::OnWriteAck(std::span<const uint8_t> frame) {
  offset_ += kChunkSize;
  Progress(static_cast<int>(offset_));
  const bool ours = frame[4] == sequence_;
  if (ours && offset_ < kImageSize) {
    SendWriteChunk();
    return;
  }
  view_.ButtonsEnabled(true);
  if (ours) {
    Finish(TOutcome::WriteDone);
    // The radio settings follow only in their extension's mode, which the
    // radio pages set; otherwise the image alone was written.
    if (rieltaMode_)
      view_.RieltaWrite();
    else if (astraMode_)
      view_.AstraWrite();
    else
      SetStatus(kTextWriteOk);
  } else {
    // An acknowledgement of another exchange ends the write; the chunks
    // after it were never written, so it is not reported as written.
    Finish(TOutcome::WriteCut);
  }
  if (image_.Bit(off::kFlagsA, flagA::kAstra) && !astraMode_) view_.AstraSettling();
}

void TConfigExchange::OnKeyPoll(std::span<const uint8_t> frame) {
  const std::size_t n = frame.size();
  if (n < kFrameHeader + 2 || frame[7] == 0 || !keyPollArmed_) {
    SendKeyPoll();
    keyPollArmed_ = true;
    return;
  }
  std::string text;
  key_.fill(0);
  std::size_t kept = 0;
  for (std::size_t i = n - 2; i >= kFrameHeader; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", frame[i]);
    text += hex;
    if (kept < key_.size()) key_[kept++] = frame[i];
  }
  view_.ButtonsEnabled(true);
  view_.KeyArrived(text);
  Finish(TOutcome::KeyRead);
}

void TConfigExchange::OnIdentify(std::span<const uint8_t> frame) {
  const std::size_t n = frame.size();
  const uint8_t type = n > 8 ? frame[7] : 0;
  const uint8_t version = n > 9 ? frame[8] : 0;
  deviceType_ = type;
  version_ = version;
  TOutcome outcome;
  if ((type & 0x80) == 0) {
    SetTitle(titlePrefix_ + std::string(kTextAccessRefused));
    outcome = TOutcome::Refused;
  } else if (type == kTypeVeltonNet) {
    SetTitle(titlePrefix_ + std::string(kTextVeltonNet));
    view_.LayoutType250();
    view_.ReadEnabled(true);
    outcome = TOutcome::Identified;
  } else {
    SetTitle(title_ + std::string(kTextUnknownType) + VersionText(version));
    outcome = TOutcome::UnknownType;
  }
  // A read the operator started meanwhile goes on.
  if (operation_ == TOperation::Identify) Finish(outcome);
  const uint8_t args[1] = {0};
  BuildRequest(kReqAfterIdentify, args);
  SendBuffer();
}

bool TConfigExchange::RunUntilIdle(TConfigFrameQueue& queue) {
  service::IServicePump& pump = service_.Pump();
  TServiceState& state = service_.State();
  uint64_t lastTick = pump.NowMs();
  Drain(queue);
  while (Outstanding()) {
    if (state.ServiceAbort.load(std::memory_order_acquire)) {
      request_[1] = 0;
      halted_ = true;
      Finish(TOutcome::Halted);
      break;
    }
    pump.PumpOnce();
    Drain(queue);
    const uint64_t now = pump.NowMs();
    while (now - lastTick >= static_cast<uint64_t>(kTickMs) && Outstanding()) {
      lastTick += kTickMs;
      Timer1Timer();
    }
  }
  switch (outcome_) {
    case TOutcome::Identified:
    case TOutcome::ReadDone:
    case TOutcome::WriteDone:
    case TOutcome::KeyRead:
      return true;
    default:
      return false;
  }
}

bool TConfigExchange::Identify(TConfigFrameQueue& queue, std::string_view titlePrefix) {
  queue.Clear();
  Open(titlePrefix);
  return RunUntilIdle(queue);
}

bool TConfigExchange::ReadImage(TConfigFrameQueue& queue) {
  queue.Clear();
  ButtonReadClick();
  return RunUntilIdle(queue);
}

bool TConfigExchange::WriteImage(TConfigFrameQueue& queue) {
  queue.Clear();
  ButtonWriteClick();
  return RunUntilIdle(queue);
}

}  // namespace lorvex::configurator
