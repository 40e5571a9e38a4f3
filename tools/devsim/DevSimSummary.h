// Counts of one simulator run and their summary, as text or as one JSON
// object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/devsim/DeviceSim.h"

namespace lorvex::devsim {

struct TDevSimStats {
  uint32_t devices = 0;
  uint32_t fromState = 0;   // registered in an earlier run, taken from the state file
  uint32_t registered = 0;  // registered in this run
  uint32_t refused = 0;     // registration without a correct answer

  using TPerKind = std::array<uint64_t, kKindCount>;
  TPerKind sent{};
  TPerKind ok{};
  TPerKind missing{};
  TPerKind bad{};
  std::array<uint64_t, kBadReasonCount> badReasons{};
  uint64_t late = 0;        // correct answers after the time-out (also counted missing)
  uint64_t commands = 0;    // workstation commands forwarded to a device
  uint64_t unexpected = 0;  // datagrams to a device that awaited nothing they could answer
  uint64_t foreign = 0;     // datagrams from another address than the server's
  uint64_t sendErrors = 0;

  std::vector<float> latenciesMs;  // of every correct answer
  double registrationSeconds = 0;
  uint64_t runSent = 0;       // telegrams of the traffic phase
  double runSeconds = 0;      // length of the traffic phase's sending
  bool interrupted = false;

  static uint64_t Total(const TPerKind& perKind);
  // Every telegram got a correct answer and nothing unexpected came.
  bool Passed() const;
};

std::string SummaryText(TDevSimStats& stats);
std::string SummaryJson(TDevSimStats& stats);

}  // namespace lorvex::devsim
