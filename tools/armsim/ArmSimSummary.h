// What one run of lorvex-armsim saw, and its summary as text or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tools/armsim/Decode.h"

namespace lorvex::armsim {

struct TArmSimStats {
  uint64_t polls = 0;
  uint64_t noAnswer = 0;
  std::array<uint64_t, kServerKinds> received{};  // valid frames by TFrameKind
  std::map<uint8_t, uint64_t> events;             // first arrivals, by code
  uint64_t acksSent = 0;
  uint64_t leftUnacknowledged = 0;
  uint64_t retransmissions = 0;   // the same frame again before it was acknowledged
  uint64_t repeatedAfterAck = 0;  // ... after it was
  uint64_t badCrc = 0;
  uint64_t garbage = 0;
  uint64_t incomplete = 0;
  uint64_t commandsSent = 0;
  uint64_t commandsAcknowledged = 0;
  uint64_t commandsAnsweredByEvent = 0;
  double seconds = 0;

  uint64_t BadFrames() const { return badCrc + garbage + incomplete; }
  uint64_t CommandsUnanswered() const {
    return commandsSent - commandsAcknowledged - commandsAnsweredByEvent;
  }
};

std::string SummaryText(const TArmSimStats& stats);
// One line: a JSON object and a newline.
std::string SummaryJson(const TArmSimStats& stats);

}  // namespace lorvex::armsim
