/*
 * Turns the counters of a finished run into a summary, as lines of text for people or as one line
 * of JSON for programs, with one pair of functions for each mode. They only read the stats and
 * share no state, so they may be called in whatever order. The JSON is put together by hand
 * without escaping, so each string placed in it must already be free of quotes, backslashes and
 * control characters.
 */
#include "tools/armsim/ArmSimSummary.h"

#include <cstdio>

#include "tools/armsim/SurGardText.h"

namespace lorvex::armsim {
namespace {

std::string Hex2(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// Three decimals, so 1.23456 gives 1.235. The result also goes into the JSON as a bare number,
// which needs a point and not a comma, as the default C locale gives.
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

// The index into received is the numeric value of the kind, as HandleFrame stores it. The loops
// here therefore need the server's kinds to fill the values from 0 to kServerKinds - 1.
TFrameKind KindAt(std::size_t i) { return static_cast<TFrameKind>(i); }

}  // namespace

std::string SummaryText(const TArmSimStats& s) {
  std::string t;
  auto line = [&t](const std::string& text) { t += text + "\n"; };
  line("run: " + Seconds(s.seconds) + " s");
  line("polls sent: " + std::to_string(s.polls) + ", not answered: " + std::to_string(s.noAnswer));
  std::string received = "frames received:";
  for (std::size_t i = 0; i < kServerKinds; ++i)
    received +=
        std::string(i ? ", " : " ") + KindName(KindAt(i)) + " " + std::to_string(s.received[i]);
  line(received);
  // The map is sorted, so codes come out in ascending order and two equal runs give equal text.
  std::string events = "events by code:";
  if (s.events.empty()) events += " none";
  bool first = true;
  for (const auto& [code, n] : s.events) {
    events += std::string(first ? " " : ", ") + Hex2(code);
    // CodeName returns null for a code without a name, and then the hex code stands alone.
    if (const char* name = CodeName(code)) events += std::string(" ") + name;
    events += " " + std::to_string(n);
    first = false;
  }
  line(events);
  line("acknowledgements sent: " + std::to_string(s.acksSent) +
       ", frames left unacknowledged: " + std::to_string(s.leftUnacknowledged));
  line("retransmissions seen: " + std::to_string(s.retransmissions) +
       ", repeated after acknowledgement: " + std::to_string(s.repeatedAfterAck));
  line("bad frames: " + std::to_string(s.BadFrames()) + " (bad check byte " +
       std::to_string(s.badCrc) + ", garbage " + std::to_string(s.garbage) + ", cut short " +
       std::to_string(s.incomplete) + ")");
  // Unanswered is derived, not counted: 5 sent, 3 acknowledged and 1 answered by an event leave 1.
  line("commands sent: " + std::to_string(s.commandsSent) + ", acknowledged " +
       std::to_string(s.commandsAcknowledged) + ", answered by event " +
       std::to_string(s.commandsAnsweredByEvent) + ", unanswered " +
       std::to_string(s.CommandsUnanswered()));
  return t;
}

std::string SummaryJson(const TArmSimStats& s) {
  auto num = [](uint64_t v) { return std::to_string(v); };
  std::string j = "{";
  j += "\"polls\":" + num(s.polls);
  j += ",\"no_answer\":" + num(s.noAnswer);
  j += ",\"received\":{";
  uint64_t total = 0;
  for (std::size_t i = 0; i < kServerKinds; ++i) {
    // The comma can follow each kind without a test for the last, because total always comes after
    // them.
    j += std::string("\"") + KindKey(KindAt(i)) + "\":" + num(s.received[i]) + ",";
    // The total covers valid frames only; bad ones have their own object further down.
    total += s.received[i];
  }
  j += "\"total\":" + num(total) + "}";
  j += ",\"events\":{";
  bool first = true;
  for (const auto& [code, n] : s.events) {
    // JSON keys must be strings, so the code is written as two hex digits in quotes, 0x07 as "07".
    // Here the comma goes in front, since nothing follows the last entry.
    j += std::string(first ? "" : ",") + "\"" + Hex2(code) + "\":" + num(n);
    first = false;
  }
  j += "}";
  j += ",\"acks_sent\":" + num(s.acksSent);
  j += ",\"left_unacknowledged\":" + num(s.leftUnacknowledged);
  j += ",\"retransmissions\":" + num(s.retransmissions);
  j += ",\"repeated_after_ack\":" + num(s.repeatedAfterAck);
  j += ",\"bad_frames\":{\"total\":" + num(s.BadFrames()) + ",\"crc\":" + num(s.badCrc) +
       ",\"garbage\":" + num(s.garbage) + ",\"incomplete\":" + num(s.incomplete) + "}";
  j += ",\"commands\":{\"sent\":" + num(s.commandsSent) +
       ",\"acknowledged\":" + num(s.commandsAcknowledged) +
       ",\"answered_by_event\":" + num(s.commandsAnsweredByEvent) +
       ",\"unanswered\":" + num(s.CommandsUnanswered()) + "}";
  j += ",\"seconds\":" + Seconds(s.seconds);
  j += "}\n";
  return j;
}

std::string SummaryText(const TReceiverStats& s) {
  auto num = [](uint64_t v) { return std::to_string(v); };
  std::string t = "run: " + Seconds(s.seconds) + " s\n";
  t += "texts received: " + num(s.received) + ", acknowledged " + num(s.acknowledged) +
       ", refused " + num(s.refused) + ", unanswered " + num(s.unanswered) +
       ", answered with garbage " + num(s.garbageAnswers) + "\n";
  t += "distinct texts: " + num(s.distinct) + ", duplicates after acknowledgement " +
       num(s.duplicates) + ", bad texts " + num(s.badTexts) + "\n";
  t += "connections accepted: " + num(s.connections) + "\n";
  // Acknowledged texts by qualifier and event code, in code order.
  std::map<std::string, std::pair<int, uint64_t>> events;
  // The counts by event are worked out here from the stored texts. One that ReadSurGardText cannot
  // read is skipped, so the counts may add up to less than acknowledged.
  for (const std::string& text : s.acknowledgedTexts) {
    std::string error;
    if (const auto read = ReadSurGardText(text, error)) {
      char key[8];
      // The code comes first in the key so that the map sorts by it and then by qualifier. Event
      // 130 with qualifier E is stored as 130E and printed as E130. Taking the key apart again
      // relies on the code having no more than three digits.
      std::snprintf(key, sizeof key, "%03d%c", read->event, read->qualifier);
      auto& entry = events[key];
      // The number is kept beside the count so that ContactIdName can be asked without parsing the
      // key.
      entry.first = read->event;
      ++entry.second;
    }
  }
  t += "acknowledged by event:";
  if (events.empty()) t += " none";
  bool first = true;
  for (const auto& [key, entry] : events) {
    t += std::string(first ? " " : ", ") + key.back() + key.substr(0, 3);
    if (const char* name = ContactIdName(entry.first)) t += std::string(" ") + name;
    t += " " + num(entry.second);
    first = false;
  }
  return t + "\n";
}

// Holds the acknowledged texts themselves, in their stored order, in place of the counts by event
// that the text summary gives.
std::string SummaryJson(const TReceiverStats& s) {
  auto num = [](uint64_t v) { return std::to_string(v); };
  std::string j = "{";
  j += "\"received\":" + num(s.received);
  j += ",\"acknowledged\":" + num(s.acknowledged);
  j += ",\"refused\":" + num(s.refused);
  j += ",\"unanswered\":" + num(s.unanswered);
  j += ",\"garbage_answers\":" + num(s.garbageAnswers);
  j += ",\"distinct\":" + num(s.distinct);
  j += ",\"duplicates\":" + num(s.duplicates);
  j += ",\"bad_texts\":" + num(s.badTexts);
  j += ",\"connections\":" + num(s.connections);
  // PrintableText leaves nothing in them that JSON would need escaped.
  j += ",\"acknowledged_texts\":[";
  for (std::size_t i = 0; i < s.acknowledgedTexts.size(); ++i)
    j += std::string(i ? "," : "") + "\"" + s.acknowledgedTexts[i] + "\"";
  j += "]";
  j += ",\"seconds\":" + Seconds(s.seconds);
  j += "}\n";
  return j;
}

}  // namespace lorvex::armsim
