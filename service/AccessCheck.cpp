#include "service/AccessCheck.h"

#include <cstdio>
#include <string>

namespace lorvex::service {

namespace {

constexpr uint8_t kCodeUser = 1;
constexpr uint8_t kCodePassword = 2;
constexpr uint8_t kRefused = 0x80;
constexpr uint16_t kWaitMs = 15000;
constexpr int kAttempts = 3;
constexpr int kProgressMax = 10;

enum class TStep { Accepted, Failed };

struct TStepTexts {
  uint8_t code;
  std::string_view acceptedDebug;
  bool abortReported;  // the password step names the abort
};

TStep RunStep(TServiceExchange& ex, std::string_view text, const TStepTexts& t, bool debugMode,
              int& position, const TProgress& progress) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const auto frame = BuildServiceFrame(kPlainService, t.code, data);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    ++position;
    if (progress) progress(position, kProgressMax);
    auto reply = ex.Request(frame, t.code, kWaitMs);
    if (ex.State().ServiceAbort.load(std::memory_order_acquire)) {
      if (t.abortReported) ex.Message(kTextInterrupted);
      return TStep::Failed;
    }
    if (!reply) {
      char line[48];
      std::snprintf(line, sizeof line, "Повтор пакета N-%d", attempt);
      ex.Message(line);
      continue;
    }
    if (!ServiceReplyValid(*reply)) {
      ex.Message(kTextWrongForm);
      return TStep::Failed;
    }
    const uint8_t code = (*reply)[3];
    if (code == t.code) {
      if (debugMode) ex.Message(t.acceptedDebug);
      return TStep::Accepted;
    }
    if (code == (t.code | kRefused)) {
      ex.Message(kTextWrongCredentials);
      return TStep::Failed;
    }
    // A late reply to something else: the next attempt.
  }
  ex.Message(kTextAttemptsOver);
  return TStep::Failed;
}

}  // namespace

bool CheckAccess(TServiceExchange& exchange, std::string_view user, std::string_view password,
                 bool debugMode, const TProgress& progress) {
  int position = 0;
  if (progress) progress(position, kProgressMax);
  if (RunStep(exchange, user, {kCodeUser, "Совпадение UserName.", false}, debugMode, position,
              progress) != TStep::Accepted)
    return false;
  if (RunStep(exchange, password, {kCodePassword, "Совпадение Password.", true}, debugMode,
              position, progress) != TStep::Accepted)
    return false;
  if (progress) progress(kProgressMax, kProgressMax);
  return true;
}

}  // namespace lorvex::service
