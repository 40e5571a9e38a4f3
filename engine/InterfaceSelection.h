// Automatic choice of the interface that holds the default route, when the
// server has two providers. The choice is made from the per-interface
// counters that the intake keeps in every cell; the route commands it calls
// for are returned as data, so that the caller shows and runs them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/BuffClient.h"
#include "engine/ClientRec.h"

namespace lorvex {

// Seconds interface management pauses after a choice made from echoes whose
// flag byte was set.
inline constexpr uint8_t kManagementHoldOffSeconds = 60;
// A cell counts towards releasing an interface when its contacts without
// traffic over that interface exceed this.
inline constexpr uint8_t kContactsWithoutTrafficLimit = 3;
// The selection runs on the seconds of the minute that are multiples of this.
inline constexpr unsigned kSelectionPeriodSeconds = 8;
// Index of the GSM interface (interface 3).
inline constexpr std::size_t kGsmInterface = 2;

// State of interface management; starts zeroed with every run.
struct TInterfaceManagement {
  std::array<bool, kInterfaceCount> routeHolder{};  // chosen by the last selection
  uint8_t holdOff = 0;                              // seconds; management pauses while above 0
  bool active = false;  // read by the intake: counters are kept only while set
};

enum class RouteActionKind : uint8_t {
  DeleteDefaultRoutes,  // all default routes
  SetGsmSubnetRoute,    // the GSM interface's /24 via the GSM gateway, metric 5
  AddDefaultRoute,      // default route via the interface's gateway
};

struct TRouteAction {
  RouteActionKind kind;
  std::size_t interfaceIndex = 0;  // 0, 1, 2; unused for DeleteDefaultRoutes
  uint8_t metric = 0;              // AddDefaultRoute only

  friend bool operator==(const TRouteAction&, const TRouteAction&) = default;
};

struct TInterfaceSelection {
  std::optional<std::size_t> chosen;  // interface index, when one was chosen
  std::vector<TRouteAction> actions;  // in the order they are to run
};

// What a selection round reads from the cells in use.
struct TManagementCounts {
  uint16_t total = 0;   // cells in use
  uint16_t silent = 0;  // of them, no registrations and no contacts on any interface
  std::array<uint16_t, kInterfaceCount> registered{};
  std::array<uint16_t, kInterfaceCount> contactsOverLimit{};
  std::array<uint16_t, kInterfaceCount> echoed{};
  std::array<uint16_t, kInterfaceCount> echoFlagged{};
};

struct TManagementDecision {
  TInterfaceSelection selection;
  bool clearContacts = false;  // the contacts without traffic are cleared too
};

// The round in three steps, so that the engine can walk a full table in
// slices with Lock released between them: count cells [from, to), decide,
// then clear the counters of cells [from, to) (registrations and echoes
// always, contacts when the decision says so).
void CountManagementCells(const TBuffClient& table, std::size_t from, std::size_t to,
                          TManagementCounts& counts);
TManagementDecision DecideActiveInterface(const TManagementCounts& counts,
                                          TInterfaceManagement& state,
                                          const std::array<bool, kInterfaceCount>& inUse);
void ClearManagementCounters(TBuffClient& table, std::size_t from, std::size_t to,
                             bool contactsToo);

// One selection round over the table. Reads the counters of the cells in use,
// updates the route holders and the hold-off in `state`, clears the counters
// as the round requires and returns the choice with the route actions.
// `inUse` are the interfaces switched on in the settings. Call with the
// engine's Lock held.
TInterfaceSelection SelectActiveInterface(TBuffClient& table, TInterfaceManagement& state,
                                          const std::array<bool, kInterfaceCount>& inUse);

// The one-second management tick: counts the hold-off down and sets whether
// management is active. `managementOn` is the operator's switch.
void TickInterfaceManagement(TInterfaceManagement& state, bool managementOn);

// Whether the selection is due on this second (0..59) of the one-minute cycle.
bool IsSelectionDue(const TInterfaceManagement& state, unsigned secondOfMinute);

}  // namespace lorvex
