/*
 * Turns the command line into a checked TArmSimOptions and holds the help text. ParseOptions
 * builds a table with one row per option, whose take functions parse a value and store it in a
 * local options object, and hands that table to tools::WalkOptions together with argv. Checks that
 * need the whole command line, such as which mode was chosen and whether each option fits it, wait
 * until the walk is over. The caller's object is written only after all of them pass, so help or
 * an error leaves it as it was.
 */
#include "tools/armsim/ArmSimOptions.h"

#include "tools/common/NumberText.h"
#include "tools/common/OptionWalk.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

#include "tools/armsim/Link.h"

namespace lorvex::armsim {
namespace {

using tools::ParseSeconds;
using tools::ParseUnsigned;

// Bounds the list after ranges are expanded, since a short text can ask for a lot: each "0-255"
// adds 256 entries, so 256 of them just fit and one more is refused.
constexpr std::size_t kMaxPollList = 65536;



// The empty check is needed because all_of is true for an empty range, which would let a missing
// number pass as hex.
bool IsHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // isxdigit is undefined for negative values, which a plain char can hold for bytes above 0x7F,
    // hence the cast.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A code byte: one or two hex digits, with or without 0x.
bool ParseCode(std::string_view text, uint8_t& out) {
  // The prefix comes off only when something follows it. A bare "0x" stays whole and then fails
  // IsHex on its x.
  if (text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  uint64_t v = 0;
  // The length limit applies after the prefix is gone: "0x7F" leaves "7F" and passes, while "016"
  // is refused although its value would fit in a byte.
  if (text.size() > 2 || !IsHex(text) || !ParseUnsigned(text, 0xFF, v, 16)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

// Reads two digits per byte, so "7F01" gives 7F and 01. An odd number of digits or an empty text
// is refused, and out changes only on success.
bool ParseHexData(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0 || !IsHex(text)) return false;
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    uint64_t v = 0;
    // The result can be ignored: IsHex has passed every character and two hex digits never exceed
    // 0xFF.
    ParseUnsigned(text.substr(i, 2), 0xFF, v, 16);
    bytes.push_back(static_cast<uint8_t>(v));
  }
  out = std::move(bytes);
  return true;
}

// Reads exactly three decimal parts, each 0 to 255, and leaves out alone unless all three are
// good.
bool ParseConsole(std::string_view text, TConsole& out) {
  TConsole c{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = text.find('/');
    // The first two parts must be followed by a slash and the third must not. So "1/2" fails on
    // its second part, where no slash is left, and "1/2/3/4" fails on its third, where one still
    // is.
    if ((i < 2) == (slash == std::string_view::npos)) return false;
    uint64_t v = 0;
    // For the last part slash is npos, and substr then takes all the remaining text.
    if (!ParseUnsigned(text.substr(0, slash), 255, v)) return false;
    c[i] = static_cast<uint8_t>(v);
    if (i < 2) text.remove_prefix(slash + 1);
  }
  out = c;
  return true;
}

// "1,2,7", "1-5", "1-3,9".
bool ParsePollList(std::string_view text, std::vector<uint8_t>& out) {
  // Entries keep the order they were typed in, and repeats are kept too: "1-3,1" gives 1, 2, 3, 1.
  // The list replaces out only once the whole text has been read.
  std::vector<uint8_t> list;
  while (true) {
    const std::size_t comma = text.find(',');
    // With no comma left, npos makes substr take the rest, so the last item needs no case of its
    // own. The same holds for the dash below when an item is a single number.
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    uint64_t from = 0, to = 0;
    if (!ParseUnsigned(item.substr(0, dash), 255, from)) return false;
    to = from;
    // A single number stays a range of one, from equal to to. A range that runs backwards, such as
    // "5-1", is refused; it would also make the unsigned size below wrap.
    if (dash != std::string_view::npos &&
        (!ParseUnsigned(item.substr(dash + 1), 255, to) || to < from))
      return false;
    // Checked before the range is added, so the list never grows past the limit.
    if (list.size() + (to - from + 1) > kMaxPollList) return false;
    // The counter is wider than the byte it stores. A uint8_t would wrap from 255 to 0 and the
    // loop would never end for a range up to 255.
    for (uint64_t v = from; v <= to; ++v) list.push_back(static_cast<uint8_t>(v));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  out = std::move(list);
  return true;
}

// N1/N2/N3:CODE[:HEXDATA]
std::string ParseCommand(std::string_view text, const char* option, TScheduledCommand& out) {
  // Every error below starts with this text. The option is compared as a string_view because
  // comparing the bare pointers would compare addresses. SECONDS: is shown only for --command-at,
  // whose time its caller has already cut off.
  const std::string usage = std::string(option) + " needs " +
                            (std::string_view(option) == "--command-at" ? "SECONDS:" : "") +
                            "N1/N2/N3:CODE[:HEXDATA], e.g. 1/2/3:65 or 1/2/3:7F:01";
  const std::size_t colon1 = text.find(':');
  if (colon1 == std::string_view::npos) return usage;
  // For "1/2/3:7F:01" colon1 is 5 and colon2 is 8, so the console is "1/2/3", the code is the two
  // characters from 6, "7F", and the data is "01".
  const std::size_t colon2 = text.find(':', colon1 + 1);
  TScheduledCommand c;
  if (!ParseConsole(text.substr(0, colon1), c.console))
    return usage + " (console number parts 0..255)";
  const std::string_view code =
      text.substr(colon1 + 1, colon2 == text.npos ? text.npos : colon2 - colon1 - 1);
  if (!ParseCode(code, c.code)) return usage + " (CODE is one byte in hex)";
  // The data part may be left out together with its colon, but a second colon promises data:
  // "1/2/3:65:" is refused, and so is a third colon, which is no hex digit.
  if (colon2 != std::string_view::npos) {
    if (!ParseHexData(text.substr(colon2 + 1), c.data) || c.data.empty())
      return usage + " (HEXDATA is pairs of hex digits)";
    if (c.data.size() > kMaxCommandData)
      return usage + " (at most " + std::to_string(kMaxCommandData) + " data bytes)";
  }
  // Keeps the command as typed; for --command-at this is the part after the seconds.
  c.text = std::string(text);
  out = std::move(c);
  return {};
}

// Which mode an option belongs to.
enum class TScope { Any, Workstation, Receiver, ReceiverTcp, ReceiverSerial };

// One row of the option table. For an option without a value, take ignores its argument.
struct TOption {
  const char* name;
  bool takesValue;
  // Compared with the mode only after the whole command line is read, as the option that chooses
  // the mode may come after this one.
  TScope scope;
  // Returns an error text, or an empty string when the value is taken.
  std::function<std::string(std::string_view)> take;
};

// Receiver covers both SurGard modes, since it accepts whatever is not the workstation.
bool Fits(TScope scope, TArmSimMode mode) {
  switch (scope) {
    case TScope::Any:
      return true;
    case TScope::Workstation:
      return mode == TArmSimMode::Workstation;
    case TScope::Receiver:
      return mode != TArmSimMode::Workstation;
    case TScope::ReceiverTcp:
      return mode == TArmSimMode::SurGardTcp;
    case TScope::ReceiverSerial:
      return mode == TArmSimMode::SurGardSerial;
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return false;
}

// Called only for an option that Fits has refused. Any fits every mode, so its empty text never
// reaches the user that way.
std::string Misplaced(const TOption& option) {
  const std::string name = option.name;
  switch (option.scope) {
    case TScope::Workstation:
      return name + " is for the workstation mode (--port)";
    case TScope::Receiver:
      return name + " is for the SurGard receiver (--surgard-tcp or --surgard-serial)";
    case TScope::ReceiverTcp:
      return name + " goes with --surgard-tcp";
    case TScope::ReceiverSerial:
      return name + " goes with --surgard-serial";
    case TScope::Any:
      break;
  }
  return {};
}

// Accepts IPv4 and IPv6 literals without any name lookup, so "localhost" is refused. One buffer
// serves both tries because in6_addr, at 16 bytes, also has room for the 4 bytes of an IPv4
// address.
bool NumericAddress(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

// error is set only when the outcome is Error, and out only when it is Run.
TParseOutcome ParseOptions(int argc, char** argv, TArmSimOptions& out, std::string& error) {
  // The take functions below hold references to members of this object, so it must outlive the
  // table and may be moved away only once the walk is over.
  TArmSimOptions o;
  bool help = false;
  // A set, so naming the same mode again still counts as one choice, while two different modes
  // show up as a size above 1.
  std::set<TArmSimMode> modes;

  // Makes a take function that keeps a reference to its target, which must therefore live as long
  // as the option table.
  auto flag = [](bool& target) {
    return [&target](std::string_view) {
      target = true;
      return std::string{};
    };
  };
  // The lower limit differs by option: a pause of 0 is allowed, but an answer time-out must be at
  // least 1. The upper limit, one hour, also keeps the cast to int in range.
  auto milliseconds = [](int& target, uint64_t min, const char* what) {
    return [&target, min, what](std::string_view v) {
      constexpr uint64_t kMax = 3600000;
      uint64_t n = 0;
      if (!ParseUnsigned(v, kMax, n) || n < min)
        return std::string(what) + " needs milliseconds from " + std::to_string(min) + " to " +
               std::to_string(kMax);
      target = static_cast<int>(n);
      return std::string{};
    };
  };

  // The N-th text, for the receipts the receiver is told to give.
  auto textNumbers = [](std::set<uint64_t>& target, const char* what) {
    return [&target, what](std::string_view v) {
      uint64_t n = 0;
      // Texts are counted from 1, so 0 could never match one.
      if (!ParseUnsigned(v, UINT32_MAX, n) || n == 0)
        return std::string(what) + " needs the number of a text from 1 to 4294967295";
      target.insert(n);
      return std::string{};
    };
  };
  // Stores the path and records the mode it stands for. --surgard-tcp takes a port number instead
  // and so records its mode in its own function.
  auto mode = [&](TArmSimMode m, std::string& target, const char* what) {
    return [&target, &modes, m, what](std::string_view v) {
      if (v.empty()) return std::string(what) + " needs a path";
      target = std::string(v);
      modes.insert(m);
      return std::string{};
    };
  };

  // Must not change once built: the list of given options further down holds pointers to these
  // rows.
  const std::vector<TOption> options = {
      {"--help", false, TScope::Any, flag(help)},
      {"--port", true, TScope::Any, mode(TArmSimMode::Workstation, o.port, "--port")},
      {"--surgard-serial", true, TScope::Any,
       mode(TArmSimMode::SurGardSerial, o.serialPath, "--surgard-serial")},
      {"--surgard-tcp", true, TScope::Any,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, 65535, n))
           return std::string("--surgard-tcp needs a TCP port from 0 to 65535 (0: any free one)");
         o.listenPort = static_cast<uint16_t>(n);
         modes.insert(TArmSimMode::SurGardTcp);
         return std::string{};
       }},
      {"--listen", true, TScope::ReceiverTcp,
       [&](std::string_view v) {
         // Copied into a std::string because inet_pton needs a terminated text, which a
         // string_view does not promise.
         if (!NumericAddress(std::string(v)))
           return std::string(
               "--listen needs a numeric local address, e.g. 127.0.0.1, 0.0.0.0 or ::1");
         o.listenAddress = std::string(v);
         return std::string{};
       }},
      {"--baud", true, TScope::ReceiverSerial,
       [&](std::string_view v) {
         uint64_t n = 0;
         // The upper limit is checked first, so the cast to int is lossless by the time
         // SupportedBaud sees the value.
         if (!ParseUnsigned(v, 230400, n) || !SupportedBaud(static_cast<int>(n)))
           return std::string(
               "--baud needs one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400");
         o.baud = static_cast<int>(n);
         return std::string{};
       }},
      {"--nak", true, TScope::Receiver, textNumbers(o.receipts.nak, "--nak")},
      {"--silent", true, TScope::Receiver, textNumbers(o.receipts.silent, "--silent")},
      {"--garbage", true, TScope::Receiver, textNumbers(o.receipts.garbage, "--garbage")},
      {"--poll", true, TScope::Workstation,
       [&](std::string_view v) {
         // ParsePollList replaces the list rather than adding to it, so the built-in default does
         // not stay in front of the values given.
         if (!ParsePollList(v, o.polls))
           return std::string("--poll needs N1 values 0..255 such as 1,2,7 or 1-5");
         return std::string{};
       }},
      {"--interval", true, TScope::Workstation, milliseconds(o.intervalMs, 0, "--interval")},
      {"--answer-timeout", true, TScope::Workstation,
       milliseconds(o.answerTimeoutMs, 1, "--answer-timeout")},
      {"--duration", true, TScope::Any,
       [&](std::string_view v) {
         // 30 days of 86400 seconds make the 2592000 in the message; the two must be kept in step.
         if (!ParseSeconds(v, 30 * 86400, o.duration))
           return std::string("--duration needs seconds from 0 to 2592000 (0 = until stopped)");
         return std::string{};
       }},
      {"--count", true, TScope::Any,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, UINT32_MAX, n) || n == 0)
           return std::string(
               "--count needs a number from 1 to 4294967295 (polls, or in the receiver texts "
               "acknowledged)");
         o.count = n;
         return std::string{};
       }},
      {"--command", true, TScope::Workstation,
       [&](std::string_view v) {
         TScheduledCommand c;
         std::string e = ParseCommand(v, "--command", c);
         // Commands add up, one for each use of the option, and at keeps its default here.
         if (e.empty()) o.commands.push_back(std::move(c));
         return e;
       }},
      {"--command-at", true, TScope::Workstation,
       [&](std::string_view v) {
         const std::size_t colon = v.find(':');
         double at = 0;
         // Splits at the first colon: "2.5:1/2/3:65" gives the time 2.5 and leaves "1/2/3:65" for
         // ParseCommand. The npos test must come first, as otherwise a text without a colon would
         // be read whole as a time.
         if (colon == std::string_view::npos || !ParseSeconds(v.substr(0, colon), 30 * 86400, at))
           return std::string(
               "--command-at needs SECONDS:N1/N2/N3:CODE[:HEXDATA], e.g. 2.5:1/2/3:65");
         TScheduledCommand c;
         std::string e = ParseCommand(v.substr(colon + 1), "--command-at", c);
         // Has to follow ParseCommand, which replaces the whole of c on success and would wipe out
         // a time set earlier.
         c.at = at;
         if (e.empty()) o.commands.push_back(std::move(c));
         return e;
       }},
      {"--no-ack", true, TScope::Workstation,
       [&](std::string_view v) {
         uint8_t code = 0;
         // The code is stored as a byte, so "16" and "0x16" name the same entry.
         if (!ParseCode(v, code)) return std::string("--no-ack needs a code byte in hex, e.g. 16");
         o.noAck.insert(code);
         return std::string{};
       }},
      {"--no-ack-count", true, TScope::Workstation,
       [&](std::string_view v) {
         uint64_t n = 0;
         // Zero is accepted here, unlike for --no-ack-every, where counting off every 0th frame
         // would mean nothing.
         if (!ParseUnsigned(v, UINT32_MAX, n))
           return std::string("--no-ack-count needs a number from 0 to 4294967295");
         o.noAckCount = n;
         return std::string{};
       }},
      {"--no-ack-every", true, TScope::Workstation,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!ParseUnsigned(v, UINT32_MAX, n) || n == 0)
           return std::string("--no-ack-every needs a number from 1 to 4294967295");
         o.noAckEvery = n;
         return std::string{};
       }},
      {"--quiet", false, TScope::Any, flag(o.quiet)},
      {"--json", false, TScope::Any, flag(o.json)},
  };
  // Holds the options that were used, as pointers to rows of the table above.
  std::vector<const TOption*> given;

  const std::function<void(const TOption&)> remember = [&](const TOption& opt) {
    // Rows are told apart by address, so an option used several times is listed once, at its first
    // place.
    if (std::find(given.begin(), given.end(), &opt) == given.end()) given.push_back(&opt);
  };
  // A bad value is reported here, ahead of any complaint about the mode.
  if (std::string e = tools::WalkOptions(argc, argv, options, remember); !e.empty()) {
    error = e;
    return TParseOutcome::Error;
  }
  // Comes before the mode checks so that --help works without a mode, or with several. An error
  // from the walk still wins over it.
  if (help) return TParseOutcome::Help;
  if (modes.empty()) {
    error =
        "--port PATH is required (e.g. build/run/ports/COM2 or /dev/ttyUSB0); for the SurGard "
        "receiver, --surgard-tcp PORT or --surgard-serial PATH";
    return TParseOutcome::Error;
  }
  if (modes.size() > 1) {
    error = "--port, --surgard-tcp and --surgard-serial each choose the mode: give only one";
    return TParseOutcome::Error;
  }
  // The two checks above leave exactly one element in the set.
  o.mode = *modes.begin();
  // Stops at the first option that does not fit. For example, --baud together with --port gives
  // "--baud goes with --surgard-serial".
  for (const TOption* opt : given) {
    if (!Fits(opt->scope, o.mode)) {
      error = Misplaced(*opt);
      return TParseOutcome::Error;
    }
  }
  const TScriptedReceipts& r = o.receipts;
  // Going through two of the three sets is enough: a number found in more than one set must be in
  // nak or silent. With --nak 2 --garbage 2 the sum for text 2 is 1 + 0 + 1, which is over 1.
  for (const std::set<uint64_t>* numbers : {&r.nak, &r.silent})
    for (const uint64_t n : *numbers)
      if (r.nak.contains(n) + r.silent.contains(n) + r.garbage.contains(n) > 1) {
        error =
            "text " + std::to_string(n) + " is given more than one of --nak, --silent, --garbage";
        return TParseOutcome::Error;
      }
  // The count only limits how often the --no-ack codes apply, so without such a code it has
  // nothing to act on. --no-ack-every does not make up for one.
  if (o.noAckCount && o.noAck.empty()) {
    error = "--no-ack-count needs at least one --no-ack CODE";
    return TParseOutcome::Error;
  }
  // Orders the commands by time however they were typed, so one for second 5 goes ahead of one for
  // second 10. The sort is stable, so commands with equal times keep their order from the command
  // line.
  std::stable_sort(
      o.commands.begin(), o.commands.end(),
      [](const TScheduledCommand& a, const TScheduledCommand& b) { return a.at < b.at; });
  // The only place where the caller's object is written. The table's references into o are not
  // used after this.
  out = std::move(o);
  return TParseOutcome::Run;
}

// The option names, limits and defaults in this text are written out by hand, so a change to the
// table in ParseOptions or to a default needs the same change here.
std::string HelpText() {
  // A raw string, so line breaks and indentation are printed just as they stand. A closing
  // parenthesis directly followed by a double quote would end it early.
  return R"(lorvex-armsim - plays the monitoring workstation on the relay server's
serial workstation link, or the central-station SurGard receiver that the
server's SurGard converter sends its Contact ID texts to.

As the workstation (--port) it polls the server by N1, prints and
acknowledges every frame the server sends, sends workstation commands, and
counts what it saw. Bad check bytes
and noise are reported and counted, never fatal: reading goes on at the next
0xFE that starts a valid frame.

Usage: lorvex-armsim --port PATH [OPTIONS]
       lorvex-armsim --surgard-tcp PORT | --surgard-serial PATH [OPTIONS]

Link
  --port PATH              serial device to open: the server's published
                           partner port (e.g. build/run/ports/COM2, a link to
                           a pseudo-terminal) or a real one (/dev/ttyUSB0);
                           raw, 19200 baud, 8N1, no flow control (required)

Polling
  --poll LIST              N1 values polled in turn, cyclically, e.g. 1,2,7
                           or 1-5 or 1-3,9; each 0..255 (1)
  --interval MS            pause after each poll's answer (or its time-out)
                           before the next poll (50)
  --answer-timeout MS      how long to wait for the answer to a poll or a
                           command; a poll that gets none is counted as not
                           answered (no device has that N1) (200). Frames
                           that come later are still read and acknowledged.
                           It is also how long a cut frame is waited for.
  --duration SECONDS       stop after this time; 0 = until SIGINT/SIGTERM (0)
  --count N                stop after N polls (and the last one's answer)

Commands
  --command N1/N2/N3:CODE[:HEXDATA]
                           send a command once, before the first poll; CODE
                           is one byte in hex, HEXDATA pairs of hex digits,
                           e.g. 1/2/3:65 or 1/2/3:7F:01; repeatable
  --command-at SECONDS:N1/N2/N3:CODE[:HEXDATA]
                           the same, once SECONDS of the run have passed
                           (sent between polls); repeatable
                           Each command gets a packet number of its own
                           (1, 2, 3 ...), group 0. It counts as acknowledged
                           when the server's command acknowledgement (its N1
                           and packet number) comes back, or as answered by
                           an event when the server answers it with event
                           07 or 08 carrying its console and packet number.

Acknowledgements
  Every frame that waits for an acknowledgement (all but empty answers and
  command acknowledgements) is acknowledged at once by its N1 and packet
  number: FE 05 01 N1 00 PACKET CRC.
  --no-ack CODE            leave frames with this code (hex) unacknowledged,
                           to make the server retransmit; repeatable
  --no-ack-count N         leave only the first N arrivals of such frames
                           unacknowledged (a retransmission is an arrival
                           too), then acknowledge them again; without it,
                           never
  --no-ack-every N         leave every N-th new frame that waits for an
                           acknowledgement (whatever its code) unacknowledged
                           at its first arrival; its retransmission is
                           acknowledged

SurGard receiver
  --surgard-tcp PORT       listen for the server on this TCP port (0: any
                           free one). One connection is served at a time;
                           when it ends, the next one is accepted.
  --listen ADDR            local address to listen on, numeric (127.0.0.1)
  --surgard-serial PATH    read from a serial device or the published end of
                           a virtual pair instead; raw, 8N1
  --baud N                 its speed (9600)
  Once ready, the receiver writes "listening on ADDR:PORT" (the port chosen
  when 0 was given) or "reading PATH at N baud" to standard error.
  --nak N                  answer 0x15 (refused: send it again) to the N-th
                           text read, counting from 1; a copy sent again
                           counts as a new text; repeatable
  --silent N               give the N-th text no receipt at all; repeatable
  --garbage N              answer the N-th text with 0x55, neither receipt;
                           repeatable
  --duration SECONDS       as above
  --count N                stop after N texts acknowledged
  Texts end with 0x14. Every valid one is answered 0x06 (acknowledged)
  unless told otherwise above; a text of the wrong length or shape is
  answered 0x15 and counted as bad. 64 bytes without a 0x14 count as one
  bad text, and so does the start of a text that a closed connection cut.

Output
  --quiet                  no per-frame lines
  --json                   summary as one JSON object, the last line of
                           standard output
  --help                   this text

Each frame, both ways, gives one line on standard output: local time, "->"
sent or "<-" received, the bytes in hex and what they are: kind (empty
answer, command acknowledgement, server event, device event, Internet
notice), console number N1/N2/N3 (N1 alone for frames that carry only it),
packet number, code with its name (16 Авария, 17 Восстановление, 10
Подмена, 2E Начало обслуживания, 2F Конец обслуживания, 07 Включен после
неуплаты, 08 Выключен за неуплату, 33 Интернет with its state: 1 back, 2
lost) and the data bytes. A retransmission (the same frame again before it
was acknowledged) is marked as such.

Summary: polls sent and not answered, frames received by kind, events by
code (a retransmission is not counted again), acknowledgements sent, frames
left unacknowledged, retransmissions seen, frames repeated after their
acknowledgement, bad frames (bad check byte, garbage, cut short), commands
sent, acknowledged, answered by an event and unanswered.

Receiver lines: local time, "<-" and the text (the terminator and any other
control byte as [14] ...) with what it says: receiver, line, account, event
code with a short name for the common ones (130 Burglary, 602 Periodic test
...), new event or restoral, group and zone; then "->" and the receipt.
Connections opened and closed have lines of their own.

Receiver summary: texts received, acknowledged, refused, left unanswered,
answered with garbage; distinct valid texts, duplicates (a text received
again after it had been acknowledged: the server sent it once too often, or
the same event came twice), bad texts, connections accepted, and with
--json the acknowledged texts in order, terminator left out.

Exit status: 0 on a normal end (count or duration reached, or a signal), 1
when the port cannot be opened or fails during the run (in the receiver:
the port to listen on cannot be had, or the serial port fails; a TCP
connection that ends is not a failure), 2 for bad options.

Examples
  lorvex-armsim --port build/run/ports/COM2
  lorvex-armsim --port build/run/ports/COM2 --poll 1-5 --duration 60 --json
  lorvex-armsim --port /dev/ttyUSB0 --command 1/2/3:69 --command-at 10:1/2/3:68
  lorvex-armsim --port build/run/ports/COM2 --no-ack 16 --no-ack-count 1
  lorvex-armsim --surgard-tcp 1026
  lorvex-armsim --surgard-tcp 1026 --nak 2 --silent 5 --count 20 --json
  lorvex-armsim --surgard-serial build/run/ports/COM20 --baud 9600
)";
}

}  // namespace lorvex::armsim
