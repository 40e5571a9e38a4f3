// Registration of devices into the table, and substitution: a new device, a
// known one registering again or from a new address, or a stranger on a
// console number another device holds.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/RxRing.h"

namespace lorvex {

class TEngine;
class TIntake;

enum class RegResult { RegNew, RegAgain, RegMoved, RegStranger };

struct RegOutcome {
  bool proofValid = false;
  RegResult result = RegResult::RegNew;
  std::optional<uint16_t> answeredCell;  // the cell whose index was sent back
};

class TRegistration {
 public:
  TRegistration(TEngine& engine, TIntake& intake) : engine_(engine), intake_(intake) {}

  // For a plain registration telegram with a valid check byte (function
  // 0x07 or 0x87, L at least 27). Sends at most one answer.
  RegOutcome RegisterDevice(const RxSlot& slot);

  // A cell in use that already holds the number to register is reported once.
  void CheckRegOneNumber();

 private:
  bool StrangerTakesOver(uint16_t holder, uint16_t stranger);
  // A known device registering again from another address with the key its
  // cell already holds, while registration is closed: told in the event pane.
  void ReportPossibleReplay(const TClientRec& holder, const TClientRec& newcomer);
  void CountRegistration(uint16_t cell);

  TEngine& engine_;
  TIntake& intake_;
};

}  // namespace lorvex
