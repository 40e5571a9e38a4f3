// Bytes as the traffic pane shows them: two upper-case hex digits and a
// space per byte ("FE 04 01 "). Traffic lines are made for every frame the
// workers pass while the pane runs, so this is a table look-up into room
// reserved once, not a formatted print per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvex {

inline void AppendHexBytes(std::string& out, const uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t at = out.size();
  out.resize(at + size * 3);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < size; ++i) {
    *p++ = kDigits[data[i] >> 4];
    *p++ = kDigits[data[i] & 0x0F];
    *p++ = ' ';
  }
}

}  // namespace lorvex
