/*
 * Turns control requests, answer lines and event queries into the text that crosses the socket and
 * back, and reads device numbers and times. EncodeRequest and EncodeEventsQuery write what
 * ParseRequest and ParseEventsQuery read; the three line builders pair with ParseAnswerLine in the
 * same way. No state is kept between calls. The parsers stop at the first thing they do not accept
 * and say so with an empty result or a Bad line. The encoders do not check their input, so
 * arguments have to pass ArgValid before they are encoded.
 */
#include "shell/core/ControlProtocol.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace lorvex::control {

namespace {

// Words travel unencoded, so the alphabet leaves out the space and the line end that give a
// request its structure. 32 characters pass, 33 do not.
bool WordValid(std::string_view w) {
  if (w.empty() || w.size() > kMaxWordSize) return false;
  for (char c : w)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view hex) {
  // The limit counts decoded bytes, so 32 hex digits pass and 34 do not. Empty is refused too,
  // since EncodeRequest leaves an empty credential out altogether.
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxCredentialSize) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// Keeps one answer on one line: a line end inside the text would make the reader take the rest as
// a further answer line. "a\r\nb" becomes "a", two spaces, "b".
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

TParsedRequest Fail(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

bool ArgValid(std::string_view arg) {
  if (arg.empty() || arg.size() > kMaxRequestSize / 2) return false;
  // The cast lets UTF-8 text through: with a signed char its bytes from 0x80 up would compare as
  // less than 0x20.
  for (char c : arg)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<std::array<uint8_t, 3>> ParseConsole(std::string_view text) {
  std::array<uint8_t, 3> out{};
  std::size_t part = 0;
  std::size_t pos = 0;
  while (part < 3) {
    std::size_t end = pos;
    unsigned value = 0;
    // At most three digits are taken, so value stays within 999 and cannot overflow. In "1000/1/1"
    // the scan stops before the fourth digit, which is not the '/' expected there.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - pos < 3) {
      value = value * 10 + static_cast<unsigned>(text[end] - '0');
      ++end;
    }
    if (end == pos || value > 255) return std::nullopt;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 3) {
      if (end >= text.size() || text[end] != '/') return std::nullopt;
      pos = end + 1;
    } else if (end != text.size()) {
      return std::nullopt;
    }
  }
  return out;
}

std::string EncodeRequest(const TControlRequest& r) {
  std::string out(kProtocolLine);
  out += "\nverb " + r.verb + "\n";
  if (r.device) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u/%u/%u", (*r.device)[0], (*r.device)[1], (*r.device)[2]);
    out += "device " + std::string(buf) + "\n";
  }
  // Empty fields are left out because ParseRequest refuses a key without a value; a field that is
  // not sent stays empty there.
  if (!r.operation.empty()) out += "operation " + r.operation + "\n";
  if (!r.user.empty()) out += "user " + Hex(r.user) + "\n";
  if (!r.password.empty()) out += "password " + Hex(r.password) + "\n";
  if (!r.newUser.empty()) out += "new-user " + Hex(r.newUser) + "\n";
  if (!r.newPassword.empty()) out += "new-password " + Hex(r.newPassword) + "\n";
  if (r.json) out += "json 1\n";
  for (const std::string& a : r.args) out += "arg " + a + "\n";
  out += "\n";
  return out;
}

TParsedRequest ParseRequest(std::string_view text) {
  if (text.size() > kMaxRequestSize) return Fail("request too long");
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  bool closed = false;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return Fail("request line without its end");
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // The first empty line closes the request; whatever follows it is refused after the loop, so
    // one text never holds two requests.
    if (line.empty()) {
      closed = true;
      break;
    }
    lines.push_back(line);
  }
  if (!closed) return Fail("request not closed by an empty line");
  if (pos != text.size()) return Fail("bytes after the end of the request");
  if (lines.empty() || lines[0] != kProtocolLine) return Fail("unknown protocol");

  TControlRequest r;
  bool seenVerb = false, seenDevice = false, seenOperation = false, seenUser = false,
       seenPassword = false, seenJson = false, seenNewUser = false, seenNewPassword = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Fail("control character in request");
    // Only the first space separates, so a value may hold more of them: "arg name=front door"
    // gives "arg" and "name=front door". An empty key or value is refused.
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp + 1 >= line.size())
      return Fail("request line is not \"key value\"");
    std::string_view key = line.substr(0, sp);
    std::string_view value = line.substr(sp + 1);
    // Flags, not the fields, record what was seen: after "json 0" the field still has its default,
    // yet a second json line must fail.
    auto once = [&](bool& seen) {
      if (seen) return false;
      seen = true;
      return true;
    };
    if (key == "verb") {
      if (!once(seenVerb)) return Fail("verb given twice");
      if (!WordValid(value)) return Fail("bad verb");
      r.verb = value;
    } else if (key == "device") {
      if (!once(seenDevice)) return Fail("device given twice");
      r.device = ParseConsole(value);
      if (!r.device) return Fail("bad device number");
    } else if (key == "operation") {
      if (!once(seenOperation)) return Fail("operation given twice");
      if (!WordValid(value)) return Fail("bad operation");
      r.operation = value;
    } else if (key == "user" || key == "password") {
      const bool user = key == "user";
      if (!once(user ? seenUser : seenPassword)) return Fail("credential given twice");
      auto decoded = Unhex(value);
      if (!decoded) return Fail("bad credential");
      (user ? r.user : r.password) = std::move(*decoded);
    } else if (key == "new-user" || key == "new-password") {
      const bool user = key == "new-user";
      if (!once(user ? seenNewUser : seenNewPassword)) return Fail("credential given twice");
      auto decoded = Unhex(value);
      if (!decoded) return Fail("bad credential");
      (user ? r.newUser : r.newPassword) = std::move(*decoded);
    } else if (key == "arg") {
      if (r.args.size() >= kMaxArgs) return Fail("too many arguments");
      r.args.emplace_back(value);
    } else if (key == "json") {
      if (!once(seenJson)) return Fail("json given twice");
      if (value != "0" && value != "1") return Fail("bad json switch");
      r.json = value == "1";
    } else {
      return Fail("unknown key in request");
    }
  }
  if (!seenVerb) return Fail("no verb");
  return {std::move(r), {}};
}

std::string MessageLine(std::string_view text) { return "> " + OneLine(text); }
std::string DataLine(std::string_view text) { return "= " + OneLine(text); }

// Refused with "busy" gives "status 1 busy"; without text there is no trailing space, "status 1",
// and ParseAnswerLine takes both.
std::string StatusLine(TExit status, std::string_view text) {
  std::string out = "status " + std::to_string(static_cast<int>(status));
  if (!text.empty()) out += " " + OneLine(text);
  return out;
}

TAnswerLine ParseAnswerLine(std::string_view line) {
  TAnswerLine a;
  // Two characters are enough, so "> " is a message with empty text and blank lines survive the
  // trip.
  if (line.size() >= 2 && line[1] == ' ' && (line[0] == '>' || line[0] == '=')) {
    a.kind = line[0] == '>' ? TAnswerLine::Kind::Message : TAnswerLine::Kind::Data;
    a.text = line.substr(2);
    return a;
  }
  constexpr std::string_view kStatus = "status ";
  if (line.substr(0, kStatus.size()) == kStatus && line.size() > kStatus.size()) {
    const char d = line[kStatus.size()];
    if (d < '0' || d > '2') return a;
    const std::size_t rest = kStatus.size() + 1;
    // The status is a single digit followed by a space or nothing: "status 12" comes back as Bad
    // with the default status 2.
    if (line.size() > rest && line[rest] != ' ') return a;
    a.kind = TAnswerLine::Kind::Status;
    a.status = d - '0';
    if (line.size() > rest + 1) a.text = line.substr(rest + 1);
    return a;
  }
  return a;
}

namespace {

// Exactly `width` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t pos, std::size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Decimal digits only, at most `maxDigits` of them.
std::optional<int64_t> Decimal(std::string_view text, std::size_t maxDigits) {
  // The digit limit keeps v from overflowing: callers allow at most 15 digits, and int64_t holds
  // any number of 18.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::vector<std::string> EncodeEventsQuery(const TEventsQuery& q) {
  std::vector<std::string> args;
  if (q.device) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "device=%u/%u/%u", (*q.device)[0], (*q.device)[1], (*q.device)[2]);
    args.emplace_back(buf);
  }
  // A zero is left out and comes back as zero, the parser's default. A negative value is left out
  // as well, since Decimal takes no sign.
  if (q.sinceMs > 0) args.push_back("since=" + std::to_string(q.sinceMs));
  if (q.undelivered) args.emplace_back("undelivered");
  return args;
}

std::optional<TEventsQuery> ParseEventsQuery(const std::vector<std::string>& args, std::string& error) {
  TEventsQuery q;
  bool seenDevice = false, seenSince = false;
  for (const std::string& a : args) {
    std::string_view v = a;
    if (v == "undelivered") {
      // The comma operator sets `error` first and then yields nullopt for the return. On success
      // `error` keeps whatever it held before.
      if (q.undelivered) return error = "undelivered given twice", std::nullopt;
      q.undelivered = true;
    } else if (v.starts_with("device=")) {
      if (seenDevice) return error = "device given twice", std::nullopt;
      seenDevice = true;
      q.device = ParseConsole(v.substr(7));
      if (!q.device) return error = "bad device number", std::nullopt;
    } else if (v.starts_with("since=")) {
      if (seenSince) return error = "since given twice", std::nullopt;
      seenSince = true;
      const auto ms = Decimal(v.substr(6), 15);
      if (!ms) return error = "bad since time", std::nullopt;
      q.sinceMs = *ms;
    } else {
      return error = "unknown argument of events", std::nullopt;
    }
  }
  return q;
}

std::optional<int64_t> ParseSinceTime(std::string_view text, int64_t nowMs, std::string& error) {
  error.clear();
  // A count back: digits and one unit letter.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' && text.find('-') == std::string_view::npos) {
    // A date also starts with a digit; its '-' is what sends it past this branch to the local time
    // form.
    const char unit = text.back();
    int64_t scale = 0;
    switch (unit) {
      case 's': scale = 1000; break;
      case 'm': scale = 60'000; break;
      case 'h': scale = 3'600'000; break;
      case 'd': scale = 86'400'000; break;
      default: break;
    }
    const auto n = Decimal(text.substr(0, text.size() - 1), 10);
    // Ten digits times 86'400'000 stays below 8.64e17, so the product fits int64_t before it is
    // compared. A bare "30" has '0' as its unit, leaves scale at 0 and is refused.
    if (scale == 0 || !n || *n * scale > 36500 * int64_t{86'400'000}) {
      error = "bad time " + std::string(text) +
              ": a count back needs digits and one of s, m, h, d (e.g. 30m, 2h, 7d; at most 36500d)";
      return std::nullopt;
    }
    // "30m" goes back 30 * 60'000 = 1'800'000 ms; a count reaching before 1970 gives 0.
    return std::max<int64_t>(0, nowMs - *n * scale);
  }
  // "YYYY-MM-DD HH:MM[:SS]" in local time.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length comes first so that the fixed positions below exist: 16 characters for "2024-05-01
  // 12:30", 19 with ":45" added.
  const bool form = (text.size() == 16 || text.size() == 19) && Digits(text, 0, 4, year) &&
                    text[4] == '-' && Digits(text, 5, 2, month) && text[7] == '-' &&
                    Digits(text, 8, 2, day) && text[10] == ' ' && Digits(text, 11, 2, hour) &&
                    text[13] == ':' && Digits(text, 14, 2, minute) &&
                    (text.size() == 16 || (text[16] == ':' && Digits(text, 17, 2, second)));
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  // mktime would carry a month 13 or a minute 75 over into the next unit, so values out of range
  // are refused before it is called.
  const bool ranges = form && year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                      hour <= 23 && minute <= 59 && second <= 59;
  std::time_t t = ranges ? std::mktime(&tm) : std::time_t(-1);
  // mktime moves a day that does not exist (31 April) into the next month.
  if (!ranges || t == std::time_t(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) {
    error = "bad time " + std::string(text) +
            ": use local time YYYY-MM-DD HH:MM[:SS] or a count back such as 30m, 2h, 7d";
    return std::nullopt;
  }
  return static_cast<int64_t>(t) * 1000;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace lorvex::control
