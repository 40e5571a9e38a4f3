// The number formats the simulators' options take.
#pragma once

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace lorvex::tools {

// A whole number in the given base, nothing else in the text, at most `max`.
inline bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& out, int base = 10) {
  if (text.empty()) return false;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc{} || end != text.data() + text.size() || v > max) return false;
  out = v;
  return true;
}

// A plain decimal number of seconds such as 5, 0.5 or 2.25.
inline bool ParseSeconds(std::string_view text, double max, double& out) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v) || v > max)
    return false;
  out = v;
  return true;
}

}  // namespace lorvex::tools
