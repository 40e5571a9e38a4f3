// What the engine fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/EngineInterfaces.h"

namespace lorvex::fuzz {

// Sends nothing but reads every byte it is given, so a length beyond the
// buffer is caught by the sanitizer; counts the datagrams.
class TouchingSender final : public IDatagramSender {
 public:
  bool Send(uint8_t, std::string_view, uint16_t, const uint8_t* d, std::size_t n) override {
    volatile uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
    ++sent;
    return true;
  }
  std::size_t sent = 0;
};

}  // namespace lorvex::fuzz
