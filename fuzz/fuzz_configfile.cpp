// Arbitrary bytes as a configuration file: a refused file leaves the image
// untouched, an accepted one is exactly the file the saver would write.
#include <cstddef>
#include <cstdint>
#include <span>

#include "configurator/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex::configurator;
  const std::span<const uint8_t> file(data, size);
  for (uint8_t expected : {uint8_t{0}, kTypeVeltonNet, kTypeDriltGsm}) {
    TBuffConfig img;
    img.Set(kBuffConfigSize - 1, 0x5A);
    const auto type = ParseConfigFile(file, expected, img);
    if (!type) {
      if (img.At(kBuffConfigSize - 1) != 0x5A) __builtin_trap();
      continue;
    }
    if (expected != 0 && *type != expected) __builtin_trap();
    const auto again = BuildConfigFile(*type, img);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  }
  return 0;
}
