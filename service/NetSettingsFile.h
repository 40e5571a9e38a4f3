// Settings files of the network image: "*.dat" in the folder "Network_1" of
// the data directory, each exactly the 110 bytes of the image. A file is
// outside input: one of another size or without the image's header is
// refused and changes nothing. Files are written through a temporary file
// and a rename.
#pragma once

#include <span>
#include <string>

#include "service/NetImage.h"

namespace lorvex::service {

inline constexpr const char* kNetSettingsFolder = "Network_1";

// The folder under the data directory, created when missing. Returns the
// error text, or an empty string.
std::string EnsureNetSettingsFolder(const std::string& dataDir, std::string& folder);

// Reads a settings file into out; out is untouched unless the file is
// whole. Returns the error text, or an empty string.
std::string ReadNetSettingsFile(const std::string& path, TNetImage& out);

// The same check on bytes already read; `name` goes into the error text.
std::string ParseNetSettingsBytes(std::span<const uint8_t> bytes, const std::string& name,
                                  TNetImage& out);

// Returns the error text, or an empty string.
std::string WriteNetSettingsFile(const std::string& path, const TNetImage& image);

// The warning of a file that cannot be written.
inline constexpr const char* kTextFileAccessError = "File access error";

}  // namespace lorvex::service
