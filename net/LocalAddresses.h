// The machine's IPv4 addresses, adapter by adapter in the system's order.
#pragma once

#include <string>
#include <vector>

namespace lorvex {

std::vector<std::string> LocalIPv4Addresses();

}  // namespace lorvex
