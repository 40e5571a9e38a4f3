#include "net/WorkstationPort.h"

#include "net/SerialLine.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace lorvex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kPartnerCount = 15;
// How long a read waits for the first byte; short, so that the serial
// worker notices a stop request soon.
constexpr milliseconds kFirstByteWait{50};
// A read ends when no further byte comes for this long.
constexpr milliseconds kReadInterval{10};
// Write time-out: per byte plus a constant.
constexpr milliseconds kWritePerByte{100};
constexpr milliseconds kWriteConstant{1000};
// Longest single wait inside a write, so that Close is noticed.
constexpr milliseconds kWriteSlice{50};

std::string ErrnoText(std::string_view what, int err) {
  std::string s(what);
  s += ": ";
  s += std::strerror(err);
  return s;
}

int MsUntil(Clock::time_point end) {
  auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// 19200 8N1, raw, no flow control.
std::string MakeRaw(int fd, std::string_view what) {
  if (const int err = ConfigureSerialLine(fd, kWorkstationLine); err != 0)
    return ErrnoText(what, err);
  return {};
}

enum class TWait { kData, kNothing, kAgain, kBroken };

// Waits up to `ms` for input and reads what there is.
TWait WaitAndRead(int fd, uint8_t* buffer, std::size_t max, int ms, std::size_t& got) {
  got = 0;
  pollfd p{fd, POLLIN, 0};
  int rc = ::poll(&p, 1, ms);
  if (rc == 0) return TWait::kNothing;
  if (rc < 0) return errno == EINTR ? TWait::kAgain : TWait::kBroken;
  if (!(p.revents & POLLIN)) return TWait::kBroken;  // hang-up or error without data
  ssize_t n = ::read(fd, buffer, max);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return TWait::kData;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return TWait::kAgain;
  return TWait::kBroken;  // end of file or EIO: a device that went away
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TWorkstationPort::~TWorkstationPort() { Close(); }

std::string TWorkstationPort::PortNameForIndex(int nnPort) {
  return TPortsDirectory::PairName(nnPort);
}

std::string TWorkstationPort::PartnerNameForIndex(int portArm) {
  if (portArm < 0 || portArm >= kPartnerCount) return {};
  return "COM" + std::to_string(portArm + 1);
}

std::string TWorkstationPort::Open(const std::string& portName, const std::string& dataDir,
                                   const std::string& partnerName) {
  std::unique_lock<std::shared_mutex> lk(mutex_);
  if (open_.load()) return name_ + ": already open";
  std::string error;
  if (!portName.empty() && portName[0] == '/') {
    error = OpenDevice(portName, dataDir);
  } else if (int index = TPortsDirectory::PairIndex(portName); index >= 0) {
    error = OpenPair(index, dataDir, partnerName);
  } else {
    return "\"" + portName + "\": no such port";
  }
  if (!error.empty()) {
    CloseFds();
    lock_.Release();
    return error;
  }
  name_ = portName;
  dataDir_ = dataDir;
  closing_.store(false);
  open_.store(true);
  return {};
}

std::string TWorkstationPort::OpenPair(int index, const std::string& dataDir,
                                       const std::string& partnerName) {
  const std::string pairName = TPortsDirectory::PairName(index);
  if (!TPortsDirectory::IsPartnerName(partnerName))
    return "\"" + partnerName + "\": bad partner port name";
  TPortsDirectory dir(dataDir);
  if (std::string err = dir.Ensure(); !err.empty()) return err;
  TFileLock edit;
  if (std::string err = dir.LockEdits(edit); !err.empty()) return err;
  std::string error;
  if (lock_.TryTake(dir.LockPath(pairName), true, error) != TFileLock::TResult::kTaken)
    return error;
  if (int other = dir.OpenPairUsing(partnerName, index); other >= 0)
    return partnerName + " is already the partner of " + TPortsDirectory::PairName(other);

  fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return ErrnoText("/dev/ptmx", errno);
  if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) return ErrnoText("/dev/ptmx", errno);
  char farName[128];
  if (int err = ::ptsname_r(fd_, farName, sizeof farName); err != 0)
    return ErrnoText("ptsname", err);
  // Our own open of the far end: without it the master reads EIO whenever
  // the workstation has closed its end, and the far end's settings would be
  // lost between the workstation's opens.
  holdFd_ = ::open(farName, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (holdFd_ < 0) return ErrnoText(farName, errno);
  // grantpt leaves the far end writable by group tty: only the workstation,
  // run as our user (or by the group the settings name), may open it.
  if (group_.empty()) {
    if (::fchmod(holdFd_, 0600) != 0) return ErrnoText(farName, errno);
  } else {
    group buf{};
    group* found = nullptr;
    std::vector<char> text(16384);
    if (::getgrnam_r(group_.c_str(), &buf, text.data(), text.size(), &found) != 0 || !found)
      return "group " + group_ + " not found";
    if (::fchown(holdFd_, static_cast<uid_t>(-1), found->gr_gid) != 0 ||
        ::fchmod(holdFd_, 0660) != 0)
      return ErrnoText(farName, errno);
  }
  if (std::string err = MakeRaw(holdFd_, farName); !err.empty()) return err;
  if (std::string err = MakeRaw(fd_, farName); !err.empty()) return err;
  if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0)
    return ErrnoText(farName, errno);

  // A record of ours left by a run that ended without closing: its link is
  // stale unless an open pair publishes the same name now.
  TPairRecord old;
  if (dir.ReadRecord(index, old) && old.partnerName != partnerName &&
      dir.OpenPairUsing(old.partnerName, index) < 0)
    dir.RemoveLinkTo(old.partnerName, old.target);

  if (std::string err = dir.PublishLink(partnerName, farName); !err.empty()) return err;
  if (std::string err = dir.WriteRecord(index, TPairRecord{partnerName, farName}); !err.empty()) {
    dir.RemoveLinkTo(partnerName, farName);
    return err;
  }
  pairIndex_ = index;
  farEndPath_ = farName;
  publishedName_ = partnerName;
  return {};
}

std::string TWorkstationPort::OpenDevice(const std::string& path, const std::string& dataDir) {
  // The lock is named after the device the path leads to, so that two
  // names of one device share it.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return ErrnoText(path, errno);
  std::string resolved = real;
  std::free(real);
  std::string base = resolved.substr(resolved.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") return path + ": not a device";
  TPortsDirectory dir(dataDir);
  if (std::string err = dir.Ensure(); !err.empty()) return err;
  std::string error;
  if (lock_.TryTake(dir.LockPath(base), true, error) != TFileLock::TResult::kTaken) return error;

  // Held exclusively: keeps out programs that do not use our lock file.
  int err = 0;
  fd_ = OpenSerialDevice(path, kWorkstationLine, err);
  if (fd_ < 0) return err == ENOTTY ? path + ": not a serial device" : ErrnoText(path, err);
  pairIndex_ = -1;
  return {};
}

void TWorkstationPort::Close() {
  // Readers and writers see this before they wait for the lock, so Close
  // cannot be starved by a worker that keeps reading.
  closing_.store(true);
  std::unique_lock<std::shared_mutex> lk(mutex_);
  // The pair's lock goes only after its link and record, both under the
  // edit lock, so setupc never finds a held pair without its record.
  TFileLock edit;
  if (open_.load() && pairIndex_ >= 0) {
    TPortsDirectory dir(dataDir_);
    // Close must not fail: without the edit lock the link is removed
    // anyway, it can only be ours.
    dir.LockEdits(edit);
    Unpublish(dir);
  } else if (open_.load() && fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
  }
  CloseFds();
  lock_.Release();
  open_.store(false);
  closing_.store(false);
}

void TWorkstationPort::Unpublish(const TPortsDirectory& dir) {
  // setupc may have renamed the link since: the record has its name now.
  // The far end is still open here, so no newer pair can have its number.
  TPairRecord record;
  if (dir.ReadRecord(pairIndex_, record) && record.target == farEndPath_) {
    dir.RemoveLinkTo(record.partnerName, farEndPath_);
    dir.RemoveRecord(pairIndex_);
  }
  dir.RemoveLinkTo(publishedName_, farEndPath_);
}

void TWorkstationPort::CloseFds() {
  CloseFd(holdFd_);
  CloseFd(fd_);
  pairIndex_ = -1;
  farEndPath_.clear();
  publishedName_.clear();
}

std::string TWorkstationPort::PartnerPath() const {
  std::shared_lock<std::shared_mutex> lk(mutex_);
  if (!open_.load() || pairIndex_ < 0) return {};
  TPortsDirectory dir(dataDir_);
  TPairRecord record;
  if (dir.ReadRecord(pairIndex_, record) && record.target == farEndPath_)
    return dir.EntryPath(record.partnerName);
  return dir.EntryPath(publishedName_);
}

void TWorkstationPort::Purge() {
  if (closing_.load()) return;
  std::shared_lock<std::shared_mutex> lk(mutex_);
  if (!open_.load()) return;
  // Both ends of a pair: the far end holds what we wrote and nobody read,
  // which would otherwise pile up while no workstation is connected.
  ::tcflush(fd_, TCIOFLUSH);
  if (holdFd_ >= 0) ::tcflush(holdFd_, TCIOFLUSH);
}

std::size_t TWorkstationPort::Read(uint8_t* buffer, std::size_t max) {
  if (max == 0 || closing_.load()) return 0;
  std::shared_lock<std::shared_mutex> lk(mutex_);
  if (!open_.load()) return 0;

  const auto firstEnd = Clock::now() + kFirstByteWait;
  std::size_t count = 0;
  while (count == 0) {
    int left = MsUntil(firstEnd);
    if (left == 0 || closing_.load()) return 0;
    switch (WaitAndRead(fd_, buffer, max, left, count)) {
      case TWait::kData:
      case TWait::kAgain:
        break;
      case TWait::kNothing:
        return 0;
      case TWait::kBroken:
        // Wait out the time as if nothing came, so the caller's loop does
        // not spin on a device that went away.
        std::this_thread::sleep_until(firstEnd);
        return 0;
    }
  }
  while (count < max && !closing_.load()) {
    std::size_t got = 0;
    TWait w = WaitAndRead(fd_, buffer + count, max - count,
                          static_cast<int>(kReadInterval.count()), got);
    if (w == TWait::kData)
      count += got;
    else if (w != TWait::kAgain)
      break;
  }
  return count;
}

bool TWorkstationPort::Write(const uint8_t* data, std::size_t size) {
  if (closing_.load()) return false;
  std::shared_lock<std::shared_mutex> lk(mutex_);
  if (!open_.load()) return false;
  const auto end = Clock::now() + kWritePerByte * static_cast<long long>(size) + kWriteConstant;
  std::size_t done = 0;
  while (done < size) {
    if (closing_.load()) return false;
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int left = MsUntil(end);
    if (left == 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    int rc = ::poll(&p, 1, std::min(left, static_cast<int>(kWriteSlice.count())));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

}  // namespace lorvex
