// Reads arbitrary bytes as an Intel HEX firmware file, as the main
// controller's update does before it sends anything: the reader, the image
// it describes and the packets of both boot loaders. A file the reader
// takes must give records whose texts are exactly what their lengths say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/firmware/Firmware4620.h"
#include "service/firmware/IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex::service::firmware;
  THexError error;
  auto file = ParseIntelHex({reinterpret_cast<const char*>(data), size}, error);
  if (!file) {
    if (HexErrorText(error).empty()) std::abort();
    return 0;
  }
  std::size_t lastEnd = 0;
  for (const THexRecord& r : file->records) {
    if (r.text.size() != 2u * r.count + 11u || r.data.size() != r.count) std::abort();
    if (r.endOffset <= lastEnd || r.endOffset > size) std::abort();
    lastEnd = r.endOffset;
  }
  if (auto image = HexImage(*file, error)) {
    auto flat = FlatImage(*image, 0xFF, std::size_t{1} << 20);
    if (flat && !image->empty() && flat->size() < image->size()) std::abort();
  }
  for (bool newBootLoader : {true, false}) {
    std::size_t total = 0;
    for (const THexPacket& p : PackRecords(*file, newBootLoader)) {
      if (p.text.empty() || p.text.size() >= kMaxPacketText) std::abort();
      total += p.text.size();
    }
    (void)total;
  }
  return 0;
}
