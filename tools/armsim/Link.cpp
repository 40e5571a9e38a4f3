#include "tools/armsim/Link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/Crc8.h"
#include "net/SerialLine.h"
#include "tools/armsim/Decode.h"

namespace lorvex::armsim {
namespace {

// A run of bad bytes is reported in pieces no longer than this, so that a
// line full of noise cannot grow one item without end.
constexpr std::size_t kMaxBadRun = 4096;

// The server's write time-out for a frame: 100 ms per byte plus a second.
constexpr int kWriteTimeoutMs = 1000 + 100 * static_cast<int>(kMaxFrameSize);

// Reads errno, so it belongs straight after the call that failed, before another one can overwrite
// it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The speeds the simulator offers.
constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

const int* FindBaud(int baud) {
  for (const int& b : kBauds)
    if (b == baud) return &b;
  return nullptr;
}

}  // namespace

bool SupportedBaud(int baud) { return FindBaud(baud) != nullptr; }

void TFrameReader::Feed(std::span<const uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  Parse(false);
}

void TFrameReader::GiveUp() { Parse(true); }

bool TFrameReader::Pop(TLinkItem& out) {
  if (items_.empty()) return false;
  out = std::move(items_.front());
  items_.pop_front();
  return true;
}

// A run takes the kind of its first byte, so garbage that follows a 0xFE with a wrong check byte
// is reported with it as BadCrc. The size is tested before the push: byte 4097 closes the full run
// and starts a new one with its own kind.
void TFrameReader::AddBad(TItemKind kind, uint8_t byte) {
  if (bad_.size() >= kMaxBadRun) EndBad();
  if (bad_.empty()) badKind_ = kind;
  bad_.push_back(byte);
}

void TFrameReader::EndBad() {
  if (bad_.empty()) return;
  items_.push_back({badKind_, std::move(bad_)});
  // A moved-from vector has no promised content, and AddBad picks the kind by finding bad_ empty.
  bad_.clear();
}

// Each pass either moves pos forward or breaks to wait for more input. For FE 02 FE 04 and four
// more bytes, length 2 is too small, so FE and 02 go to the bad run one by one, and the second FE
// is then tried as a 6-byte frame.
void TFrameReader::Parse(bool giveUp) {
  std::size_t pos = 0;
  while (pos < buffer_.size()) {
    const std::size_t left = buffer_.size() - pos;
    const uint8_t first = buffer_[pos];
    if (first != kFrameType) {
      AddBad(TItemKind::Garbage, first);
      ++pos;
      continue;
    }
    if (left < 2) {
      if (!giveUp) break;
      AddBad(TItemKind::Incomplete, first);
      ++pos;
      continue;
    }
    const uint8_t length = buffer_[pos + 1];
    if (length < kMinLength || length > kMaxLength) {
      AddBad(TItemKind::Garbage, first);
      ++pos;
      continue;
    }
    // L leaves out the 0xFE and itself: 4 gives 6 bytes in all, 126 gives 128.
    const std::size_t size = length + 2u;
    if (left < size) {
      // pos still points at the 0xFE here, so the erase below keeps the partial frame for the next
      // Feed.
      if (!giveUp) break;
      AddBad(TItemKind::Incomplete, first);
      ++pos;
      continue;
    }
    const std::span<const uint8_t> frame(buffer_.data() + pos, size);
    if (FrameValid(frame)) {
      // The run came before this frame in the stream, so it has to be queued first.
      EndBad();
      items_.push_back({TItemKind::Frame, {frame.begin(), frame.end()}});
      pos += size;
      continue;
    }
    // Only the 0xFE is dropped: the real frame may start inside this one.
    AddBad(TItemKind::BadCrc, first);
    ++pos;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  // Otherwise a bad run ends at the next good frame: how the reads happened
  // to cut the stream does not change what is reported.
  if (giveUp) EndBad();
}

TSerialLink::~TSerialLink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TSerialLink::Open(const std::string& path, int baud) {
  if (!FindBaud(baud)) return "unsupported speed " + std::to_string(baud) + " for " + path;
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return SystemError("cannot open " + path);
  TSerialLineSettings line;
  line.baud = baud;
  line.minRead = 0;
  if (const int err = ConfigureSerialLine(fd_, line); err != 0) {
    errno = err;
    if (err == ENOTTY) return SystemError(path + " is not a serial port");
    return SystemError("cannot set " + std::to_string(baud) + " 8N1 raw on " + path);
  }
  // Whatever waited in the port from before the start belongs to no poll.
  ::tcflush(fd_, TCIFLUSH);
  return {};
}

// Partial writes are carried on from done. The time-out of 13800 ms (1000 + 100 * 128) starts anew
// at each wait, so it limits a stall and not the whole write.
std::string TSerialLink::Write(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return SystemError("write to " + path_);
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kWriteTimeoutMs);
    if (ready == 0) return "write to " + path_ + " timed out";
    if (ready < 0 && errno != EINTR) return SystemError("write to " + path_);
  }
  return {};
}

TReadResult TSerialLink::Read(std::vector<uint8_t>& out, int timeoutMs, int wakeFd,
                              std::string& error) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return TReadResult::Woken;
    error = SystemError("wait on " + path_);
    return TReadResult::Failed;
  }
  if (ready == 0) return TReadResult::TimedOut;
  // The port is looked at before wakeFd: when both are ready the data is returned, and wakeFd,
  // which is not drained here, ends the next wait. Hang-ups and errors also go through read, which
  // supplies the reason.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    uint8_t buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      return TReadResult::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return TReadResult::TimedOut;
    // A pseudo-terminal whose other end closed reads as EIO.
    error = n < 0 ? SystemError("read from " + path_) : "read from " + path_ + ": end of file";
    if (fds[0].revents & POLLHUP) error += " (the other end closed)";
    return TReadResult::Failed;
  }
  return TReadResult::Woken;
}

}  // namespace lorvex::armsim
