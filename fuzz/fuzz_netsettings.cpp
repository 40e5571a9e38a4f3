// Settings files of the network image and the texts typed into the
// settings window: parsing never crashes, and an image shown and converted
// back shows the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/NetImage.h"
#include "service/NetSettingsFile.h"

namespace {

struct TQuiet final : lorvex::service::IServiceMessages {
  void Message(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex::service;
  TQuiet quiet;
  TNetImage image;
  const std::span<const uint8_t> bytes(data, size);
  if (ParseNetSettingsBytes(bytes, "f", image).empty()) {
    const TNetFields shown = FieldsFromImage(image);
    TNetImage again = image;
    FieldsToImage(shown, again, quiet);
    if (!(FieldsFromImage(again) == shown)) std::abort();
  }
  // The same bytes as the texts of the edits, one field per line.
  TNetFields typed;
  std::string* fields[] = {&typed.deviceIp, &typed.mask,   &typed.server1, &typed.mac,
                           &typed.devicePort, &typed.port1, &typed.console, &typed.apn1};
  std::size_t k = 0;
  for (std::size_t i = 0; i < size && k < std::size(fields); ++i) {
    if (data[i] == '\n') {
      ++k;
      continue;
    }
    fields[k]->push_back(static_cast<char>(data[i]));
  }
  FieldsToImage(typed, image, quiet);
  for (std::size_t i = 0; i + 1 < size; i += 2)
    KeyAccepted(static_cast<TEditKind>(data[i] % 10), typed.devicePort, static_cast<char>(data[i + 1]),
                &quiet);
  return 0;
}
