#include "engine/Supervision.h"

#include "engine/Engine.h"
#include "engine/JournalBridge.h"
#include "engine/WorkstationLink.h"

namespace lorvex {

bool TSupervision::AlarmsBlocked() const {
  return engine_.Settings().alarmBlocking.load() && engine_.Internet().offline.load() &&
         !engine_.Link().AwaitingAck();
}

void TSupervision::SupervisionPass() {
  TBuffClient& table = engine_.Table();
  const unsigned limit = engine_.Settings().LinkLimit.load() + 2u;
  const bool blocked = AlarmsBlocked();
  for (std::size_t i = 0; i < table.Count(); ++i) {
    TClientRec& c = table.Cell(static_cast<uint16_t>(i));
    if (!c.inUse() || c.busy()) continue;
    if (c.silence() < limit) {
      c.setSilence(static_cast<uint8_t>(c.silence() + 1));
      if (blocked) c.setSilence(0);
    } else if (c.linkState() == LinkState::Normal) {
      c.setLinkState(LinkState::LossFound);
      c.setSilence(0);
      if (TJournalBridge* journal = engine_.Journal()) journal->AlarmDue(static_cast<uint16_t>(i));
    }
  }
}

}  // namespace lorvex
