// What one run of lorvex-armsim saw, in either mode, and its summary as text
// or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// What the SurGard receiver saw. Every text read counts once in received
// and, unless it was bad, once in the receipt it got.
struct TReceiverStats {
  uint64_t received = 0;        // texts read, bad ones included
  uint64_t acknowledged = 0;    // answered 0x06
  uint64_t refused = 0;         // answered 0x15: told to by --nak, or a bad text
  uint64_t unanswered = 0;      // --silent
  uint64_t garbageAnswers = 0;  // --garbage
  uint64_t distinct = 0;        // different valid texts
  uint64_t duplicates = 0;      // a text received again after it had been acknowledged
  uint64_t badTexts = 0;        // wrong length or shape, too long, or cut by a closed connection
  uint64_t connections = 0;     // TCP connections accepted
  std::vector<std::string> acknowledgedTexts;  // printable, terminator left out, in order
  double seconds = 0;
};

std::string SummaryText(const TArmSimStats& stats);
std::string SummaryText(const TReceiverStats& stats);
// One line: a JSON object and a newline.
std::string SummaryJson(const TArmSimStats& stats);
std::string SummaryJson(const TReceiverStats& stats);

}  // namespace lorvex::armsim
