// The one place where serial lines are set up: raw (no echo, no line
// editing, no character translation), the speed, character size, parity,
// stop bits and flow control, and the exclusive open of a real device. The
// workstation port, the SurGard serial transport and the workstation
// simulator all go through it; the virtual pairs (pseudo-terminals) get the
// same line settings.
#pragma once

#include <termios.h>

#include <string>

namespace lorvex {

struct TSerialLineSettings {
  int baud = 19200;
  int dataBits = 8;     // 5..8
  int parity = 0;       // 0..4: none, odd, even, mark, space
  int stopBits = 0;     // 0, 1, 2: 1, 1.5, 2 stop bits
  int flowControl = 0;  // 0 none, 1 software (XON/XOFF), 2 hardware (RTS/CTS)
  // A read returns as soon as this many bytes are there (0: at once).
  unsigned char minRead = 1;
};

// The workstation link: 19200 baud, 8N1, no flow control.
inline constexpr TSerialLineSettings kWorkstationLine{};

// The termios constant of a speed in baud; false for a speed the system
// has no constant for.
bool SerialSpeed(int baud, speed_t& out);

// Makes the line raw with these settings: 0, or the errno (EINVAL for a
// setting the line cannot take; nothing is changed then).
int ConfigureSerialLine(int fd, const TSerialLineSettings& settings);

// Opens a real serial device for our use alone (TIOCEXCL keeps out programs
// that do not use our lock files), non-blocking, configured, its buffers
// flushed. The descriptor, or -1 with `error` set to the errno (ENOTTY for
// something that is no serial device).
int OpenSerialDevice(const std::string& path, const TSerialLineSettings& settings, int& error);

// Gives the device back to others and closes it.
void CloseSerialDevice(int fd);

}  // namespace lorvex
