// Any bytes as a control-socket request, as an answer line and as a
// settings file of lorvex-ctl. A request
// that is taken must survive encoding and parsing again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/ControlJson.h"
#include "shell/core/ControlProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex::control;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TParsedRequest p = ParseRequest(text);
  if (p.request) {
    const TControlRequest& r = *p.request;
    TParsedRequest again = ParseRequest(EncodeRequest(r));
    if (!again.request || again.request->verb != r.verb || again.request->device != r.device ||
        again.request->operation != r.operation || again.request->user != r.user ||
        again.request->password != r.password ||
        again.request->newUser != r.newUser || again.request->newPassword != r.newPassword || again.request->json != r.json ||
        again.request->args != r.args)
      std::abort();
    // The events query the arguments may carry survives the same way.
    std::string error;
    if (auto q = ParseEventsQuery(r.args, error)) {
      auto q2 = ParseEventsQuery(EncodeEventsQuery(*q), error);
      if (!q2 || q2->device != q->device || q2->sinceMs != q->sinceMs || q2->undelivered != q->undelivered)
        std::abort();
    } else if (error.empty()) {
      std::abort();
    }
  } else if (p.error.empty()) {
    std::abort();
  }
  const std::size_t nl = text.find('\n');
  (void)ParseAnswerLine(text.substr(0, nl));
  (void)JsonString(text);
  {
    std::string error;
    if (!ParseSinceTime(text.substr(0, nl), 1'700'000'000'000, error) && error.empty()) std::abort();
  }
  // A settings file: whatever it gives must be NAME=VALUE.
  std::string error;
  for (const std::string& a : SettingsAssignments(text, error))
    if (a.find('=') == std::string::npos || a.front() == '=') std::abort();
  return 0;
}
