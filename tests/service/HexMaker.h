// Intel HEX text made from bytes, for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lorvex::service::testing {

inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  char buf[16];
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  std::string r = buf;
  for (uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    r += buf;
    sum += b;
  }
  std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return r + buf;
}

// Data records of recordSize bytes from address 0, then the end record.
inline std::string MakeHex(const std::vector<uint8_t>& bin, std::size_t recordSize,
                           const char* eol = "\r\n") {
  std::string out;
  for (std::size_t at = 0; at < bin.size(); at += recordSize) {
    const std::size_t n = std::min(recordSize, bin.size() - at);
    out += HexRecord(0, static_cast<uint16_t>(at),
                     std::vector<uint8_t>(bin.begin() + static_cast<std::ptrdiff_t>(at),
                                          bin.begin() + static_cast<std::ptrdiff_t>(at + n)));
    out += eol;
  }
  return out + ":00000001FF" + eol;
}

inline std::vector<uint8_t> Bytes(std::size_t n, unsigned seed = 1) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed * 17) ^ (i >> 8));
  return v;
}

}  // namespace lorvex::service::testing
