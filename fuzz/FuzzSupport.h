// What the engine fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The report lines where two runs differ, side by side.
inline void PrintLineDifferences(const std::vector<std::string>& expected,
                                 const std::vector<std::string>& got) {
  for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i)
    if (expected[i] != got[i])
      std::fprintf(stderr, "line %zu: %s | %s\n", i, expected[i].c_str(), got[i].c_str());
}

// One input on the world kept for the whole process (Reset() puts back what
// the last input changed). With LORVEX_FUZZ_CHECK_RESET=1 every input also
// runs on a new world; the outcomes must agree, or Reset() misses something
// an input changed: `describe` prints the difference, then the run traps.
template <class World, class Outcome>
void RunOnKeptWorld(Outcome (*run)(World&, const uint8_t*, std::size_t, bool),
                    void (*describe)(const Outcome& expected, const Outcome& got),
                    const uint8_t* data, std::size_t size) {
  static const bool check = std::getenv("LORVEX_FUZZ_CHECK_RESET") != nullptr;
  static World world;
  world.Reset();
  Outcome outcome = run(world, data, size, check);
  if (!check) return;
  Outcome expected = run(*std::make_unique<World>(), data, size, true);
  if (!(expected == outcome)) {
    // A time answer carries the wall clock, which may have turned a
    // second between the two runs: both once more before calling it a miss.
    world.Reset();
    outcome = run(world, data, size, true);
    expected = run(*std::make_unique<World>(), data, size, true);
  }
  if (!(expected == outcome)) {
    describe(expected, outcome);
    __builtin_trap();
  }
}

}  // namespace lorvex::fuzz
