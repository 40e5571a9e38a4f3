// Configuration files: a 100-byte header naming the device type, then the
// image byte for byte (256 bytes for types 250 and 252, 2048 for type 251).
// Each type has its folder in the data directory. A file is outside input:
// anything but a whole file of the expected form is refused and the image
// is left as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/BuffConfig.h"

namespace lorvex::configurator {

inline constexpr std::size_t kFileHeaderSize = 100;
inline constexpr std::string_view kTextBadFileCaption = "Неверный формат файла";
inline constexpr std::string_view kTextBadFileText = "Ошибка";

// Image bytes a file of the type carries; 0 for a type without a layout.
std::size_t FileImageSize(uint8_t type);
// The type's folder name ("DriltF", "DriltGSM", "DriltF2AT"); empty for
// other types, whose files live in the data directory itself.
std::string ConfigFolderName(uint8_t type);
// The save dialog's default name; empty when the type has none.
std::string DefaultConfigFileName(uint8_t type);
// The folder path for the type under the data directory, created when it is
// missing. Empty error text on success.
std::string EnsureConfigFolder(const std::string& dataDir, uint8_t type, std::string& folder);

// The whole file for the type: header and image (no image for other types).
std::vector<uint8_t> BuildConfigFile(uint8_t type, const TBuffConfig& image);

// Checks a file's bytes. `expectedType` 0 takes any type that has a folder;
// otherwise the file must be of that type. On success the image bytes are
// copied into `image` and the type is returned; else `image` is untouched.
std::optional<uint8_t> ParseConfigFile(std::span<const uint8_t> file, uint8_t expectedType,
                                       TBuffConfig& image);

// Writes through a temporary file and a rename; the system's error text, or
// an empty string.
std::string SaveConfigFile(const std::string& path, uint8_t type, const TBuffConfig& image);

struct TLoadResult {
  bool ok = false;
  uint8_t type = 0;
  std::string error;  // the system's text when the file could not be read
};
TLoadResult LoadConfigFile(const std::string& path, uint8_t expectedType, TBuffConfig& image);

}  // namespace lorvex::configurator
