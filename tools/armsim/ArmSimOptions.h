// Command line of lorvex-armsim.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/armsim/Decode.h"

namespace lorvex::armsim {

// One workstation command, sent when `at` seconds of the run have passed.
struct TScheduledCommand {
  double at = 0;
  TConsole console{};
  uint8_t code = 0;
  std::vector<uint8_t> data;
  std::string text;  // as given, for messages
};

struct TArmSimOptions {
  std::string port;
  std::vector<uint8_t> polls{1};  // N1 values, polled in this order, cyclically
  int intervalMs = 50;
  int answerTimeoutMs = 200;
  double duration = 0;                      // seconds, 0 = until a signal
  std::optional<uint64_t> count;            // polls
  std::vector<TScheduledCommand> commands;  // in order of sending
  std::set<uint8_t> noAck;                  // codes left unacknowledged
  std::optional<uint64_t> noAckCount;       // only this many such arrivals
  bool quiet = false;
  bool json = false;
};

enum class TParseOutcome { Run, Help, Error };

TParseOutcome ParseOptions(int argc, char** argv, TArmSimOptions& out, std::string& error);

std::string HelpText();

}  // namespace lorvex::armsim
