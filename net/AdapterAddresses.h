// The local IPv4 addresses of all adapters, each with its adapter's gateway,
// for the operator's choice of an interface's address and gateway.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex {

struct TAdapterAddress {
  std::string address;
  std::string gateway;  // the adapter's first default gateway, or the address itself

  friend bool operator==(const TAdapterAddress&, const TAdapterAddress&) = default;
};

// Adapter name -> gateway of its first default route, read from the text of
// the kernel's IPv4 routing table (the format of /proc/net/route).
std::map<std::string, std::string> DefaultGateways(std::string_view routeTable);

// Every IPv4 address of every adapter, in the system's order. Empty when the
// system cannot be asked.
std::vector<TAdapterAddress> ListAdapterAddresses();

}  // namespace lorvex
