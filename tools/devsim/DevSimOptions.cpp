#include "tools/devsim/DevSimOptions.h"

#include "tools/common/NumberText.h"
#include "tools/common/OptionWalk.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/settings/SettingsFile.h"

namespace lorvex::devsim {
namespace {

using tools::ParseSeconds;
using tools::ParseUnsigned;


// Exactly `digits` hex digits, either case.
bool ParseHex(std::string_view text, std::size_t digits, uint64_t& out) {
  // The length is part of the format: for two digits "01" is taken, while "1" and "001" are
  // refused.
  if (text.size() != digits) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // The digit count already bounds the value, so the maximum passed here is no further limit.
  // Callers ask for at most 12 digits, which is 48 bits.
  return ParseUnsigned(text, UINT64_MAX, out, 16);
}


// Takes one number off the front of the text per pass and cuts it away together with its slash.
// For "1/2/3" the parts are "1", "2" and then the whole rest "3". An empty part, as in "1//3",
// fails in ParseUnsigned, and out is written after all three have parsed.
bool ParseConsole(std::string_view text, TConsole& out) {
  TConsole c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = text.find('/');
    const std::string_view part = i < 2 ? text.substr(0, slash) : text;
    // The first two parts must end at a slash, and the last must hold none, so both "1/2" and
    // "1/2/3/4" are refused.
    if ((i < 2 && slash == std::string_view::npos) || (i == 2 && part.find('/') != part.npos))
      return false;
    uint64_t v = 0;
    if (!ParseUnsigned(part, 255, v)) return false;
    c[i] = static_cast<uint8_t>(v);
    if (i < 2) text.remove_prefix(slash + 1);
  }
  out = c;
  return true;
}

// Takes a numeric IPv4 address and a port from 1 to 65535. Host names are not resolved, because
// inet_pton reads dotted addresses alone; an empty host fails there too. On failure out keeps its
// former value.
bool ParseServer(std::string_view text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  // Copied into a string because inet_pton needs a terminator, which a view into the argument does
  // not promise at the colon.
  const std::string host(text.substr(0, colon));
  uint64_t port = 0;
  if (!ParseUnsigned(text.substr(colon + 1), 65535, port) || port == 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  out = a;
  return true;
}

// Cipher constants come from built-in defaults, then the INI file (or the
// same text on standard input); every text is checked as a whole so a bad
// value is never half used. They never come from the command line, which
// every user of the machine can read in the process list.
struct TCipherTexts {
  std::string iniPath;  // "-": standard input
};

// The keys of section [Cipher] in INI text read from standard input.
TCipherSettings CipherFromText(const std::string& text) {
  TCipherSettings s;
  bool inCipher = false;
  std::size_t pos = 0;
  auto trim = [](std::string v) {
    const auto b = v.find_first_not_of(" \t\r");
    const auto e = v.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
  };
  auto same = [](const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; };
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      inCipher = same(trim(line.substr(1, line.find(']') - 1)), "Cipher");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inCipher || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (same(key, "SystemKey")) {
      s.SystemKey = value;
      s.hasSystemKey = true;
    } else if (same(key, "ScheduleStart")) {
      s.ScheduleStart = value;
      s.hasScheduleStart = true;
    } else if (same(key, "ScheduleStep")) {
      s.ScheduleStep = value;
      s.hasScheduleStep = true;
    }
  }
  return s;
}

std::string ResolveCipher(const TCipherTexts& texts, TCipherConstants& out) {
  const TCipherConstants def = TCipherConstants::Defaults();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto hex = [](const uint8_t* b, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s += kDigits[b[i] >> 4];
      s += kDigits[b[i] & 15];
    }
    return s;
  };
  std::string key = hex(def.systemKey.data(), def.systemKey.size());
  std::string start = hex(&def.scheduleStart, 1);
  std::string step = hex(&def.scheduleStep, 1);

  if (!texts.iniPath.empty()) {
    TCipherSettings s;
    if (texts.iniPath == "-") {
      std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
      s = CipherFromText(text);
      std::fill(text.begin(), text.end(), '\0');
    } else {
      TSettingsFile file(texts.iniPath);
      const std::string loadError = file.Load();
      if (!loadError.empty()) return loadError;
      if (!file.Existed()) return "--ini: settings file " + texts.iniPath + " not found";
      s = file.Cipher();
    }
    if (s.hasSystemKey) key = s.SystemKey;
    if (s.hasScheduleStart) start = s.ScheduleStart;
    if (s.hasScheduleStep) step = s.ScheduleStep;
    TCipherConstants probe{};
    if (!ParseCipherConstants(key, start, step, probe))
      return "--ini: section [Cipher] of " + texts.iniPath +
             " is malformed (SystemKey needs 20 hex digits, ScheduleStart and ScheduleStep 2)";
  }
  if (!ParseCipherConstants(key, start, step, out)) return "cipher constants not accepted";
  return {};
}

// The three member names are what the WalkOptions template looks for in a table entry; renaming
// one breaks that template.
struct TOption {
  const char* name;
  bool takesValue;
  // Returns an error text, or an empty string when the value is taken.
  std::function<std::string(std::string_view)> take;
};

}  // namespace

TParseOutcome ParseOptions(int argc, char** argv, TDevSimOptions& out, std::string& error) {
  TDevSimOptions o;
  TCipherTexts cipher;
  bool help = false;
  bool rateGiven = false;

  auto flag = [](bool& target) {
    return [&target](std::string_view) {
      target = true;
      return std::string{};
    };
  };
  auto hexNumber = [](std::size_t digits, auto& target, const char* what) {
    return [digits, &target, what](std::string_view v) {
      uint64_t n = 0;
      if (!ParseHex(v, digits, n))
        return std::string(what) + " needs exactly " + std::to_string(digits) + " hex digits";
      target = static_cast<std::remove_reference_t<decltype(target)>>(n);
      return std::string{};
    };
  };
  auto keyOnCommandLine = [](const char* name) {
    return [name](std::string_view) {
      return std::string(name) +
             ": cipher constants are not taken from the command line (every user sees it); "
             "put them into section [Cipher] of a file (--ini FILE) or give that text on "
             "standard input (--ini -)";
    };
  };

  std::vector<TOption> options = {
      {"--help", false, flag(help)},
      {"--server", true,
       [&](std::string_view v) {
         if (!ParseServer(v, o.server)) return std::string("--server needs IPV4:PORT, e.g. 127.0.0.1:5000");
         o.serverText = std::string(v);
         return std::string{};
       }},
      {"--devices", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, kMaxDevices, n) || n == 0)
           return "--devices needs a number from 1 to " + std::to_string(kMaxDevices);
         o.devices = static_cast<uint32_t>(n);
         return std::string{};
       }},
      {"--first", true,
       [&](std::string_view v) {
         if (!ParseConsole(v, o.first)) return std::string("--first needs N1/N2/N3, each 0..255");
         return std::string{};
       }},
      {"--function", true,
       [&](std::string_view v) {
         if (v == "07") o.function = 0x07;
         else if (v == "87") o.function = 0x87;
         else return std::string("--function needs 07 or 87");
         return std::string{};
       }},
      {"--seed", true, hexNumber(8, o.seed, "--seed")},
      {"--id", true, hexNumber(12, o.identifier, "--id")},
      {"--unique", true, hexNumber(4, o.unique, "--unique")},
      {"--event-code", true, hexNumber(2, o.eventCode, "--event-code")},
      {"--ini", true,
       [&](std::string_view v) {
         if (v.empty()) return std::string("--ini needs a path");
         cipher.iniPath = std::string(v);
         return std::string{};
       }},
      {"--system-key", true, keyOnCommandLine("--system-key")},
      {"--schedule-start", true, keyOnCommandLine("--schedule-start")},
      {"--schedule-step", true, keyOnCommandLine("--schedule-step")},
      {"--state", true,
       [&](std::string_view v) {
         if (v.empty()) return std::string("--state needs a path");
         o.statePath = std::string(v);
         return std::string{};
       }},
      {"--keepalive-period", true,
       [&](std::string_view v) {
         if (!ParseSeconds(v, 86400, o.keepAlivePeriod))
           return std::string("--keepalive-period needs seconds from 0 to 86400");
         return std::string{};
       }},
      {"--rate", true,
       [&](std::string_view v) {
         if (!ParseSeconds(v, 1e6, o.rate) || o.rate <= 0)
           return std::string("--rate needs telegrams per second above 0, at most 1000000");
         rateGiven = true;
         return std::string{};
       }},
      {"--events", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 100000, n)) return std::string("--events needs a number from 0 to 100000");
         o.events = static_cast<uint32_t>(n);
         return std::string{};
       }},
      {"--time-requests", false, flag(o.timeRequests)},
      {"--echo", false, flag(o.echo)},
      {"--duration", true,
       [&](std::string_view v) {
         if (!ParseSeconds(v, 7 * 86400, o.duration))
           return std::string("--duration needs seconds from 0 to 604800");
         return std::string{};
       }},
      {"--timeout", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 600000, n) || n == 0)
           return std::string("--timeout needs milliseconds from 1 to 600000");
         o.timeoutMs = static_cast<int>(n);
         return std::string{};
       }},
      {"--register-only", false, flag(o.registerOnly)},
      {"--radio", true,
       [&](std::string_view v) {
         if (v == "rielta")
           o.radio = TRadioResponder::TKind::Rielta;
         else if (v == "astra")
           o.radio = TRadioResponder::TKind::Astra;
         else
           return std::string("--radio needs rielta or astra");
         return std::string{};
       }},
      {"--config-type", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 255, n)) return std::string("--config-type needs a number from 0 to 255");
         o.config.type = static_cast<uint8_t>(n);
         return std::string{};
       }},
      {"--config-version", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 255, n)) return std::string("--config-version needs a number from 0 to 255");
         o.config.version = static_cast<uint8_t>(n);
         return std::string{};
       }},
      {"--config-split", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 1000000, n)) return std::string("--config-split needs a number from 0 to 1000000");
         o.config.splitReplies = static_cast<uint32_t>(n);
         return std::string{};
       }},
      {"--config-key", true,
       [&](std::string_view v) {
         std::array<uint8_t, 8> key{};
         for (std::size_t i = 0; i < key.size(); ++i) {
           uint64_t b = 0;
           if (v.size() != 16 || !ParseHex(v.substr(2 * i, 2), 2, b))
             return std::string("--config-key needs exactly 16 hex digits");
           key[i] = static_cast<uint8_t>(b);
         }
         o.config.key = key;
         return std::string{};
       }},
      {"--expect-long-keepalive", false, flag(o.expectLongKeepAlive)},
      {"--quiet", false, flag(o.quiet)},
      {"--json", false, flag(o.json)},
  };
  for (TServiceOption& so : ServiceOptions(o.service))
    options.push_back({so.name, so.takesValue, std::move(so.take)});
  ParseServer(o.serverText, o.server);

  if (std::string e = tools::WalkOptions(argc, argv, options); !e.empty()) {
    error = e;
    return TParseOutcome::Error;
  }
  if (help) return TParseOutcome::Help;

  if (static_cast<uint64_t>(ConsoleKey(o.first)) + o.devices - 1 > 0xFFFFFF) {
    error = "--devices " + std::to_string(o.devices) + " from --first " +
            std::to_string(o.first[0]) + "/" + std::to_string(o.first[1]) + "/" +
            std::to_string(o.first[2]) + " runs past 255/255/255";
    return TParseOutcome::Error;
  }
  if (rateGiven) o.keepAlivePeriod = o.devices / o.rate;
  if (std::string e = ResolveCipher(cipher, o.cipher); !e.empty()) {
    error = e;
    return TParseOutcome::Error;
  }
  out = o;
  return TParseOutcome::Run;
}

// Adds the index to each number of device 0. With --first 1/1/255, device 1 has 0x0101FF + 1 =
// 0x010200, which is 1/2/0. The console number cannot overflow after the check in ParseOptions;
// the other three wrap around within their own width, so unique number FFFF is followed by 0000.
TDeviceIdentity IdentityOf(const TDevSimOptions& options, uint32_t index) {
  TDeviceIdentity id;
  const uint32_t console = ConsoleKey(options.first) + index;
  id.console = {static_cast<uint8_t>(console >> 16), static_cast<uint8_t>(console >> 8),
                static_cast<uint8_t>(console)};
  // Seed, identifier and unique number are written as the hex text reads:
  // most significant byte first.
  const uint32_t seed = options.seed + index;
  // The first byte is shifted down by 24 bits and the last by none, so 0x10000001 becomes 10 00 00
  // 01.
  for (std::size_t i = 0; i < 4; ++i) id.seed[i] = static_cast<uint8_t>(seed >> (8 * (3 - i)));
  const uint64_t identifier = (options.identifier + index) & 0xFFFFFFFFFFFFull;
  for (std::size_t i = 0; i < 6; ++i)
    id.identifier[i] = static_cast<uint8_t>(identifier >> (8 * (5 - i)));
  const uint16_t unique = static_cast<uint16_t>(options.unique + index);
  id.unique = {static_cast<uint8_t>(unique >> 8), static_cast<uint8_t>(unique)};
  return id;
}

// The defaults in parentheses repeat the initial values in TDevSimOptions, and the device limit
// repeats kMaxDevices. They are plain text, so a change there has to be made here as well.
std::string HelpText() {
  return R"(lorvex-devsim - plays object devices against the relay server over UDP.

Each device registers (plain registration telegram with its proof), keeps
the cell index and key the server gives it, then sends enciphered envelopes:
keep-alives, events, time requests, and plain echoes. Every answer is
checked: check byte, decipherment (counter look-ahead), function code,
console number and the echoed sequence byte. A missing or wrong answer is
counted, never fatal.

Usage: lorvex-devsim [OPTIONS]

Server and devices
  --server ADDR:PORT       server's IPv4 address and port (127.0.0.1:5000)
  --devices N              number of devices, 1..65535 (1); each has its own
                           UDP socket, so its own source port
  --first N1/N2/N3         console number of device 0 (1/1/1); the next
                           devices count up N3, then N2, then N1
  --function 07|87         registration function: 07 restarts the server's
                           link supervision of the device, 87 leaves it (07)
  --seed HEX8              key seed of device 0; device i adds i (10000001)
  --id HEX12               device identifier of device 0; device i adds i
                           (020000000001)
  --unique HEX4            unique number U0U1 of device 0; device i adds i (0001)

Cipher constants (built-in defaults unless given; never printed)
  --ini PATH               read section [Cipher] (SystemKey, ScheduleStart,
                           ScheduleStep) of the server's settings file;
                           PATH "-": the same text on standard input
                           (never on the command line: every user sees it)

Traffic (after every device has registered)
  --duration SECONDS       length of the traffic phase (10)
  --keepalive-period SECONDS
                           keep-alive interval of each device, spread over
                           the devices; 0 = no keep-alives (5)
  --rate N                 telegrams per second across all devices; sets the
                           keep-alive interval to devices / N and paces
                           every telegram, registrations included
  --events N               events per device, spread over the duration (0)
  --event-code HEX2        code byte of the events (01)
  --time-requests          one time request per device
  --echo                   one echo telegram per device
  --timeout MS             answer wait in milliseconds (1000)
  --expect-long-keepalive  keep-alive answers must have the long form (the
                           server's CheckSostAvar option on); without it the
                           short form is expected

Registration state
  --state FILE             devices found in FILE (by console number) skip
                           registration and go on with the stored cell, key
                           and counters; registered devices are written to
                           FILE after registration and again at the end
  --register-only          register (and save the state), then stop

Configurator (each device answers the server's configurator frames from a
256-byte configuration of its own, kept in the state file as
"config N1/N2/N3 HEX512" lines)
  --config-type N          device type announced on identification (250)
  --config-version N       firmware version byte announced (23)
  --config-split N         send each device's first N replies in two datagrams
  --config-key HEX16       the key reader holds this key (as the server shows
                           it); without it every key poll finds none
  --radio rielta|astra     every device carries a radio extension with three
                           bound detectors; it binds and removes detectors
                           when asked and then sends the change notice

Output
  --quiet                  no progress or problem lines on standard error
  --json                   summary as one JSON object on standard output
  --help                   this text

Summary: devices registered / from the state file / refused, telegrams sent
by kind, answers ok / missing / bad (bad ones by reason), late answers,
workstation commands received, unexpected datagrams, latency percentiles
p50/p90/p99/max in ms, achieved rate. Ctrl-C ends the run after the answers
in flight and still prints the summary.

Exit status: 0 when every telegram got a correct answer and nothing
unexpected came, 1 otherwise, 2 for bad options or when the devices cannot
be set up (open-file limit, sockets, state file).

Events are sent as FE 08 03 N1 N2 N3 group seq code CRC (group 01) inside
the envelope; keep-alives and time requests as E9 07 55 fn N1 N2 N3 seq CRC.
)" + ServiceHelpText();
}

}  // namespace lorvex::devsim
