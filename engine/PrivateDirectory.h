// Directories the server keeps its keys and locks in: made 0700 when they
// are missing, and refused when another user could change what is in them.
#pragma once

#include <string>

namespace lorvex {

// Creates the directory (mode 0700) when it is missing, its parents as
// needed. An existing one must be a directory owned by this user or root and
// writable by no one else: not by others, and by its group only when the
// group is our own. Returns "" or the reason it is refused.
std::string EnsurePrivateDirectory(const std::string& path);

}  // namespace lorvex
