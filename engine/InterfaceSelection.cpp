#include "engine/InterfaceSelection.h"

#include <algorithm>

namespace lorvex {

namespace {

}  // namespace

void CountManagementCells(const TBuffClient& table, std::size_t from, std::size_t to,
                          TManagementCounts& counts) {
  to = std::min(to, table.Count());
  for (std::size_t i = from; i < to; ++i) {
    const TClientRec& cell = table.View(static_cast<uint16_t>(i));
    if (!cell.inUse()) continue;
    ++counts.total;
    bool anyContact = false;
    for (std::size_t j = 0; j < kInterfaceCount; ++j) {
      const uint8_t regs = cell.u8(rec::kRegsPerInterface + j);
      const uint8_t contacts = cell.u8(rec::kContactsPerInterface + j);
      if (regs != 0 || contacts != 0) anyContact = true;
      if (regs > 0) ++counts.registered[j];
      if (contacts > kContactsWithoutTrafficLimit) ++counts.contactsOverLimit[j];
      if (cell.u8(rec::kEchoesPerInterface + j) > 0) ++counts.echoed[j];
      if (cell.u8(rec::kEchoFlagsPerInterface + j) != 0) ++counts.echoFlagged[j];
    }
    if (!anyContact) ++counts.silent;
  }
}

void ClearManagementCounters(TBuffClient& table, std::size_t from, std::size_t to,
                             bool contactsToo) {
  to = std::min(to, table.Count());
  for (std::size_t i = from; i < to; ++i) {
    // Counters only: no index reads them.
    TClientRec& cell = table.CountersOf(static_cast<uint16_t>(i));
    for (std::size_t j = 0; j < kInterfaceCount; ++j) {
      if (contactsToo) cell.setU8(rec::kContactsPerInterface + j, 0);
      cell.setU8(rec::kRegsPerInterface + j, 0);
      cell.setU8(rec::kEchoesPerInterface + j, 0);
    }
  }
}

TManagementDecision DecideActiveInterface(const TManagementCounts& counts,
                                          TInterfaceManagement& state,
                                          const std::array<bool, kInterfaceCount>& inUse) {
  // Unsigned 16-bit on purpose: the counts are 16-bit and so is the half.
  const uint16_t half =
      static_cast<uint16_t>(static_cast<uint16_t>(counts.total - counts.silent) / 2);

  TManagementDecision decision;
  TInterfaceSelection& result = decision.selection;
  for (std::size_t j = 0; j < kInterfaceCount && !result.chosen; ++j) {
    if (counts.contactsOverLimit[j] > half) {
      // Most devices reach us over j without traffic following: release it.
      state.routeHolder[j] = false;
      decision.clearContacts = true;
    }
    if (counts.registered[j] > half && !state.routeHolder[j]) {
      state.routeHolder[j] = true;
      result.chosen = j;
    } else if (counts.echoed[j] > half && !state.routeHolder[j]) {
      state.routeHolder[j] = true;
      if (counts.echoFlagged[j] > half) state.holdOff = kManagementHoldOffSeconds;
      result.chosen = j;
    }
  }

  if (result.chosen) {
    result.actions.push_back({RouteActionKind::DeleteDefaultRoutes});
    for (std::size_t j = 0; j < kInterfaceCount; ++j) {
      if (j != *result.chosen) state.routeHolder[j] = false;
      if (!inUse[j] || !state.routeHolder[j]) continue;
      if (j == kGsmInterface) result.actions.push_back({RouteActionKind::SetGsmSubnetRoute, j});
      result.actions.push_back({RouteActionKind::AddDefaultRoute, j, 1});
    }
  }
  return decision;
}

TInterfaceSelection SelectActiveInterface(TBuffClient& table, TInterfaceManagement& state,
                                          const std::array<bool, kInterfaceCount>& inUse) {
  TManagementCounts counts;
  CountManagementCells(table, 0, table.Count(), counts);
  TManagementDecision d = DecideActiveInterface(counts, state, inUse);
  ClearManagementCounters(table, 0, table.Count(), d.clearContacts);
  return std::move(d.selection);
}

void TickInterfaceManagement(TInterfaceManagement& state, bool managementOn) {
  if (!managementOn) {
    state.active = false;
    return;
  }
  // A hold-off of 60 keeps management inactive for 60 ticks and active from the 61st; it stands
  // still while the switch is off.
  if (state.holdOff > 0) {
    --state.holdOff;
    state.active = false;
  } else {
    state.active = true;
  }
}

bool IsSelectionDue(const TInterfaceManagement& state, unsigned secondOfMinute) {
  // Due at 0, 8 and so on up to 56, so the last gap of the minute is 4 seconds.
  return state.active && secondOfMinute < 60 && secondOfMinute % kSelectionPeriodSeconds == 0;
}

}  // namespace lorvex
