/*
 * Carries SurGard bytes over either a TWorkstationPort pair or a tty descriptor. Open resolves the
 * port name and fills one of the two; Write and ReadByte ask the pair first and fall back to the
 * descriptor, failing with ENOTCONN when neither is open. The descriptor is non-blocking, so
 * waiting happens in poll, in short slices with a look at the abort check and the deadline in
 * between. Failures leave their code and text in error_, which success does not clear, so
 * LastError means something only right after a call that failed.
 */
#include "net/SurGardSerialTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace lorvex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait between two looks at the abort check.
constexpr milliseconds kSlice{50};
constexpr int kFirstPartnerNumber = 20;  // CNCB0 -> COM20
constexpr int kMaxComNumber = 255;

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "COM1".."COM255" -> 1..255, else 0.
int ComNumber(const std::string& name) {
  // At most three digits follow the prefix, so n stays below 1000 and cannot overflow before the
  // range check.
  if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) return 0;
  if (name[3] == '0') return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n <= kMaxComNumber ? n : 0;
}

int MsUntil(Clock::time_point end) {
  // Rounded up, so 0.3 ms left gives 1 and not 0, which callers take as expired. A passed deadline
  // gives 0, and a very long one is cut to the int that poll accepts.
  auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool BaudConstant(int baud, speed_t& out) {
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
  // A speed without a termios constant is refused rather than rounded to a neighbour; Configure
  // turns this into EINVAL.
  return false;
}

// Raw, with the line settings of the port; EINVAL for a setting the line
// cannot take.
int Configure(int fd, const TSurGardSerialSettings& s) {
  speed_t speed;
  if (!BaudConstant(s.baudRate, speed)) return EINVAL;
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
  // tcgetattr returned whatever the last user of the port left, so each field set below is cleared
  // first; otherwise old parity or stop bits would mix with the new ones.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem's carrier line, so a three-wire cable works; without CREAD nothing
  // would be received.
  t.c_cflag |= size | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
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
  // With a minimum of one byte, a non-blocking read on an idle line fails with EAGAIN rather than
  // returning 0, which ReadByte treats as a lost device.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return errno;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

}  // namespace

TSurGardSerialTransport::TTarget TSurGardSerialTransport::Resolve(const std::string& portName) {
  TTarget target;
  // Paths are tested before the name is upper-cased, because file names are case-sensitive.
  if (!portName.empty() && portName[0] == '/') {
    target.kind = TKind::kDevice;
    target.devicePath = portName;
    return target;
  }
  const std::string name = Upper(portName);
  if (int index = TPortsDirectory::PairIndex(name); index >= 0) {
    target.kind = TKind::kPair;
    target.pairIndex = index;
    // "cncb3" gives pair 3 with partner COM23.
    target.partnerName = "COM" + std::to_string(kFirstPartnerNumber + index);
    return target;
  }
  if (int n = ComNumber(name); n > 0) {
    // COM numbers start at 1 and ttyS numbers at 0, so "com2" leads to /dev/ttyS1. "COM0" or
    // "COM256" leaves the kind at kInvalid.
    target.kind = TKind::kDevice;
    target.devicePath = "/dev/ttyS" + std::to_string(n - 1);
  }
  return target;
}

TSurGardSerialTransport::TSurGardSerialTransport(TSurGardSerialSettings settings,
                                                 std::string dataDir, milliseconds writeTimeout,
                                                 TSurGardAbortCheck abort)
    : settings_(std::move(settings)),
      dataDir_(std::move(dataDir)),
      writeTimeout_(writeTimeout),
      abort_(std::move(abort)) {}

TSurGardSerialTransport::~TSurGardSerialTransport() { Close(); }

void TSurGardSerialTransport::SetErrno(int err) { error_ = {err, std::strerror(err)}; }

bool TSurGardSerialTransport::Open(milliseconds /*timeout: opening a port does not wait*/) {
  Close();
  const TTarget target = Resolve(settings_.portName);
  switch (target.kind) {
    case TKind::kPair: {
      if (!pair_) pair_ = std::make_unique<TWorkstationPort>();
      // The pair reports failure as text only, so errno is cleared to keep an older value from
      // being reported; EIO stands in when none was set.
      errno = 0;
      std::string reason = pair_->Open(TPortsDirectory::PairName(target.pairIndex), dataDir_,
                                       target.partnerName);
      if (reason.empty()) return true;
      error_ = {errno != 0 ? errno : EIO, reason};
      return false;
    }
    case TKind::kDevice:
      return OpenDevice(target.devicePath);
    case TKind::kInvalid:
      break;
  }
  error_ = {ENODEV, "\"" + settings_.portName + "\": no such port"};
  return false;
}

bool TSurGardSerialTransport::OpenDevice(const std::string& path) {
  // The lock is named after the device the path leads to, as the
  // workstation port names it, so the two exclude each other.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    SetErrno(errno);
    return false;
  }
  std::string resolved = real;
  std::free(real);
  // A link such as /dev/modem leading to /dev/ttyUSB0 yields "ttyUSB0", so different paths to one
  // device meet at the same lock file.
  std::string base = resolved.substr(resolved.find_last_of('/') + 1);
  TPortsDirectory dir(dataDir_);
  if (std::string err = dir.Ensure(); !err.empty()) {
    error_ = {EIO, err};
    return false;
  }
  std::string lockError;
  if (base.empty() ||
      lock_.TryTake(dir.LockPath(base), true, lockError) != TFileLock::TResult::kTaken) {
    error_ = {EBUSY, lockError.empty() ? path + ": not a device" : lockError};
    return false;
  }
  // O_NOCTTY keeps the port from becoming our controlling terminal, and O_NONBLOCK keeps open from
  // waiting for carrier; the loops in Write and ReadByte also depend on the latter.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetErrno(errno);
    lock_.Release();
    return false;
  }
  int err = 0;
  if (!::isatty(fd))
    err = ENOTTY;
  else if (::ioctl(fd, TIOCEXCL) != 0)
    err = errno;
  else if ((err = Configure(fd, settings_)) != 0)
    ::ioctl(fd, TIOCNXCL);
  if (err != 0) {
    ::close(fd);
    lock_.Release();
    SetErrno(err);
    return false;
  }
  ::tcflush(fd, TCIOFLUSH);
  // Stored last, so Connected in another thread sees the port only once it is configured and
  // flushed.
  fd_.store(fd);
  return true;
}

bool TSurGardSerialTransport::Connected() const {
  if (fd_.load() >= 0) return true;
  return pair_ && pair_->InUse();
}

bool TSurGardSerialTransport::Write(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (pair_ && pair_->InUse()) {
    pair_->Purge();
    if (pair_->Write(data, bytes.size())) return true;
    SetErrno(EIO);
    return false;
  }
  const int fd = fd_.load();
  if (fd < 0) {
    SetErrno(ENOTCONN);
    return false;
  }
  ::tcflush(fd, TCIOFLUSH);
  // One deadline covers the whole text, not each piece of it. Success means the driver accepted
  // every byte, not that the line has already sent them.
  const auto end = Clock::now() + writeTimeout_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, data + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetErrno(errno);
      return false;
    }
    // Reached only when the driver has no room, so a text that fits at once goes out without
    // asking the abort check.
    if (Aborted()) {
      SetErrno(ECANCELED);
      return false;
    }
    int left = MsUntil(end);
    if (left == 0) {
      SetErrno(ETIMEDOUT);
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    // With 120 ms left poll waits 50, then 50, then about 20, so an abort is noticed within one
    // slice.
    int rc = ::poll(&p, 1, std::min(left, static_cast<int>(kSlice.count())));
    if (rc < 0 && errno != EINTR) {
      SetErrno(errno);
      return false;
    }
    if (rc > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP))) {
      SetErrno(EIO);
      return false;
    }
  }
  return true;
}

std::optional<uint8_t> TSurGardSerialTransport::ReadByte(milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  uint8_t byte = 0;
  if (pair_ && pair_->InUse()) {
    // The pair's read waits up to 50 ms for a first byte by itself.
    for (;;) {
      // Reading comes before the abort and time checks, so a byte already waiting is returned even
      // with a timeout of 0.
      if (pair_->Read(&byte, 1) == 1) return byte;
      if (Aborted()) {
        SetErrno(ECANCELED);
        return std::nullopt;
      }
      if (MsUntil(end) == 0) {
        SetErrno(ETIMEDOUT);
        return std::nullopt;
      }
    }
  }
  const int fd = fd_.load();
  if (fd < 0) {
    SetErrno(ENOTCONN);
    return std::nullopt;
  }
  for (;;) {
    if (Aborted()) {
      SetErrno(ECANCELED);
      return std::nullopt;
    }
    int left = MsUntil(end);
    if (left == 0) {
      SetErrno(ETIMEDOUT);
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, std::min(left, static_cast<int>(kSlice.count())));
    if (rc < 0 && errno != EINTR) {
      SetErrno(errno);
      return std::nullopt;
    }
    // A finished slice or a signal goes back to the top, where abort and deadline are checked
    // again.
    if (rc <= 0) continue;
    // POLLIN is tested first so that bytes received before a hang-up are still delivered.
    if (!(p.revents & POLLIN)) {
      SetErrno(EIO);  // hang-up or error without data: the device went away
      return std::nullopt;
    }
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    // End of file sets no errno, so EIO is given for it.
    SetErrno(n == 0 ? EIO : errno);
    return std::nullopt;
  }
}

void TSurGardSerialTransport::Close() {
  if (pair_) pair_->Close();
  // The exchange makes Connected report false before the descriptor is closed, and a repeated
  // Close finds -1 and does nothing more to the device.
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
  }
  // Released after the device is closed, so the next holder does not meet our exclusive mode.
  lock_.Release();
}

std::string TSurGardSerialTransport::PartnerPath() const {
  return pair_ ? pair_->PartnerPath() : std::string();
}

}  // namespace lorvex
