/*
 * Builds the Windows-style route and arp texts, translates them into iproute2 argument vectors and
 * spawns those. RunRouteCommand ties the steps together: TranslateCommand matches the text against
 * fixed patterns, InNamespace may add a network namespace, and RunCommand starts the process. The
 * text builders insert addresses as given, so the address check happens in TranslateCommand. A
 * started result says only that the process was spawned; the command's exit status is not
 * reported.
 */
#include "net/CommandRunner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace lorvex {

namespace {

constexpr std::string_view kAnyAddress = "0.0.0.0";
constexpr std::string_view kSubnetMask = "255.255.255.0";
constexpr uint8_t kGsmSubnetMetric = 5;

// Splits on single spaces; an empty token (leading, trailing or doubled
// space) makes the whole text unacceptable.
std::optional<std::vector<std::string_view>> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(' ', start);
    const std::string_view word =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // An empty text ends here too, so a successful split holds at least one word and
    // TranslateCommand may read w[0] at once.
    if (word.empty()) return std::nullopt;
    words.push_back(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

// One digit only, so TranslateCommand refuses a route text with a metric above 9.
bool IsMetric(std::string_view text) {
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9';
}

// A /24 network address: IPv4 with the last part 0.
bool IsNetwork24(std::string_view text) {
  return IsIPv4(text) && text.size() >= 2 && text.substr(text.size() - 2) == ".0";
}

}  // namespace

bool IsIPv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The limit of three digits also keeps value at 999 or less, so it cannot overflow.
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    // i - digits is the first digit of this part. 010 is refused because some address parsers read
    // a leading zero as octal.
    if (digits > 1 && text[i - digits] == '0') return false;
    ++parts;
    // The text must end with the fourth part, so both "1.2.3.4." and "1.2.3.4.5" fail.
    if (parts == 4) return i == text.size();
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
}

std::string DeleteDefaultRoutesText() { return "route delete 0.0.0.0"; }

std::string DeleteDefaultRouteText(std::string_view gateway) {
  return "route delete 0.0.0.0 " + std::string(gateway);
}

std::string AddDefaultRouteText(std::string_view gateway, uint8_t metric) {
  return "route add 0.0.0.0 mask 0.0.0.0 " + std::string(gateway) + " metric " +
         std::to_string(metric);
}

std::array<std::string, 2> SetGsmSubnetRouteTexts(std::string_view ipGsm,
                                                  std::string_view gatewayGsm) {
  // Without a dot the network becomes a bare "0", which TranslateCommand refuses as it is no IPv4
  // address.
  const std::size_t dot = ipGsm.rfind('.');
  const std::string net =
      (dot == std::string_view::npos ? std::string() : std::string(ipGsm.substr(0, dot + 1))) + "0";
  // Delete goes before add, because adding a route fails while one with the same network and
  // metric exists.
  return {"route delete " + net + " mask " + std::string(kSubnetMask),
          "route add " + net + " mask " + std::string(kSubnetMask) + " " + std::string(gatewayGsm) +
              " metric " + std::to_string(kGsmSubnetMetric)};
}

std::string ClearFactoryArpText() { return std::string("arp -d ") + kFactoryAddress; }

std::vector<std::string> RouteActionTexts(const TRouteAction& action,
                                          const std::array<std::string, kInterfaceCount>& gateways,
                                          std::string_view ipGsm) {
  switch (action.kind) {
    case RouteActionKind::DeleteDefaultRoutes:
      return {DeleteDefaultRoutesText()};
    case RouteActionKind::SetGsmSubnetRoute: {
      auto texts = SetGsmSubnetRouteTexts(ipGsm, gateways[kGsmInterface]);
      return {texts[0], texts[1]};
    }
    case RouteActionKind::AddDefaultRoute:
      // An index outside the gateways array yields no commands instead of a read past its end.
      if (action.interfaceIndex >= kInterfaceCount) return {};
      return {AddDefaultRouteText(gateways[action.interfaceIndex], action.metric)};
  }
  return {};
}

std::optional<std::vector<std::string>> TranslateCommand(std::string_view text) {
  const auto split = SplitWords(text);
  if (!split) return std::nullopt;
  const std::vector<std::string_view>& w = *split;
  using Argv = std::vector<std::string>;

  if (w.size() == 3 && w[0] == "arp" && w[1] == "-d" && IsIPv4(w[2])) {
    return Argv{"ip", "neigh", "flush", "to", std::string(w[2])};
  }
  // The size test comes before any use of w[1] and w[2] below.
  if (w[0] != "route" || w.size() < 3) return std::nullopt;

  if (w[1] == "delete") {
    if (w.size() == 3 && w[2] == kAnyAddress) {
      // Windows removes every default route; "del default" would take one.
      return Argv{"ip", "route", "flush", "exact", "0.0.0.0/0"};
    }
    if (w.size() == 4 && w[2] == kAnyAddress && IsIPv4(w[3])) {
      return Argv{"ip", "route", "del", "default", "via", std::string(w[3])};
    }
    if (w.size() == 5 && IsNetwork24(w[2]) && w[3] == "mask" && w[4] == kSubnetMask) {
      // Only the gateway routes of the net: the kernel's on-link route of a
      // local address stays, or the gateway added next would be unreachable.
      return Argv{"ip", "route", "flush", "exact", std::string(w[2]) + "/24", "scope", "global"};
    }
    return std::nullopt;
  }
  if (w[1] == "add" && w.size() == 8 && w[3] == "mask" && IsIPv4(w[5]) && w[6] == "metric" &&
      IsMetric(w[7])) {
    if (w[2] == kAnyAddress && w[4] == kAnyAddress) {
      return Argv{"ip",  "route",           "add",    "default",
                  "via", std::string(w[5]), "metric", std::string(w[7])};
    }
    if (IsNetwork24(w[2]) && w[4] == kSubnetMask) {
      return Argv{"ip",  "route",           "add",    std::string(w[2]) + "/24",
                  "via", std::string(w[5]), "metric", std::string(w[7])};
    }
  }
  return std::nullopt;
}

std::vector<std::string> InNamespace(std::vector<std::string> argv, const std::string& ns) {
  if (ns.empty() || argv.empty() || argv[0] != "ip") return argv;
  // ip takes its global options before the object, so "ip route add ..." becomes "ip -n ns route
  // add ...".
  argv.insert(argv.begin() + 1, {"-n", ns});
  return argv;
}

// Returns without waiting for the command to finish. A caller that needs one command done before
// the next must pass ChildWait::Caller and wait for the returned pid.
TCommandStart RunCommand(const std::vector<std::string>& argv, ChildWait wait) {
  TCommandStart result;
  if (argv.empty() || argv[0].empty()) {
    result.error = "empty command";
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to argv's own strings, which outlive the spawn call. The cast only
  // satisfies the parameter type; posix_spawnp does not modify the strings.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument list must end with a null pointer.
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Every descriptor above standard error is closed in the child, whether or
  // not its opener asked for close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty signal mask.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the signal set and mask stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    result.error = argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  result.pid = pid;
  // A finished child stays a zombie until someone waits for it. The thread is detached and may
  // outlive this call, so it captures pid by value. With ChildWait::Caller that duty passes to the
  // caller.
  if (wait == ChildWait::Reaper) {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return result;
}

TCommandStart RunRouteCommand(std::string_view text, const TRouteCommandOptions& options) {
  auto argv = TranslateCommand(text);
  if (!argv) {
    // The defaults, not started and pid -1, already describe a refusal; only the reason is added.
    TCommandStart refused;
    refused.error = "refused command: " + std::string(text);
    return refused;
  }
  return RunCommand(InNamespace(std::move(*argv), options.netns), options.wait);
}

TCommandStart ClearFactoryArp(const TRouteCommandOptions& options) {
  return RunRouteCommand(ClearFactoryArpText(), options);
}

}  // namespace lorvex
