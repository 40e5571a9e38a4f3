/*
 * Turns the counters of one run into a readable table or a single JSON object. Both forms first
 * reduce the latencies to percentiles, which sorts the vector inside the stats; that is why they
 * take the stats by non-const reference. Rates are derived from counts and durations, and the
 * verdict comes from Passed(), so the two forms agree on the same stats. The text leaves out
 * several rows and breakdown entries that are zero, while the JSON writes its full set of keys
 * whatever the values.
 */
#include "tools/devsim/DevSimSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace lorvex::devsim {
namespace {

struct TPercentiles {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles.
TPercentiles Percentiles(std::vector<float>& values) {
  // With no correct answer there is nothing to rank, and the zeros set here are what gets printed.
  TPercentiles p;
  if (values.empty()) return p;
  std::sort(values.begin(), values.end());
  // Ranks count from 1, hence the final - 1. Ten values give p50 = ceil(5.0) = 5, so index 4, and
  // p99 = ceil(9.9) = 10, so index 9. The clamp keeps the index inside the vector, which must
  // already be sorted and not empty.
  auto rank = [&](double q) {
    const std::size_t r = static_cast<std::size_t>(std::ceil(q * values.size()));
    return static_cast<double>(values[std::clamp<std::size_t>(r, 1, values.size()) - 1]);
  };
  p.p50 = rank(0.50);
  p.p90 = rank(0.90);
  p.p99 = rank(0.99);
  p.max = values.back();
  return p;
}

// A run that ended before traffic has no duration; 0 avoids a division whose result would print as
// inf or nan, which JSON does not allow.
double RunRate(const TDevSimStats& s) {
  return s.runSeconds > 0 ? static_cast<double>(s.runSent) / s.runSeconds : 0.0;
}

// Based on telegrams sent, not on devices registered, so unanswered ones count towards the rate
// too.
double RegistrationRate(const TDevSimStats& s) {
  return s.registrationSeconds > 0 ? s.sent[static_cast<std::size_t>(TKind::Registration)] / s.registrationSeconds : 0.0;
}

std::string Number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The comma after each kind needs no special case because "total" always follows as the last
// member.
std::string PerKindJson(const TDevSimStats::TPerKind& values) {
  std::string out = "{";
  for (std::size_t k = 0; k < kKindCount; ++k) {
    out += "\"";
    out += KindName(static_cast<TKind>(k));
    out += "\":" + std::to_string(values[k]) + ",";
  }
  return out + "\"total\":" + std::to_string(TDevSimStats::Total(values)) + "}";
}

// The first non-zero kind opens the bracket and later ones add a comma. If only keepalive is 3,
// the result is " (keepalive 3)"; if all are zero it is empty and no bracket is closed.
std::string PerKindText(const TDevSimStats::TPerKind& values) {
  std::string out;
  for (std::size_t k = 0; k < kKindCount; ++k) {
    if (values[k] == 0) continue;
    out += out.empty() ? " (" : ", ";
    out += KindName(static_cast<TKind>(k));
    out += " " + std::to_string(values[k]);
  }
  return out.empty() ? out : out + ")";
}

}  // namespace

// The uint64_t start value fixes the type of the sum; a plain 0 would add up in int.
uint64_t TDevSimStats::Total(const TPerKind& perKind) {
  return std::accumulate(perKind.begin(), perKind.end(), uint64_t{0});
}

// Late answers need no test here, as they are also counted missing. Forwarded commands and foreign
// datagrams do not fail a run.
bool TDevSimStats::Passed() const {
  return refused == 0 && Total(missing) == 0 && Total(bad) == 0 && unexpected == 0 &&
         sendErrors == 0 && !interrupted;
}

std::string SummaryText(TDevSimStats& s) {
  const TPercentiles p = Percentiles(s.latenciesMs);
  std::string out;
  out += "devices          " + std::to_string(s.devices) + " (registered " +
         std::to_string(s.registered) + ", from state " + std::to_string(s.fromState) +
         ", refused " + std::to_string(s.refused) + ")\n";
  out += "sent             " + std::to_string(TDevSimStats::Total(s.sent)) + PerKindText(s.sent) +
         "\n";
  out += "answers ok       " + std::to_string(TDevSimStats::Total(s.ok)) + "\n";
  out += "answers missing  " + std::to_string(TDevSimStats::Total(s.missing)) +
         PerKindText(s.missing) + "\n";
  out += "answers bad      " + std::to_string(TDevSimStats::Total(s.bad)) + PerKindText(s.bad);
  // The reasons continue the "answers bad" row, so the line end is added only after them.
  std::string reasons;
  for (std::size_t r = 0; r < kBadReasonCount; ++r) {
    if (s.badReasons[r] == 0) continue;
    reasons += reasons.empty() ? " [" : ", ";
    reasons += BadReasonName(static_cast<TBadReason>(r));
    reasons += " " + std::to_string(s.badReasons[r]);
  }
  out += reasons.empty() ? "\n" : reasons + "]\n";
  // These rows appear only when something was counted.
  if (s.late) out += "answers late     " + std::to_string(s.late) + " (after the time-out)\n";
  if (s.commands) out += "commands         " + std::to_string(s.commands) + "\n";
  if (s.unexpected) out += "unexpected       " + std::to_string(s.unexpected) + "\n";
  if (s.foreign) out += "foreign          " + std::to_string(s.foreign) + "\n";
  if (s.sendErrors) out += "send errors      " + std::to_string(s.sendErrors) + "\n";
  out += "latency ms       p50 " + Number(p.p50, 3) + "  p90 " + Number(p.p90, 3) + "  p99 " +
         Number(p.p99, 3) + "  max " + Number(p.max, 3) + "\n";
  out += "registration     " + Number(s.registrationSeconds, 3) + " s, " +
         Number(RegistrationRate(s), 1) + " telegrams/s\n";
  out += "traffic rate     " + Number(RunRate(s), 1) + " telegrams/s (" +
         std::to_string(s.runSent) + " in " + Number(s.runSeconds, 3) + " s)\n";
  out += std::string("result           ") + (s.Passed() ? "OK" : "FAILED") +
         (s.interrupted ? " (interrupted)" : "") + "\n";
  return out;
}

std::string SummaryJson(TDevSimStats& s) {
  const TPercentiles p = Percentiles(s.latenciesMs);
  std::string out = "{";
  out += "\"devices\":" + std::to_string(s.devices);
  out += ",\"registered\":" + std::to_string(s.registered);
  out += ",\"from_state\":" + std::to_string(s.fromState);
  out += ",\"refused\":" + std::to_string(s.refused);
  out += ",\"sent\":" + PerKindJson(s.sent);
  out += ",\"ok\":" + PerKindJson(s.ok);
  out += ",\"missing\":" + PerKindJson(s.missing);
  out += ",\"bad\":" + PerKindJson(s.bad);
  out += ",\"bad_reasons\":{";
  for (std::size_t r = 0; r < kBadReasonCount; ++r) {
    // No fixed member follows the reasons, so the comma goes before every entry but the first.
    if (r) out += ",";
    out += "\"";
    out += BadReasonName(static_cast<TBadReason>(r));
    out += "\":" + std::to_string(s.badReasons[r]);
  }
  out += "}";
  out += ",\"late\":" + std::to_string(s.late);
  out += ",\"commands\":" + std::to_string(s.commands);
  out += ",\"unexpected\":" + std::to_string(s.unexpected);
  out += ",\"foreign\":" + std::to_string(s.foreign);
  out += ",\"send_errors\":" + std::to_string(s.sendErrors);
  out += ",\"latency_ms\":{\"p50\":" + Number(p.p50, 3) + ",\"p90\":" + Number(p.p90, 3) +
         ",\"p99\":" + Number(p.p99, 3) + ",\"max\":" + Number(p.max, 3) + "}";
  out += ",\"registration_seconds\":" + Number(s.registrationSeconds, 3);
  out += ",\"registration_rate\":" + Number(RegistrationRate(s), 1);
  out += ",\"traffic_sent\":" + std::to_string(s.runSent);
  out += ",\"traffic_seconds\":" + Number(s.runSeconds, 3);
  out += ",\"rate\":" + Number(RunRate(s), 1);
  out += std::string(",\"interrupted\":") + (s.interrupted ? "true" : "false");
  out += std::string(",\"passed\":") + (s.Passed() ? "true" : "false");
  return out + "}\n";
}

}  // namespace lorvex::devsim
