// The simulator's memory of registered devices, so that a later run (for
// instance against a restarted server) goes on with the same cells, keys and
// counters instead of registering again.
//
// One text line per device:
//   N1/N2/N3 CELL KEY TX RX UNIQUE
// CELL decimal, KEY 20 hex digits (key byte 0 first), TX and RX the two
// counters as 8 hex digits of their value, UNIQUE 4 hex digits (U0 U1).
// Lines starting with '#' are comments. Lines starting with "settings "
// belong to the devices' settings store (SettingsResponder.h) and are handed
// over as they are. The file holds device keys, so it is
// created readable by its owner only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/devsim/DeviceSim.h"

namespace lorvex::devsim {

// Devices by ConsoleKey.
using TDeviceStates = std::map<uint32_t, TDeviceLink>;

// A missing file is no error: out stays empty and existed is false. Returns
// the error text for a file that cannot be read or has a malformed line.
// Lines that belong to the simulated devices' stores ("settings ...",
// "config ...") go to extraLines, in file order.
std::string LoadDeviceStates(const std::string& path, TDeviceStates& out, bool& existed,
                             std::vector<std::string>* extraLines = nullptr);

// Writes all devices through a temporary file and a rename. Returns the
// error text, or an empty string.
// `extra`: further lines (the stores'), written after the devices.
std::string SaveDeviceStates(const std::string& path, const TDeviceStates& states,
                             const std::string& extra = {});

}  // namespace lorvex::devsim
