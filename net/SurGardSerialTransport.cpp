#include "net/SurGardSerialTransport.h"

#include "net/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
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

// The line as the SurGard page sets it.
TSerialLineSettings LineSettings(const TSurGardSerialSettings& s) {
  TSerialLineSettings line;
  line.baud = s.baudRate;
  line.dataBits = s.dataBits;
  line.parity = s.parity;
  line.stopBits = s.stopBits;
  line.flowControl = s.flowControl;
  return line;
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
  int err = 0;
  const int fd = OpenSerialDevice(path, LineSettings(settings_), err);
  if (fd < 0) {
    lock_.Release();
    SetErrno(err);
    return false;
  }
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
  CloseSerialDevice(fd_.exchange(-1));
  lock_.Release();
}

std::string TSurGardSerialTransport::PartnerPath() const {
  return pair_ ? pair_->PartnerPath() : std::string();
}

}  // namespace lorvex
