// Runs one of our simulators to its end and returns what it printed, and
// reads numbers out of their one-line JSON summaries.
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace lorvex::test {

// The command line of one of our simulators with its one-line JSON summary.
inline std::vector<std::string> ToolArgv(const std::string& tool,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(LORVEX_BIN_DIR) + "/" + tool};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("--json");
  all.push_back("--quiet");
  return all;
}

// Runs it to its end (killed after two minutes at most): what it wrote to
// standard output, and its exit status in `status` (-1 when killed).
inline std::string RunTool(const std::string& tool, const std::vector<std::string>& args,
                           int& status) {
  TRunResult r = RunToEnd(ToolArgv(tool, args), std::chrono::minutes(2));
  status = r.status;
  return r.out;
}

// "key":{..."field":N...} -> N, or -1.
inline long Count(const std::string& json, const std::string& key, const std::string& field) {
  std::smatch m;
  // [^}]* cannot cross a closing brace, so the field has to stand in the key's own object:
  // "ok":{"event":6} gives 6 for ok and event.
  std::regex re("\"" + key + "\":\\{[^}]*\"" + field + "\":([0-9]+)");
  if (!std::regex_search(json, m, re)) return -1;
  return std::stol(m[1]);
}

// "key":N -> N, or -1.
inline long Top(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

}  // namespace lorvex::test
