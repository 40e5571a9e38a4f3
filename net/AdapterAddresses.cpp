/*
 * Pairs local IPv4 addresses with gateways. ListAdapterAddresses walks the getifaddrs list and
 * joins it, by adapter name, with the map that DefaultGateways builds from the kernel's routing
 * table text, so several addresses on one adapter share its gateway. If the table cannot be read
 * the map is empty, and each address then serves as its own gateway.
 */
#include "net/AdapterAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace lorvex {

namespace {

constexpr char kRouteTablePath[] = "/proc/net/route";

// Succeeds only when the whole field is hexadecimal digits that fit 32 bits; from_chars accepts no
// sign or 0x prefix here.
bool ParseHex32(std::string_view text, uint32_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// The table prints each address as the hexadecimal of the 32-bit word that
// holds it in network order, so the word goes back into s_addr unchanged.
std::string DottedFromWord(uint32_t word) {
  // On a little-endian machine the table's 0103000A comes out as 10.0.3.1.
  in_addr addr{};
  addr.s_addr = word;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::map<std::string, std::string> DefaultGateways(std::string_view routeTable) {
  std::map<std::string, std::string> gateways;
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask)) {
      continue;
    }
    uint32_t dest = 0, gw = 0, msk = 0;
    if (!ParseHex32(destination, dest) || !ParseHex32(gateway, gw) || !ParseHex32(mask, msk)) {
      continue;
    }
    if (dest != 0 || msk != 0) continue;
    gateways.emplace(iface, DottedFromWord(gw));  // keeps the first one
  }
  return gateways;
}

std::vector<TAdapterAddress> ListAdapterAddresses() {
  std::vector<TAdapterAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;

  std::string routeTable;
  if (std::ifstream file{kRouteTablePath}) {
    std::ostringstream text;
    text << file.rdbuf();
    routeTable = text.str();
  }
  const auto gateways = DefaultGateways(routeTable);

  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An adapter may have no address, so the null test must precede the family test.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) {
      continue;
    }
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    TAdapterAddress entry;
    entry.address = DottedFromWord(sin->sin_addr.s_addr);
    if (entry.address.empty()) continue;
    const auto gw = gateways.find(a->ifa_name);
    // A default route without a gateway, as on a point-to-point link, is listed as 0.0.0.0.
    entry.gateway = (gw == gateways.end() || gw->second.empty() || gw->second == "0.0.0.0")
                        ? entry.address
                        : gw->second;
    result.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return result;
}

}  // namespace lorvex
