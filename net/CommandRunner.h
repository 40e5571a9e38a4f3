// Starting operating-system commands, and the route and arp commands of
// interface management. The commands are shown to the operator in their
// Windows form ("route add 0.0.0.0 mask 0.0.0.0 G metric 1"); only those
// forms are accepted, translated into iproute2 argument vectors and started
// without a shell. Every address is checked as IPv4 before it goes into a
// command.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/InterfaceSelection.h"

namespace lorvex {

inline constexpr char kFactoryAddress[] = "10.0.3.1";

// Dotted decimal, four parts 0..255, one to three digits each and no leading
// zero (except a lone "0"); nothing else, not even surrounding spaces.
bool IsIPv4(std::string_view text);

// --- the command texts, exactly as shown ---
std::string DeleteDefaultRoutesText();                         // "route delete 0.0.0.0"
std::string DeleteDefaultRouteText(std::string_view gateway);  // "route delete 0.0.0.0 G"
std::string AddDefaultRouteText(std::string_view gateway, uint8_t metric);
// "route delete NET mask 255.255.255.0", then "route add NET mask
// 255.255.255.0 G metric 5", NET being the GSM address with everything after
// its last "." replaced by "0" (10.20.30.40 gives 10.20.30.0).
std::array<std::string, 2> SetGsmSubnetRouteTexts(std::string_view ipGsm,
                                                  std::string_view gatewayGsm);
std::string ClearFactoryArpText();  // "arp -d 10.0.3.1"

// The texts that carry out one action of the interface selection, given the
// interfaces' gateways and the GSM interface's local address.
std::vector<std::string> RouteActionTexts(const TRouteAction& action,
                                          const std::array<std::string, kInterfaceCount>& gateways,
                                          std::string_view ipGsm);

// The iproute2 argument vector for one of the texts above, or nothing for
// any other text (including a well-formed one with a malformed address).
std::optional<std::vector<std::string>> TranslateCommand(std::string_view text);

// `ip ...` run in the network namespace `ns` (`ip -n ns ...`); other vectors
// and an empty name are returned unchanged.
std::vector<std::string> InNamespace(std::vector<std::string> argv, const std::string& ns);

enum class ChildWait : uint8_t {
  Reaper,  // a background thread collects the finished child
  Caller,  // the caller waits for the returned pid itself
};

struct TCommandStart {
  bool started = false;
  pid_t pid = -1;
  std::string error;  // why it could not be started
  explicit operator bool() const { return started; }
};

// Starts argv[0] (looked up in PATH) with the given arguments, no shell, no
// inherited descriptors besides standard input, output and error, and
// returns at once.
TCommandStart RunCommand(const std::vector<std::string>& argv, ChildWait wait = ChildWait::Reaper);

struct TRouteCommandOptions {
  std::string netns;  // run inside this network namespace (tests); empty: the machine's own
  ChildWait wait = ChildWait::Reaper;
};

// Translates one of the texts above and runs it; a text that does not
// translate is refused and reaches no process.
TCommandStart RunRouteCommand(std::string_view text, const TRouteCommandOptions& options = {});

// Forgets the device factory address's neighbour entry before loading a device there.
TCommandStart ClearFactoryArp(const TRouteCommandOptions& options = {});

}  // namespace lorvex
