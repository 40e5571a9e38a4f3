// The workstation's end of the serial link: the port itself (termios, raw,
// 19200 8N1; the receiver mode opens it at its own speed) and the
// reassembly of frames from whatever pieces the reads return.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace lorvex::armsim {

// One thing taken off the link: a frame with a valid check byte, or a run
// of bytes that is not one.
enum class TItemKind {
  Frame,
  BadCrc,      // starts with 0xFE and a plausible length, check byte wrong
  Garbage,     // bytes that cannot start a frame
  Incomplete,  // the start of a frame whose rest never came
};

struct TLinkItem {
  TItemKind kind = TItemKind::Frame;
  std::vector<uint8_t> bytes;
};

// Cuts a byte stream into frames. A frame starts at 0xFE with a length byte
// L from 4 to 126 and is taken only when its check byte is valid; anything
// else costs one byte and the search goes on at the next 0xFE, so that a
// spoilt or cut frame never hides the good one behind it. Consecutive bad
// bytes make one bad item, given out when the next good frame is found or
// on GiveUp.
class TFrameReader {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // Nothing more is coming for now (the line went quiet): a frame being
  // assembled will not be completed, its bytes count as bad and what
  // follows them is read again; a pending bad run is given out.
  void GiveUp();
  bool Pop(TLinkItem& out);
  // Bytes held back waiting for the rest of a frame.
  bool Holding() const { return !buffer_.empty() || !bad_.empty(); }

 private:
  void Parse(bool giveUp);
  void AddBad(TItemKind kind, uint8_t byte);
  void EndBad();

  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> bad_;
  TItemKind badKind_ = TItemKind::Garbage;
  std::deque<TLinkItem> items_;
};

enum class TReadResult { Data, TimedOut, Woken, Failed };

inline constexpr int kWorkstationBaud = 19200;

// Speeds Open accepts: the usual ones from 1200 to 230400.
bool SupportedBaud(int baud);

class TSerialLink {
 public:
  TSerialLink() = default;
  TSerialLink(const TSerialLink&) = delete;
  TSerialLink& operator=(const TSerialLink&) = delete;
  ~TSerialLink();

  // Opens a serial device (or a pseudo-terminal, or a symlink to either):
  // raw, at `baud` (one SupportedBaud accepts), 8 data bits, no parity, 1
  // stop bit, no flow control. Returns an error text, empty on success.
  std::string Open(const std::string& path, int baud = kWorkstationBaud);

  // Writes the whole frame. Returns an error text, empty on success.
  std::string Write(std::span<const uint8_t> bytes);

  // Waits up to timeoutMs for bytes and appends what one read gives to out.
  // Ends early with Woken when wakeFd (if not -1) becomes readable. On
  // Failed, error says why (the other end gone, a device error).
  TReadResult Read(std::vector<uint8_t>& out, int timeoutMs, int wakeFd, std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace lorvex::armsim
