// Workstation frames as the workstation sees them: the ones it builds (poll,
// acknowledgement, command) and the reading of every frame on the link.
//
// Layout: 0xFE, L, n, console number (n bytes: N1 or N1 N2 N3), group,
// packet number, code, data..., CRC-8 over bytes 0..L.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lorvex::armsim {

inline constexpr uint8_t kFrameType = 0xFE;
inline constexpr std::size_t kMaxFrameSize = 128;  // L + 2, as the server's buffers hold
inline constexpr uint8_t kMinLength = 4;           // the poll and the empty answer
inline constexpr uint8_t kMaxLength = kMaxFrameSize - 2;
// A command: 0xFE, L, 3, N1, N2, N3, group, packet, code, data..., CRC.
inline constexpr std::size_t kMaxCommandData = kMaxLength - 8;

inline constexpr uint8_t kCodeInternet = 0x33;

using TConsole = std::array<uint8_t, 3>;

enum class TFrameKind {
  // from the server
  EmptyAnswer,
  CommandAck,
  ServerEvent,
  DeviceEvent,
  InternetNotice,
  Other,  // a valid frame of no known shape
  // from the workstation
  Poll,
  Ack,
  Command,
};

inline constexpr std::size_t kServerKinds = 6;  // EmptyAnswer .. Other

struct TFrameView {
  TFrameKind kind = TFrameKind::Other;
  uint8_t length = 0;  // L
  uint8_t n = 0;       // console number bytes that follow byte 2
  TConsole console{};  // N2, N3 are 0 when n is 1
  bool hasPacket = false;
  uint8_t group = 0;
  uint8_t packet = 0;
  bool hasCode = false;
  uint8_t code = 0;
  std::vector<uint8_t> data;  // bytes after the code, up to the CRC
};

// Reads a frame whose check byte has already been found valid. fromServer
// chooses between the two directions' meanings of the short frames.
TFrameView ReadFrame(std::span<const uint8_t> frame, bool fromServer);

// True for every frame from the server that it keeps until the workstation
// acknowledges it by its packet number.
bool AwaitsAck(const TFrameView& view);

// Russian name of a server event code or the Internet notice, or nullptr.
const char* CodeName(uint8_t code);

const char* KindName(TFrameKind kind);  // "empty answer", "server event" ...
const char* KindKey(TFrameKind kind);   // "empty", "server_event" ... for JSON

// "1/2/3" for n = 3, "1" for n = 1.
std::string ConsoleText(const TFrameView& view);
std::string ConsoleText(const TConsole& console);

// The readable part of a trace line: kind, console number, packet, code with
// its name, data.
std::string Describe(const TFrameView& view);

// Upper-case hex pairs separated by blanks.
std::string HexBytes(std::span<const uint8_t> bytes);

// Frames the workstation writes, check byte included.
std::vector<uint8_t> BuildPoll(uint8_t n1);
std::vector<uint8_t> BuildAck(uint8_t n1, uint8_t packet);
std::vector<uint8_t> BuildCommand(const TConsole& console, uint8_t group, uint8_t packet,
                                  uint8_t code, std::span<const uint8_t> data);

}  // namespace lorvex::armsim
