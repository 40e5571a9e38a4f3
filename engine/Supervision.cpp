/*
 * Counts how long each cell in use has been silent and marks its link as lost once the count has
 * reached a limit. BeginPass fixes the limit and the blocking state for the whole pass, Slice
 * carries next_ through the table under them, and the slice that reaches the end clears active_.
 */
#include "engine/Supervision.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/JournalBridge.h"
#include "engine/WorkstationLink.h"

namespace lorvex {

bool TSupervision::AlarmsBlocked() const {
  return engine_.Settings().alarmBlocking.load() && engine_.Internet().offline.load() &&
         !engine_.Link().AwaitingAck();
}

void TSupervision::SupervisionPass() {
  BeginPass();
  while (PassActive()) Slice();
}

void TSupervision::BeginPass() {
  while (PassActive()) Slice();
  limit_ = engine_.Settings().LinkLimit.load() + 2u;
  blocked_ = AlarmsBlocked();
  next_ = 0;
  active_.store(true, std::memory_order_release);
}

void TSupervision::Slice() {
  if (!PassActive()) return;
  TBuffClient& table = engine_.Table();
  const std::size_t end = std::min(table.Count(), next_ + kSliceCells);
  for (std::size_t i = next_; i < end; ++i) {
    // Read first: only the cells that change are handed out for writing.
    const TClientRec& view = table.View(static_cast<uint16_t>(i));
    if (!view.inUse() || view.busy()) continue;
    // With LinkLimit 3, limit_ is 5: five passes raise the silence from 0 to 5, and the sixth
    // marks a Normal link as lost.
    if (view.silence() < limit_) {
      table.SetSilence(static_cast<uint16_t>(i),
                       blocked_ ? 0 : static_cast<uint8_t>(view.silence() + 1));
    } else if (view.linkState() == LinkState::Normal) {
      TClientRec& c = table.Cell(static_cast<uint16_t>(i));
      c.setLinkState(LinkState::LossFound);
      c.setSilence(0);
      if (TJournalBridge* journal = engine_.Journal()) journal->AlarmDue(static_cast<uint16_t>(i));
    }
  }
  next_ = end;
  if (next_ >= table.Count()) active_.store(false, std::memory_order_release);
}

}  // namespace lorvex
