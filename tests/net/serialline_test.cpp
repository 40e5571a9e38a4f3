// The serial-line set-up every port of ours goes through, checked on a real
// pseudo-terminal: what the settings turn into on the line, what is refused,
// and the exclusive open of a device.
#include "net/SerialLine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using lorvex::ConfigureSerialLine;
using lorvex::TSerialLineSettings;

// A pseudo-terminal pair: the master and the path of its far end.
struct TPty {
  TPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    char name[128];
    if (::ptsname_r(master, name, sizeof name) == 0) far = name;
  }
  ~TPty() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string far;
};

struct TLineCase {
  const char* name;
  TSerialLineSettings settings;
  speed_t speed;
  tcflag_t parityBits;  // PARENB, PARODD, CMSPAR as set
  bool twoStopBits;
  bool xonXoff;
  bool rtsCts;
};

class SerialLineSettings : public ::testing::TestWithParam<TLineCase> {};

TEST_P(SerialLineSettings, AreWhatTheLineGets) {
  const TLineCase& c = GetParam();
  TPty pty;
  ASSERT_FALSE(pty.far.empty());
  const int fd = ::open(pty.far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Start from a cooked line, as a fresh terminal is.
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  t.c_lflag |= ICANON | ECHO | ISIG;
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);

  ASSERT_EQ(ConfigureSerialLine(fd, c.settings), 0);
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetispeed(&t), c.speed);
  EXPECT_EQ(::cfgetospeed(&t), c.speed);
  // A pseudo-terminal keeps every setting but two: it is always 8 bits
  // without parity, so only the parity's kind is seen there.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
  EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonXoff);
  EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
  // Raw: no line editing, echo, signals or translation of bytes.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_cc[VMIN], c.settings.minRead);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TSerialLineSettings Line(int baud, int bits, int parity, int stop, int flow, unsigned char min = 1) {
  TSerialLineSettings s;
  s.baud = baud;
  s.dataBits = bits;
  s.parity = parity;
  s.stopBits = stop;
  s.flowControl = flow;
  s.minRead = min;
  return s;
}

const TLineCase kLines[] = {
    {"Workstation19200_8N1", lorvex::kWorkstationLine, B19200, 0, false, false, false},
    {"Receiver9600_8N1", Line(9600, 8, 0, 0, 0), B9600, 0, false, false, false},
    {"Odd7Bits", Line(1200, 7, 1, 0, 0), B1200, PARENB | PARODD, false, false, false},
    {"Even", Line(4800, 8, 2, 0, 0), B4800, PARENB, false, false, false},
    {"Mark", Line(9600, 8, 3, 0, 0), B9600, PARENB | CMSPAR | PARODD, false, false, false},
    {"Space", Line(9600, 8, 4, 0, 0), B9600, PARENB | CMSPAR, false, false, false},
    {"OneAndAHalfStopBits5Bits", Line(110, 5, 0, 1, 0), B110, 0, true, false, false},
    {"TwoStopBits", Line(38400, 6, 0, 2, 0), B38400, 0, true, false, false},
    {"XonXoff", Line(57600, 8, 0, 0, 1), B57600, 0, false, true, false},
    {"RtsCts", Line(115200, 8, 0, 0, 2), B115200, 0, false, false, true},
    {"ReadsReturnAtOnce", Line(19200, 8, 0, 0, 0, 0), B19200, 0, false, false, false},
};
INSTANTIATE_TEST_SUITE_P(Lines, SerialLineSettings, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A setting the line cannot take is refused and changes nothing.
TEST(SerialLine, ImpossibleSettingsAreRefusedAndLeaveTheLineAsItWas) {
  const TSerialLineSettings bad[] = {
      Line(12345, 8, 0, 0, 0), Line(0, 8, 0, 0, 0), Line(9600, 9, 0, 0, 0), Line(9600, 4, 0, 0, 0),
      Line(9600, 8, 5, 0, 0),  Line(9600, 8, -1, 0, 0), Line(9600, 8, 0, 3, 0),
      Line(9600, 8, 0, 0, 3),
  };
  TPty pty;
  ASSERT_FALSE(pty.far.empty());
  const int fd = ::open(pty.far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ConfigureSerialLine(fd, lorvex::kWorkstationLine), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd, &before), 0);
  for (const TSerialLineSettings& s : bad) {
    SCOPED_TRACE(std::to_string(s.baud) + " " + std::to_string(s.dataBits) + " " +
                 std::to_string(s.parity) + " " + std::to_string(s.stopBits) + " " +
                 std::to_string(s.flowControl));
    EXPECT_EQ(ConfigureSerialLine(fd, s), EINVAL);
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  }
  ::close(fd);
}

TEST(SerialLine, DeviceOpenIsExclusiveAndRefusesWhatIsNoSerialLine) {
  int err = 0;
  EXPECT_LT(lorvex::OpenSerialDevice("/dev/null", lorvex::kWorkstationLine, err), 0);
  EXPECT_EQ(err, ENOTTY);
  EXPECT_LT(lorvex::OpenSerialDevice("/nonexistent/tty", lorvex::kWorkstationLine, err), 0);
  EXPECT_EQ(err, ENOENT);

  TPty pty;
  ASSERT_FALSE(pty.far.empty());
  const int fd = lorvex::OpenSerialDevice(pty.far, lorvex::kWorkstationLine, err);
  ASSERT_GE(fd, 0) << err;
  EXPECT_EQ(err, 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  // Reads never block: nothing waits on the line.
  char byte;
  EXPECT_EQ(::read(fd, &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Held exclusively; root may open it all the same, so only others are
  // checked.
  if (::geteuid() != 0) {
    EXPECT_LT(::open(pty.far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), 0);
    EXPECT_EQ(errno, EBUSY);
  }
  lorvex::CloseSerialDevice(fd);
  const int again = ::open(pty.far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(again, 0) << "given back at close";
  if (again >= 0) ::close(again);
}

}  // namespace
