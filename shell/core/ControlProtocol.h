// What lorvex-ctl and the server say to each other over the control socket.
//
// Request: text lines ending in '\n', closed by an empty line, at most
// kMaxRequestSize bytes in all:
//   lorvex-control 1
//   verb <word>
//   device <N1/N2/N3>        optional
//   operation <word>         optional
//   user <hex bytes>         optional, 1..16 bytes
//   password <hex bytes>     optional, 1..16 bytes
//   new-user <hex bytes>     optional, 1..16 bytes: a new pair for the device
//   new-password <hex bytes> optional, 1..16 bytes
//   json <0|1>               optional
//   arg <text>               the operation's arguments, in order, at most
//                            kMaxArgs (any text without control characters)
// Each key but "arg" at most once; anything else is refused. Credentials travel as hex
// so that any byte of them survives and none is taken for a line end.
//
// Answer: lines ending in '\n':
//   "> text"             a message-pane line
//   "= text"             a data line (standard output)
//   "status N text"      the last line; N is the exit status (0, 1, 2)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::control {

inline constexpr std::size_t kMaxRequestSize = 16384;
inline constexpr std::size_t kMaxWordSize = 32;
inline constexpr std::size_t kMaxCredentialSize = 16;
// Enough for every named setting of a device as one argument each.
inline constexpr std::size_t kMaxArgs = 80;
inline constexpr std::string_view kProtocolLine = "lorvex-control 1";
inline constexpr char kSocketName[] = "control.sock";

enum class TExit : int { Ok = 0, Refused = 1, Usage = 2 };

struct TControlRequest {
  std::string verb;
  std::optional<std::array<uint8_t, 3>> device;
  std::string operation;
  std::string user;
  std::string password;
  std::string newUser;
  std::string newPassword;
  bool json = false;
  std::vector<std::string> args;
};

struct TParsedRequest {
  std::optional<TControlRequest> request;
  std::string error;  // when request is empty
};

// The whole request, empty line included. Words must be [a-z0-9-]+.
std::string EncodeRequest(const TControlRequest& request);
TParsedRequest ParseRequest(std::string_view text);

// An argument the request can carry: not empty, no control characters.
bool ArgValid(std::string_view arg);

// "N1/N2/N3" with each part 0..255, decimal digits only.
std::optional<std::array<uint8_t, 3>> ParseConsole(std::string_view text);

struct TAnswerLine {
  enum class Kind : uint8_t { Message, Data, Status, Bad };
  Kind kind = Kind::Bad;
  std::string text;
  int status = 2;
};

// One answer line without its '\n'; a text with a line end in it has the
// line end replaced by a space.
std::string MessageLine(std::string_view text);
std::string DataLine(std::string_view text);
std::string StatusLine(TExit status, std::string_view text);
TAnswerLine ParseAnswerLine(std::string_view line);

// What the events verb asks for. It travels as the request's arguments,
// each at most once: "device=N1/N2/N3", "since=MS" (ms since 1970 UTC,
// decimal), "undelivered".
struct TEventsQuery {
  std::optional<std::array<uint8_t, 3>> device;
  int64_t sinceMs = 0;
  bool undelivered = false;
};
std::vector<std::string> EncodeEventsQuery(const TEventsQuery& query);
// Empty with `error` set for anything else.
std::optional<TEventsQuery> ParseEventsQuery(const std::vector<std::string>& args, std::string& error);

// The TIME of "events --since", as ms since 1970 UTC: either local time
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", or a count back from `nowMs`
// in seconds, minutes, hours or days ("90s", "30m", "2h", "7d", at most
// 36500 days). Empty with `error` set for anything else.
std::optional<int64_t> ParseSinceTime(std::string_view text, int64_t nowMs, std::string& error);

// A JSON string literal of UTF-8 text.
std::string JsonString(std::string_view text);

}  // namespace lorvex::control
