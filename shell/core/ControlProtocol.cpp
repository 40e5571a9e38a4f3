#include "shell/core/ControlProtocol.h"

#include <cstdio>
#include <vector>

namespace lorvex::control {

namespace {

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
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > kMaxCredentialSize) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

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
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0 || sp + 1 >= line.size())
      return Fail("request line is not \"key value\"");
    std::string_view key = line.substr(0, sp);
    std::string_view value = line.substr(sp + 1);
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

std::string StatusLine(TExit status, std::string_view text) {
  std::string out = "status " + std::to_string(static_cast<int>(status));
  if (!text.empty()) out += " " + OneLine(text);
  return out;
}

TAnswerLine ParseAnswerLine(std::string_view line) {
  TAnswerLine a;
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
    if (line.size() > rest && line[rest] != ' ') return a;
    a.kind = TAnswerLine::Kind::Status;
    a.status = d - '0';
    if (line.size() > rest + 1) a.text = line.substr(rest + 1);
    return a;
  }
  return a;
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
