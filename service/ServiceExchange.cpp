#include "service/ServiceExchange.h"

#include <cstdio>

#include "engine/Crc8.h"

namespace lorvex::service {

std::vector<uint8_t> BuildServiceFrame(uint8_t type, uint8_t code, std::span<const uint8_t> data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 5);
  f.push_back(type);
  f.push_back(static_cast<uint8_t>(3 + data.size()));
  f.push_back(kServiceMarker);
  f.push_back(code);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0);
  SetFrameCrc(f);
  return f;
}

bool ServiceReplyValid(std::span<const uint8_t> reply, std::optional<uint8_t> code) {
  if (reply.size() < 4 || reply[0] != kPlainService || reply[2] != kServiceMarker) return false;
  if (!FrameValid(reply)) return false;
  return !code || reply[3] == *code;
}

TServiceExchange::TServiceExchange(TServiceState& state, IServiceTransport& transport,
                                   IServicePump& pump, IServiceMessages& messages)
    : state_(state), transport_(transport), pump_(pump), messages_(messages) {}

bool TServiceExchange::SendToRecordedDevice(std::span<const uint8_t> bytes) {
  auto cell = state_.DeviceUnderService();
  if (!cell) return false;
  return transport_.SendToRecordedDevice(*cell, bytes);
}

bool TServiceExchange::SendToServiceTarget(std::span<const uint8_t> bytes) {
  return transport_.SendToServiceTarget(state_.Target(), bytes);
}

bool TServiceExchange::SendToServiceTarget(std::string_view text) {
  return SendToServiceTarget(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool TServiceExchange::SendEnciphered(std::span<const uint8_t> plainFrame) {
  auto cell = state_.DeviceUnderService();
  if (!cell || plainFrame.size() > kFrameSlotSize) return false;
  std::array<uint8_t, kFrameSlotSize> buf{};
  std::copy(plainFrame.begin(), plainFrame.end(), buf.begin());
  std::size_t n = transport_.EncipherForCell(*cell, buf);
  if (n == 0) return false;
  return transport_.SendToRecordedDevice(*cell, std::span<const uint8_t>(buf.data(), n));
}

std::optional<std::array<uint8_t, 2>> TServiceExchange::TelegramKeyPrefix() {
  auto cell = state_.DeviceUnderService();
  if (!cell) return std::nullopt;
  return transport_.TelegramKeyPrefix(*cell);
}

bool TServiceExchange::AwaitServiceReply(uint16_t timeoutMs) {
  IServicePump& pump = pump_.get();
  pump.WaitProgress(0, timeoutMs);
  const uint64_t start = pump.NowMs();
  for (;;) {
    if (state_.ServiceAbort.load(std::memory_order_acquire)) break;
    if (state_.AwaitedCode.load(std::memory_order_acquire) == 0) return true;
    uint64_t elapsed = pump.NowMs() - start;
    pump.WaitProgress(static_cast<uint32_t>(elapsed), timeoutMs);
    if (elapsed >= timeoutMs) break;
    pump.PumpOnce();
  }
  state_.AwaitedCode.store(0, std::memory_order_release);
  return false;
}

void TServiceExchange::Pause(uint16_t ms) {
  state_.AwaitedCode.store(255, std::memory_order_release);
  AwaitServiceReply(ms);
}

std::optional<std::array<uint8_t, kFrameSlotSize>> TServiceExchange::Request(
    std::span<const uint8_t> frame, uint8_t awaitedCode, uint16_t timeoutMs) {
  state_.AwaitedCode.store(awaitedCode, std::memory_order_release);
  if (!frame.empty() && frame[0] == kCipheredService)
    SendEnciphered(frame);
  else
    SendToRecordedDevice(frame);
  if (!AwaitServiceReply(timeoutMs)) return std::nullopt;
  return state_.ServiceReply();
}

void TServiceExchange::ReportLinkBroken() {
  Message(kTextLinkBroken);
  Message(kTextTryAgain);
  state_.ServiceAbort.store(true, std::memory_order_release);
}

std::optional<TVersionsLine> VersionsLine(std::span<const uint8_t> r) {
  if (r.size() < 10) return std::nullopt;
  TVersionsLine out;
  char line[96];
  if (r[1] == 5) {
    std::snprintf(line, sizeof line, "N-версии 87J60->%d, 4620->%d", r[4], r[5]);
    out.line = line;
    return out;
  }
  if (r[1] != 9) return std::nullopt;
  out.chip = r[9];
  std::snprintf(line, sizeof line, "N-версии 87J60->%d.%d", r[4], r[6]);
  std::string second;
  const char* names[] = {"4620", "67k22", "46k22"};
  if (r[9] <= 2) {
    char s[32];
    std::snprintf(s, sizeof s, "%s->%d.%d", names[r[9]], r[5], r[7]);
    second = s;
  } else {
    second = "Ош1";
  }
  out.line = std::string(line) + "; " + second;
  return out;
}

bool TServiceExchange::QueryVersions() {
  return RunVersionQuery(true, nullptr) == TVersionOutcome::Ok;
}

TServiceExchange::TVersionOutcome TServiceExchange::QueryVersionNumbers(TVersionNumbers& out) {
  return RunVersionQuery(false, &out);
}

TServiceExchange::TVersionOutcome TServiceExchange::RunVersionQuery(bool setChipType,
                                                                     TVersionNumbers* out) {
  const auto frame = BuildServiceFrame(kPlainCommand, 21);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto reply = Request(frame, 21, 8000);
    if (state_.ServiceAbort.load(std::memory_order_acquire)) return TVersionOutcome::Aborted;
    if (!reply) {
      Message("Нет ответа на запрос N-версии.");
      continue;
    }
    const auto& r = *reply;
    if (!ServiceReplyValid(r, 21)) continue;
    if (out) *out = TVersionNumbers{r[4], r[5]};
    const auto versions = VersionsLine(r);
    if (setChipType) state_.ChipType.store(versions ? versions->chip : 0, std::memory_order_release);
    if (versions) Message(versions->line);
    return TVersionOutcome::Ok;
  }
  ReportLinkBroken();
  return TVersionOutcome::Failed;
}

}  // namespace lorvex::service
