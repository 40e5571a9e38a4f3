/*
 * Opens terminal devices for exclusive, raw use and sets their speed, framing and flow control.
 * OpenSerialDevice claims the device and then calls ConfigureSerialLine, which looks the rate up
 * through SerialSpeed; the returned descriptor is the caller's until CloseSerialDevice. Both
 * report errno values, with 0 for success.
 */
#include "net/SerialLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace lorvex {

bool SerialSpeed(int baud, speed_t& out) {
  struct TBaud {
    int rate;
    speed_t constant;
  };
  static constexpr TBaud kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const TBaud& b : kRates) {
    if (b.rate == baud) {
      out = b.constant;
      return true;
    }
  }
  return false;
}

int ConfigureSerialLine(int fd, const TSerialLineSettings& s) {
  speed_t speed;
  // The rate must match the table exactly, so 9601 gives EINVAL. This and the checks below come
  // before the device is touched.
  if (!SerialSpeed(s.baud, speed)) return EINVAL;
  tcflag_t size;
  switch (s.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return EINVAL;
  }
  if (s.parity < 0 || s.parity > 4 || s.stopBits < 0 || s.stopBits > 2 || s.flowControl < 0 ||
      s.flowControl > 2)
    return EINVAL;
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return errno;
  ::cfmakeraw(&t);
  // cfmakeraw leaves stop bits and hardware flow control alone, so an earlier user's settings are
  // cleared before the chosen ones are added.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD enables
  // the receiver.
  t.c_cflag |= size | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  switch (s.parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;           // odd
    case 2: t.c_cflag |= PARENB; break;                    // even
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // mark
    case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
    default: break;
  }
  // The UART sends 1.5 stop bits for CSTOPB with 5-bit characters and 2
  // otherwise; termios has no other way to ask for 1.5.
  if (s.stopBits != 0) t.c_cflag |= CSTOPB;
  if (s.flowControl == 1) t.c_iflag |= IXON | IXOFF;
  if (s.flowControl == 2) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = s.minRead;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return errno;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

int OpenSerialDevice(const std::string& path, const TSerialLineSettings& settings, int& error) {
  // O_NONBLOCK keeps open from waiting for a carrier, and it stays set on the returned descriptor.
  // O_NOCTTY keeps the device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int err = 0;
  if (!::isatty(fd))
    err = ENOTTY;
  else if (::ioctl(fd, TIOCEXCL) != 0)
    err = errno;
  else if ((err = ConfigureSerialLine(fd, settings)) != 0)
    ::ioctl(fd, TIOCNXCL);
  if (err != 0) {
    ::close(fd);
    error = err;
    return -1;
  }
  ::tcflush(fd, TCIOFLUSH);
  error = 0;
  return fd;
}

// The exclusive mark belongs to the terminal rather than to the descriptor, so it is cleared
// before closing in case another descriptor keeps the terminal open.
void CloseSerialDevice(int fd) {
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

}  // namespace lorvex
