// The command-line walk the simulators share: "--name value", "--name=value"
// and flags, each looked up in a table whose entries carry `name`,
// `takesValue` and `take(value)` (returning an error text or "").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::tools {

// Returns an error text, or "" when every argument was taken. `taken` is
// called after each option that took its value.
template <class TOpt>
std::string WalkOptions(int argc, char** argv, const std::vector<TOpt>& options,
                        const std::function<void(const TOpt&)>& taken = {}) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h") arg = "--help";
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const TOpt* opt = nullptr;
    for (const TOpt& candidate : options)
      if (name == candidate.name) opt = &candidate;
    if (!opt) return "unknown option: " + std::string(arg) + " (see --help)";
    std::string_view value;
    if (opt->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return std::string(opt->name) + " needs a value";
      }
    } else if (inlineValue) {
      return std::string(opt->name) + " takes no value";
    }
    if (std::string e = opt->take(value); !e.empty()) return e;
    if (taken) taken(*opt);
  }
  return {};
}

}  // namespace lorvex::tools
