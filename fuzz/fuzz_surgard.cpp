// Arbitrary bytes as workstation frames for the SurGard converter: nothing is
// read outside the frame, and every text has the receiver's fixed shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "surgard/SurGardConverter.h"
#include "surgard/SurGardMessage.h"

using namespace lorvex;

namespace {

void CheckTexts(const std::vector<std::string>& texts) {
  // At most four masks of eight bits.
  if (texts.size() > 32) __builtin_trap();
  for (const std::string& text : texts) {
    if (text.size() != kSurGardTextSize || text.back() != kSurGardTerminator) __builtin_trap();
    if (text[4] != ' ' || (text[11] != 'E' && text[11] != 'R')) __builtin_trap();
    // Texts of one frame differ only in the zone.
    if (text.compare(0, 17, texts.front(), 0, 17) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Copy so that the frame ends exactly at `size` for the address checker.
  const std::vector<uint8_t> frame(data, data + size);
  const uint8_t* bytes = frame.empty() ? nullptr : frame.data();
  CheckTexts(ConvertFrame(bytes, frame.size(), 99, 1));
  // Out-of-range settings must not change the width either.
  CheckTexts(ConvertFrame(bytes, frame.size(), 255, 255));
  const auto message = SurGardMessageOfFrame(bytes, frame.size(), 0, 0, false);
  if (message) CheckTexts(message->Texts());
  return 0;
}
