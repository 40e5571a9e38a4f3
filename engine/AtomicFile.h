// Whole-or-nothing file writes: the data goes to a temporary file beside the
// target, is flushed to disk, and is renamed over the old file, so a crash or
// a power loss leaves either the old or the new file complete.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lorvex {

// Returns an empty string on success, else the system's error text.
std::string WriteFileAtomic(const std::string& path, std::span<const uint8_t> data);
std::string WriteFileAtomic(const std::string& path, const std::string& text);

}  // namespace lorvex
