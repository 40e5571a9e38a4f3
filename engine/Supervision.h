// Link supervision: a device silent for LinkLimit + 2 passes (11 s each)
// gets its link alarm due. Held while alarms are blocked for lack of the
// Internet.
#pragma once

namespace lorvex {

class TEngine;

class TSupervision {
 public:
  explicit TSupervision(TEngine& engine) : engine_(engine) {}
  void SupervisionPass();  // under Lock
  bool AlarmsBlocked() const;

 private:
  TEngine& engine_;
};

}  // namespace lorvex
