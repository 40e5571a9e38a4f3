/*
 * Translates between the bytes of a link frame and a TFrameView, and words such a view for the
 * trace. A frame is a type byte, a length, the count n, n console numbers, a group, then
 * optionally a packet number, a code and data, and last a check byte. The Build functions lay this
 * out and Finish completes it; ReadFrame takes it apart by length and n. ReadFrame tests neither
 * the type nor the check byte, so the caller must have done that for received bytes.
 */
#include "tools/armsim/Decode.h"

#include <cstdio>

#include "engine/Crc8.h"

namespace lorvex::armsim {
namespace {

struct TCodeName {
  uint8_t code;
  const char* name;
};

// Codes of the server's own frames.
constexpr TCodeName kServerCodes[] = {
    {0x07, "Включен после неуплаты"},
    {0x08, "Выключен за неуплату"},
    {0x10, "Подмена"},
    {0x16, "Авария"},
    {0x17, "Восстановление"},
    {0x2E, "Начало обслуживания"},
    {0x2F, "Конец обслуживания"},
};

// Helps ReadFrame tell a server event from a device event, so a new entry in the table changes how
// frames are classified as well as how they are named.
bool IsServerEventCode(uint8_t code) {
  for (const TCodeName& c : kServerCodes)
    if (c.code == code) return true;
  return false;
}

std::string Hex2(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// The length is the offset of the last payload byte, two less than the whole frame: a poll has 6
// bytes and length 4. It is a single byte, so the frame must not pass 257 bytes.
std::vector<uint8_t> Finish(std::vector<uint8_t> f) {
  f[1] = static_cast<uint8_t>(f.size() - 1);  // the check byte is pushed next
  f.push_back(0);
  SetFrameCrc(f);
  return f;
}

}  // namespace

TFrameView ReadFrame(std::span<const uint8_t> frame, bool fromServer) {
  TFrameView v;
  // The size is tested first because frame[1] is read next. A frame shorter than its length byte
  // claims gives back the untouched default view.
  if (frame.size() < 4 || frame.size() < frame[1] + 2u) return v;
  v.length = frame[1];
  v.n = frame[2];
  const std::size_t last = v.length;  // offset of the last payload byte
  const std::size_t n = v.n;
  const bool numbered = n == 1 || n == 3;
  // Each field is taken only if its offset lies within the length, so the check byte is never read
  // as one. With n = 3 the console is at 3 to 5, the group at 6, the packet at 7, the code at 8
  // and data from 9; with n = 1 all after the console sits two lower.
  if (numbered && 2 + n <= last) {
    for (std::size_t i = 0; i < n; ++i) v.console[i] = frame[3 + i];
  }
  if (numbered && 3 + n <= last) v.group = frame[3 + n];
  if (numbered && 4 + n <= last) {
    v.hasPacket = true;
    v.packet = frame[4 + n];
  }
  if (numbered && 5 + n <= last) {
    v.hasCode = true;
    v.code = frame[5 + n];
    // When the code is the last payload byte, both ends are equal and data stays empty.
    v.data.assign(frame.begin() + static_cast<std::ptrdiff_t>(6 + n),
                  frame.begin() + static_cast<std::ptrdiff_t>(last + 1));
  }

  // The direction has to be known because lengths repeat: with n = 1, length 4 is a poll one way
  // and an empty answer the other.
  if (!fromServer) {
    if (n == 1 && v.length == 4)
      v.kind = TFrameKind::Poll;
    else if (n == 1 && v.length == 5)
      v.kind = TFrameKind::Ack;
    else if (v.length >= 6)
      v.kind = TFrameKind::Command;
    return v;
  }
  if (n == 1 && v.length == 4) {
    v.kind = TFrameKind::EmptyAnswer;
  } else if (n == 1 && v.length == 5) {
    v.kind = TFrameKind::CommandAck;
  } else if (n == 1 && v.hasCode && v.code == kCodeInternet) {
    v.kind = TFrameKind::InternetNotice;
  } else if (n == 3 && v.hasCode) {
    // With n = 3, length 8 ends exactly at the code. A server code followed by data is therefore
    // taken as a device event.
    v.kind = v.length == 8 && IsServerEventCode(v.code) ? TFrameKind::ServerEvent
                                                        : TFrameKind::DeviceEvent;
  }
  return v;
}

bool AwaitsAck(const TFrameView& view) {
  switch (view.kind) {
    case TFrameKind::ServerEvent:
    case TFrameKind::DeviceEvent:
    case TFrameKind::InternetNotice:
      return true;
    // An unknown frame is acknowledged too if it has a packet number, since the acknowledgement
    // needs one to refer to.
    case TFrameKind::Other:
      return view.hasPacket;
    default:
      return false;
  }
}

// Returns null for a code without a name, so callers must test before appending it.
const char* CodeName(uint8_t code) {
  if (code == kCodeInternet) return "Интернет";
  for (const TCodeName& c : kServerCodes)
    if (c.code == code) return c.name;
  return nullptr;
}

const char* KindName(TFrameKind kind) {
  switch (kind) {
    case TFrameKind::EmptyAnswer:
      return "empty answer";
    case TFrameKind::CommandAck:
      return "command acknowledgement";
    case TFrameKind::ServerEvent:
      return "server event";
    case TFrameKind::DeviceEvent:
      return "device event";
    case TFrameKind::InternetNotice:
      return "Internet notice";
    case TFrameKind::Other:
      return "unknown frame";
    case TFrameKind::Poll:
      return "poll";
    case TFrameKind::Ack:
      return "acknowledgement";
    case TFrameKind::Command:
      return "command";
  }
  return "?";
}

// Keys of the JSON summary, kept apart from KindName so that the wording for people can change
// without breaking programs that read the JSON.
const char* KindKey(TFrameKind kind) {
  switch (kind) {
    case TFrameKind::EmptyAnswer:
      return "empty";
    case TFrameKind::CommandAck:
      return "command_ack";
    case TFrameKind::ServerEvent:
      return "server_event";
    case TFrameKind::DeviceEvent:
      return "device_event";
    case TFrameKind::InternetNotice:
      return "internet_notice";
    case TFrameKind::Other:
      return "other";
    case TFrameKind::Poll:
      return "poll";
    case TFrameKind::Ack:
      return "ack";
    case TFrameKind::Command:
      return "command";
  }
  return "?";
}

std::string ConsoleText(const TConsole& c) {
  return std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
}

std::string ConsoleText(const TFrameView& view) {
  if (view.n == 3) return ConsoleText(view.console);
  return std::to_string(view.console[0]);
}

std::string Describe(const TFrameView& v) {
  std::string s = KindName(v.kind);
  // For other values of n ReadFrame fills in no console, packet or code, so there is nothing more
  // to show.
  if (v.n != 1 && v.n != 3) return s + " (n = " + std::to_string(v.n) + ")";
  s += " " + ConsoleText(v);
  if (v.kind == TFrameKind::EmptyAnswer || v.kind == TFrameKind::Poll) return s;
  if (v.kind == TFrameKind::DeviceEvent && v.group != 0) s += " group " + std::to_string(v.group);
  if (v.hasPacket) s += " packet " + std::to_string(v.packet);
  if (v.kind == TFrameKind::CommandAck || v.kind == TFrameKind::Ack || !v.hasCode) return s;
  s += " code " + Hex2(v.code);
  // Names belong to the server's own codes; a device event may use the same number, so it gets the
  // bare hex.
  const bool ownCode = v.kind == TFrameKind::ServerEvent || v.kind == TFrameKind::InternetNotice;
  if (const char* name = CodeName(v.code); ownCode && name) s += std::string(" ") + name;
  if (v.kind == TFrameKind::InternetNotice && !v.data.empty()) {
    const uint8_t state = v.data[0];
    s += " state " + std::to_string(state);
    if (state == 1)
      s += " (back)";
    else if (state == 2)
      s += " (lost)";
    return s;
  }
  if (!v.data.empty()) s += " data " + HexBytes(v.data);
  return s;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += Hex2(b);
  }
  return s;
}

std::vector<uint8_t> BuildPoll(uint8_t n1) { return Finish({kFrameType, 0, 0x01, n1, 0x00}); }

// Gives length 5, one more than a poll for the packet number, and ReadFrame tells the two apart by
// just that.
std::vector<uint8_t> BuildAck(uint8_t n1, uint8_t packet) {
  return Finish({kFrameType, 0, 0x01, n1, 0x00, packet});
}

// Nine bytes precede the data, so at most 247 bytes of it fit: 9 + 247 - 1 is 255, the largest
// length one byte holds.
std::vector<uint8_t> BuildCommand(const TConsole& console, uint8_t group, uint8_t packet,
                                  uint8_t code, std::span<const uint8_t> data) {
  std::vector<uint8_t> f{kFrameType, 0,     0x03,   console[0], console[1],
                         console[2], group, packet, code};
  f.insert(f.end(), data.begin(), data.end());
  return Finish(std::move(f));
}

}  // namespace lorvex::armsim
