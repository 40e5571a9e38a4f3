// Section "Journal" of the settings file: whether the event journal runs and
// how long its finished entries are kept. Read at start; the section is not
// written by the server, so WriteIni keeps it as the operator left it.
#pragma once

#include <cstdint>
#include <string>

namespace lorvex {

struct TJournalSettings {
  bool enabled = true;          // Enabled=1
  int64_t maxAgeDays = 90;      // MaxAgeDays: acknowledged entries older than this go
  int64_t maxEntries = 1000000; // MaxEntries: beyond this, the oldest acknowledged ones go
};

// A missing file or key keeps its default; a value that is not a whole
// number in range keeps its default and gives a line in `warning`.
TJournalSettings ReadJournalSettings(const std::string& iniPath, std::string& warning);

}  // namespace lorvex
