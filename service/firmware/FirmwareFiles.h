// File helpers shared by the firmware loadings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvex::service::firmware {

// The name without its directory.
std::string BaseName(const std::string& path);
// An existing regular file (a directory or a device is no firmware).
bool RegularFile(const std::string& path);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace lorvex::service::firmware
