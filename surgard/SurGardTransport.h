// The link to the SurGard receiver as the output channel sees it: a TCP
// connection or a serial port. The channel makes one transport per
// connection attempt through a factory (the server's makes the real ones of
// the platform layer, tests may make anything), uses it from its own thread
// and drops it when the link is closed.
//
// Header only, so that the platform layer can implement it without linking
// the SurGard library.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvex {

enum class TSurGardMode : uint8_t { kSerial = 0, kTcp = 1 };

struct TSurGardSerialSettings {
  std::string portName = "COM1";
  int baudRate = 9600;
  int dataBits = 8;
  int parity = 0;       // 0..4: none, odd, even, mark, space
  int stopBits = 0;     // 0, 1, 2: 1, 1.5, 2 stop bits
  int flowControl = 0;  // 0 none, 1 software (XON/XOFF), 2 hardware (RTS/CTS)
};

// Port names are compared as the operator sees them: "com3" is "COM3".
inline bool SamePortName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

inline bool SameSerialSettings(const TSurGardSerialSettings& a, const TSurGardSerialSettings& b) {
  return SamePortName(a.portName, b.portName) && a.baudRate == b.baudRate &&
         a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits &&
         a.flowControl == b.flowControl;
}

struct TSurGardTcpSettings {
  std::string host = "127.0.0.1";
  uint16_t port = 1026;
};

// What the last failed call ran into: the system's error code and its text.
struct TSurGardTransportError {
  int code = 0;
  std::string description;
};

// True when a blocking call should give up at once: the channel is being
// switched off, reconfigured or freed. Transports look at it at least every
// 50 ms while they wait.
using TSurGardAbortCheck = std::function<bool()>;

// Threads: Connected may be called from any thread, also while the owning
// thread is inside Write or ReadByte; everything else from one thread.
class ISurGardTransport {
 public:
  virtual ~ISurGardTransport() = default;
  // Connects or opens the port within `timeout`.
  virtual bool Open(std::chrono::milliseconds timeout) = 0;
  virtual bool Connected() const = 0;
  // Writes all bytes; false when not all of them went out.
  virtual bool Write(std::string_view bytes) = 0;
  // One byte within `timeout`; nothing on time-out, failure or abort, with
  // LastError telling which.
  virtual std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) = 0;
  virtual void Close() = 0;
  virtual TSurGardTransportError LastError() const = 0;
};

// Everything a factory needs for one connection attempt.
struct TSurGardTransportConfig {
  TSurGardMode mode = TSurGardMode::kTcp;
  TSurGardSerialSettings serial;
  TSurGardTcpSettings tcp;
  std::chrono::milliseconds timeout{3000};  // connect, write and receipt time-out
  TSurGardAbortCheck abort;
};

// May return nullptr when it cannot make a transport for the mode; the
// attempt then fails like a refused connection.
using TSurGardTransportFactory =
    std::function<std::unique_ptr<ISurGardTransport>(const TSurGardTransportConfig&)>;

}  // namespace lorvex
