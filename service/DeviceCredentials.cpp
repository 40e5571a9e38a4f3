#include "service/DeviceCredentials.h"

#include <cstdio>
#include <span>
#include <vector>

namespace lorvex::service {
namespace {

constexpr int kAttempts = 3;
constexpr uint16_t kWaitMs = 15000;
constexpr uint8_t kCodeNewUser = 4;
constexpr uint8_t kCodeNewPassword = 5;
constexpr uint8_t kCodeIdentRead = 4;
constexpr uint8_t kCodeIdentWrite = 6;
constexpr uint8_t kCodeWeb = 10;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool Aborted(TServiceExchange& exchange) {
  return exchange.State().ServiceAbort.load(std::memory_order_acquire);
}

void LinkBrokenLines(TServiceExchange& exchange) {
  exchange.Message(kTextLinkBroken);
  exchange.Message(kTextTryAgain);
}

enum class TStep { Taken, Aborted, Failed };

// One enciphered text with three attempts; unanswered attempts are
// reported, other replies retried silently.
TStep SendNewCredential(TServiceExchange& exchange, uint8_t code, std::string_view text,
                        std::string_view noAnswer) {
  const auto frame = BuildServiceFrame(kCipheredService, code, Bytes(text));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto reply = exchange.Request(frame, code, kWaitMs);
    if (Aborted(exchange)) return TStep::Aborted;
    if (!reply) {
      exchange.Message(noAnswer);
      continue;
    }
    if (ServiceReplyValid(*reply, code)) return TStep::Taken;
  }
  LinkBrokenLines(exchange);
  return TStep::Failed;
}

}  // namespace

std::optional<TCredentialsProblem> CheckNewCredentials(std::string_view user,
                                                       std::string_view password) {
  if (user.empty()) return TCredentialsProblem{TCredentialField::User, kTextUserEmpty};
  if (user.size() < kNewCredentialMinLength)
    return TCredentialsProblem{TCredentialField::User, kTextUserShort};
  if (user.size() > kCredentialMaxLength)
    return TCredentialsProblem{TCredentialField::User, kTextUserLong};
  if (password.empty()) return TCredentialsProblem{TCredentialField::Password, kTextPasswordEmpty};
  if (password.size() < kNewCredentialMinLength)
    return TCredentialsProblem{TCredentialField::Password, kTextPasswordShort};
  if (password.size() > kCredentialMaxLength)
    return TCredentialsProblem{TCredentialField::Password, kTextPasswordLong};
  return std::nullopt;
}

bool ChangeCredentials(TServiceExchange& exchange, std::string_view user,
                       std::string_view password, bool debug, IProcedureProgress* bar) {
  if (auto problem = CheckNewCredentials(user, password)) {
    exchange.Message(problem->message);
    return false;
  }
  exchange.State().ServiceAbort.store(false, std::memory_order_release);
  TProgressSteps steps(bar);
  steps.Reset();
  exchange.Pause(100);

  if (SendNewCredential(exchange, kCodeNewUser, user, kTextNoAnswerNewUser) != TStep::Taken)
    return false;
  if (debug) exchange.Message(kTextNewUserTaken);
  if (SendNewCredential(exchange, kCodeNewPassword, password, kTextNoAnswerNewPassword) !=
      TStep::Taken)
    return false;
  exchange.Message(kTextNewPasswordTaken);
  steps.Fill();
  return true;
}

bool EnableWeb(TServiceExchange& exchange) {
  auto key = exchange.TelegramKeyPrefix();
  if (key) {
    const auto frame = BuildServiceFrame(kCipheredService, kCodeWeb, *key);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      auto reply = exchange.Request(frame, kCodeWeb, kWaitMs);
      if (Aborted(exchange)) return false;
      if (!reply) {
        exchange.Message(kTextNoAnswerWeb);
        continue;
      }
      if (ServiceReplyValid(*reply, kCodeWeb)) {
        exchange.Message(kTextWebOn);
        return true;
      }
    }
  }
  exchange.ReportLinkBroken();
  return false;
}

std::optional<uint16_t> ReadIdent(TServiceExchange& exchange) {
  exchange.State().ServiceAbort.store(false, std::memory_order_release);
  const auto frame = BuildServiceFrame(kPlainService, kCodeIdentRead);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto reply = exchange.Request(frame, kCodeIdentRead, kWaitMs);
    if (Aborted(exchange)) return std::nullopt;
    if (!reply) {
      exchange.Message(kTextNoAnswerIdent);
      continue;
    }
    // The engine has deciphered the reply and checked its check byte.
    const auto& r = *reply;
    if (r[0] == kCipheredService && r[1] >= 5 && r[2] == kServiceMarker && r[3] == kCodeIdentRead) {
      exchange.Message(kTextIdentRead);
      return static_cast<uint16_t>(r[4] | r[5] << 8);
    }
  }
  LinkBrokenLines(exchange);
  return std::nullopt;
}

bool WriteIdent(TServiceExchange& exchange, uint16_t ident) {
  exchange.State().ServiceAbort.store(false, std::memory_order_release);
  const uint8_t data[2] = {static_cast<uint8_t>(ident & 0xFF), static_cast<uint8_t>(ident >> 8)};
  const auto frame = BuildServiceFrame(kCipheredService, kCodeIdentWrite, data);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto reply = exchange.Request(frame, kCodeIdentWrite, kWaitMs);
    if (Aborted(exchange)) return false;
    if (reply && ServiceReplyValid(*reply, kCodeIdentWrite)) {
      exchange.Message(kTextIdentWritten);
      return true;
    }
  }
  LinkBrokenLines(exchange);
  return false;
}

std::optional<uint16_t> IdentFromText(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace lorvex::service
