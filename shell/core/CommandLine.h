// The server's command line.
#pragma once

#include <string>
#include <vector>

namespace lorvex {

struct TCommandLine {
  std::string dataDir;   // empty: the executable's directory
  bool headless = false;
  bool help = false;
  std::string error;     // set when the command line is not understood
};

TCommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string CommandLineHelp(const std::string& programName);

// Whether a display is there to open windows on.
bool DisplayAvailable();

}  // namespace lorvex
