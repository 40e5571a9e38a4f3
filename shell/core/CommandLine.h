// The server's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvex {

// --register: how registration is opened at start, as the registration tab
// would open it.
enum class TRegisterMode { None, All, Always, Number };

struct TCommandLine {
  std::string dataDir;   // empty: the executable's directory
  TRegisterMode registerMode = TRegisterMode::None;
  uint8_t registerNumber[3] = {0, 0, 0};  // with TRegisterMode::Number
  bool headless = false;
  bool allowCoreDump = false;  // the process holds every key: no core unless asked
  bool help = false;
  std::string error;     // set when the command line is not understood
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);
// "N1/N2/N3", each 0..255.
bool ParseConsoleNumber(const std::string& text, uint8_t out[3]);
std::string CommandLineHelp(const std::string& programName);

// Whether a display is there to open windows on.
bool DisplayAvailable();

}  // namespace lorvex
