/*
 * Chooses the default-route interface by majority among the devices heard. CountCells turns the
 * cell counters into tallies, and SelectActiveInterface compares them with half of the cells that
 * are not silent, moves the hold and lists the route actions. The tick decides whether management
 * is active, without which IsSelectionDue stays false.
 */
#include "engine/InterfaceSelection.h"

namespace lorvex {

namespace {

struct TCounts {
  uint16_t total = 0;   // cells in use
  uint16_t silent = 0;  // of them, no registrations and no contacts on any interface
  std::array<uint16_t, kInterfaceCount> registered{};
  std::array<uint16_t, kInterfaceCount> contactsOverLimit{};
  std::array<uint16_t, kInterfaceCount> echoed{};
  std::array<uint16_t, kInterfaceCount> echoFlagged{};
};

TCounts CountCells(const TBuffClient& table) {
  TCounts counts;
  for (std::size_t i = 0; i < table.Count(); ++i) {
    const TClientRec& cell = table.Cell(static_cast<uint16_t>(i));
    if (!cell.inUse()) continue;
    ++counts.total;
    bool anyContact = false;
    for (std::size_t j = 0; j < kInterfaceCount; ++j) {
      const uint8_t regs = cell.u8(rec::kRegsPerInterface + j);
      const uint8_t contacts = cell.u8(rec::kContactsPerInterface + j);
      // Echoes are left out: a cell with echoes alone still counts as silent.
      if (regs != 0 || contacts != 0) anyContact = true;
      if (regs > 0) ++counts.registered[j];
      if (contacts > kContactsWithoutTrafficLimit) ++counts.contactsOverLimit[j];
      if (cell.u8(rec::kEchoesPerInterface + j) > 0) ++counts.echoed[j];
      if (cell.u8(rec::kEchoFlagsPerInterface + j) != 0) ++counts.echoFlagged[j];
    }
    if (!anyContact) ++counts.silent;
  }
  return counts;
}

void ClearCounters(TBuffClient& table, std::size_t offset) {
  for (std::size_t i = 0; i < table.Count(); ++i) {
    TClientRec& cell = table.Cell(static_cast<uint16_t>(i));
    for (std::size_t j = 0; j < kInterfaceCount; ++j) cell.setU8(offset + j, 0);
  }
}

}  // namespace

TInterfaceSelection SelectActiveInterface(TBuffClient& table, TInterfaceManagement& state,
                                          const std::array<bool, kInterfaceCount>& inUse) {
  // The tallies are a snapshot, so clearing counters below does not affect this round. With 10
  // cells in use and 3 silent, half is 7 / 2 = 3 and an interface needs 4 cells.
  const TCounts counts = CountCells(table);
  // Unsigned 16-bit on purpose: the counts are 16-bit and so is the half.
  const uint16_t half =
      static_cast<uint16_t>(static_cast<uint16_t>(counts.total - counts.silent) / 2);

  TInterfaceSelection result;
  // The first interface to qualify wins, so lower indexes take precedence. A current holder is not
  // chosen again unless released just before, and without a choice no routes change.
  for (std::size_t j = 0; j < kInterfaceCount && !result.chosen; ++j) {
    if (counts.contactsOverLimit[j] > half) {
      // Most devices reach us over j without traffic following: release it.
      state.routeHolder[j] = false;
      ClearCounters(table, rec::kContactsPerInterface);
    }
    // Registrations are tested before echoes, and only a choice by echoes can start the hold-off.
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
      // Other holds are dropped before the test, so only the chosen interface can add routes. For
      // GSM the order is delete, subnet route, default route.
      if (j != *result.chosen) state.routeHolder[j] = false;
      if (!inUse[j] || !state.routeHolder[j]) continue;
      if (j == kGsmInterface) result.actions.push_back({RouteActionKind::SetGsmSubnetRoute, j});
      result.actions.push_back({RouteActionKind::AddDefaultRoute, j, 1});
    }
  }

  // Contacts are not cleared here, so they build up across rounds.
  ClearCounters(table, rec::kRegsPerInterface);
  ClearCounters(table, rec::kEchoesPerInterface);
  return result;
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
