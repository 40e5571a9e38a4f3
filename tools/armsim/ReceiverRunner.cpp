/*
 * Collects SurGard texts from a serial port or from one TCP connection at a time and answers them
 * with single receipt bytes. After Setup, Run repeats one wait-and-read step; Feed gathers bytes
 * in pending_ up to a terminator, HandleText checks and counts the text and picks the receipt, and
 * Answer sends it. A fault of the port or the listening socket is put in failure_, which ends the
 * loop through Stopped, while a broken connection is just closed and the next one accepted. Counts
 * build up in stats_ and are copied out when Run ends.
 */
#include "tools/armsim/ReceiverRunner.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "surgard/SurGardMessage.h"
#include "tools/armsim/SurGardText.h"

namespace lorvex::armsim {
namespace {

// Only one connection is served at a time; further senders wait in this queue until it closes.
constexpr int kBacklog = 4;
// A receipt is one byte: it can only wait when the sender has stopped
// reading altogether.
constexpr int kReceiptWriteTimeoutMs = 1000;
// One hour, which fits the int that poll takes. A longer wait ends as a time-out and Run simply
// waits again.
constexpr int kMaxWaitMs = 3600000;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Milliseconds until the deadline, rounded up so that a wait never ends
// just before it.
int WaitMs(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return kMaxWaitMs;
  const auto left = deadline - std::chrono::steady_clock::now();
  // With 0.4 ms left this gives 1 rather than 0, which would make the loop spin until the
  // deadline. A deadline already past gives a negative count, clamped to 0 so that poll returns at
  // once; poll would take a negative value as no limit.
  return static_cast<int>(std::clamp<int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, kMaxWaitMs));
}

// "127.0.0.1:1026", "[::1]:1026".
std::string AddressText(const sockaddr* address, socklen_t size) {
  char host[NI_MAXHOST], service[NI_MAXSERV];
  if (::getnameinfo(address, size, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  const bool v6 = address->sa_family == AF_INET6;
  return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + service;
}

}  // namespace

// options and stop are kept as references and have to outlive the runner.
TReceiverRunner::TReceiverRunner(const TArmSimOptions& options,
                                 const volatile std::sig_atomic_t& stop, int wakeFd,
                                 std::FILE* trace, std::FILE* notices)
    : options_(options),
      stop_(stop),
      wakeFd_(wakeFd),
      trace_(trace),
      notices_(notices),
      tcp_(options.mode == TArmSimMode::SurGardTcp) {}

TReceiverRunner::~TReceiverRunner() {
  if (connectionFd_ >= 0) ::close(connectionFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string TReceiverRunner::Setup() {
  if (!tcp_) {
    if (std::string error = serial_.Open(options_.serialPath, options_.baud); !error.empty())
      return error;
    // Whatever came before this line was dropped with the port's old input.
    std::fprintf(notices_, "lorvex-armsim: reading %s at %d baud\n", options_.serialPath.c_str(),
                 options_.baud);
    std::fflush(notices_);
    return {};
  }

  const std::string where = options_.listenAddress + " port " + std::to_string(options_.listenPort);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(options_.listenAddress.c_str(),
                                   std::to_string(options_.listenPort).c_str(), &hints, &found);
      rc != 0)
    return "cannot listen on " + where + ": " + ::gai_strerror(rc);
  // The first address found is copied out, because ai_addr points into the list that is freed
  // next.
  const int family = found->ai_family;
  socklen_t size = found->ai_addrlen;
  sockaddr_storage bound{};
  std::memcpy(&bound, found->ai_addr, size);
  ::freeaddrinfo(found);

  // Non-blocking, since a connection reported by poll may be gone by the time accept4 is called,
  // which would then block.
  listenFd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return SystemError("cannot listen on " + where);
  // A receiver started again at once finds its port free.
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&bound), size) != 0 ||
      ::listen(listenFd_, kBacklog) != 0)
    return SystemError("cannot listen on " + where);
  // The call needs the full buffer size again. Asking for the bound address shows the real port
  // even when port 0 let the system choose one.
  size = sizeof bound;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &size);
  std::fprintf(notices_, "lorvex-armsim: listening on %s\n",
               AddressText(reinterpret_cast<const sockaddr*>(&bound), size).c_str());
  // Lets a program that waits for this line through a pipe see it at once.
  std::fflush(notices_);
  return {};
}

std::string TReceiverRunner::Run(TReceiverStats& stats) {
  const auto start = TClock::now();
  // A duration of 0 means no limit; WaitMs recognises this largest time point.
  const auto end = options_.duration > 0
                       ? start + std::chrono::duration_cast<TClock::duration>(
                                     std::chrono::duration<double>(options_.duration))
                       : TClock::time_point::max();
  // Each pass makes at most one wait and one read, so a stop, a failure or a reached count is
  // noticed between them.
  while (!Stopped() && TClock::now() < end) {
    if (!tcp_)
      ReadSerial(end);
    else if (connectionFd_ < 0)
      Accept(end);
    else
      ReadTcp(end);
  }
  // The start of a text still held was cut by this end, not by the sender.
  if (connectionFd_ >= 0) CloseConnection("closed at the end of the run", false);
  pending_.clear();

  stats_.distinct = seen_.size();
  stats_.seconds = std::chrono::duration<double>(TClock::now() - start).count();
  stats = stats_;
  return failure_;
}

// Returns Ready for a hang-up or an error too, so that the following accept or recv reports it. An
// interrupted wait counts as Woken: the caller returns and Run looks at stop_ again. Failed has
// already set failure_, so callers need only test for Ready.
TReceiverRunner::TWait TReceiverRunner::WaitReadable(int fd, TClock::time_point deadline) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, WaitMs(deadline));
  if (ready < 0) {
    if (errno == EINTR) return TWait::Woken;
    failure_ = SystemError("wait for the sender");
    return TWait::Failed;
  }
  if (ready == 0) return TWait::TimedOut;
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return TWait::Ready;
  return TWait::Woken;
}

void TReceiverRunner::Accept(TClock::time_point deadline) {
  if (WaitReadable(listenFd_, deadline) != TWait::Ready) return;
  sockaddr_storage from{};
  socklen_t size = sizeof from;
  const int fd =
      ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // The sender gave up before it was taken, or a signal came.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
        errno == EPROTO)
      return;
    failure_ = SystemError("accept a connection");
    return;
  }
  // Without this the one-byte receipt could be held back to be joined with later data.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connectionFd_ = fd;
  peer_ = AddressText(reinterpret_cast<const sockaddr*>(&from), size);
  ++stats_.connections;
  Trace("==", "connection from " + peer_);
}

// Errors here close the connection but leave failure_ empty, so Run goes back to accepting.
void TReceiverRunner::ReadTcp(TClock::time_point deadline) {
  if (WaitReadable(connectionFd_, deadline) != TWait::Ready) return;
  char buf[512];
  const ssize_t n = ::recv(connectionFd_, buf, sizeof buf, 0);
  if (n > 0) {
    Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  } else if (n == 0) {
    CloseConnection("closed by the sender", true);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    CloseConnection(std::string("lost: ") + std::strerror(errno), true);
  }
}

// A time-out or a wake leaves bytes empty and Feed then does nothing. pending_ is kept between
// calls, so a text may arrive over several reads.
void TReceiverRunner::ReadSerial(TClock::time_point deadline) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (serial_.Read(bytes, WaitMs(deadline), wakeFd_, error) == TReadResult::Failed) {
    failure_ = error;
    return;
  }
  Feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TReceiverRunner::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    // Nothing after the last text counted, and nothing of a connection
    // that a failed receipt closed.
    if (CountReached() || (tcp_ && connectionFd_ < 0)) return;
    if (c == kSurGardTerminator) {
      // pending_ is emptied before the text is handled, because a failed receipt leads to
      // CloseConnection, which would count anything left there as a second, cut text.
      const std::string text = std::move(pending_);
      pending_.clear();
      HandleText(text, true);
      continue;
    }
    pending_ += c;
    // The 64th byte without a terminator closes the text as bad; the next byte starts a new one.
    if (pending_.size() >= kMaxTextBytes) {
      const std::string text = std::move(pending_);
      pending_.clear();
      HandleText(text, false);
    }
  }
}

// The scripted numbers count texts from 1, bad ones included. Silence wins over garbage and
// garbage over a refusal: if 3 is listed as both silent and nak, the third text gets no receipt.
// An unlisted text is acknowledged when valid and refused when not.
void TReceiverRunner::HandleText(const std::string& text, bool terminated) {
  const uint64_t number = ++stats_.received;
  const std::string label = "#" + std::to_string(number) + " ";
  std::string error = "no terminator within " + std::to_string(kMaxTextBytes) + " bytes";
  const std::optional<TSurGardText> read = terminated ? ReadSurGardText(text, error) : std::nullopt;
  const std::string shown = PrintableText(terminated ? text + kSurGardTerminator : text);
  if (read) {
    // seen_ takes valid texts whatever their answer, acknowledged_ only those answered with 0x06.
    // A text refused as #1, acknowledged as #2 and sent again as #3 is thus one distinct text and
    // one duplicate.
    seen_.insert(text);
    std::string note;
    if (acknowledged_.contains(text)) {
      ++stats_.duplicates;
      note = " (duplicate: acknowledged before)";
    }
    Trace("<-", label + shown + "  " + DescribeSurGardText(*read) + note);
  } else {
    ++stats_.badTexts;
    Trace("<-", label + shown + "  bad text: " + error);
  }

  const TScriptedReceipts& script = options_.receipts;
  if (script.silent.contains(number)) {
    ++stats_.unanswered;
    Trace("--", label + "no receipt (--silent)");
  } else if (script.garbage.contains(number)) {
    ++stats_.garbageAnswers;
    Answer(label, kReceiptGarbage, "garbage (--garbage)");
  } else if (script.nak.contains(number) || !read) {
    ++stats_.refused;
    Answer(label, kReceiptNak, read ? "refused (--nak)" : "refused: bad text");
  } else {
    // Counted before the receipt is sent, so a failed send does not take it back. A duplicate
    // acknowledged again also counts towards the limit that CountReached tests.
    ++stats_.acknowledged;
    acknowledged_.insert(text);
    stats_.acknowledgedTexts.push_back(PrintableText(text));
    Answer(label, kReceiptAck, "acknowledged");
  }
}

void TReceiverRunner::Answer(const std::string& label, uint8_t receipt, const std::string& what) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", receipt);
  Trace("->", label + hex + " " + what);
  if (!tcp_) {
    if (std::string error = serial_.Write(std::span<const uint8_t>(&receipt, 1)); !error.empty())
      failure_ = error;
    return;
  }
  // Tries again after a signal or once the socket has room; every other outcome returns, with the
  // receipt sent or the connection closed.
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(connectionFd_, &receipt, 1, MSG_NOSIGNAL);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{connectionFd_, POLLOUT, 0};
      if (::poll(&p, 1, kReceiptWriteTimeoutMs) > 0) continue;
      CloseConnection("lost: the receipt could not be sent", true);
      return;
    }
    CloseConnection(std::string("lost: ") + std::strerror(errno), true);
    return;
  }
}

// Needs an open connection. A cut text adds to badTexts but not to received, so it gets no number
// and does not shift the scripted ones.
void TReceiverRunner::CloseConnection(const std::string& why, bool countCut) {
  if (countCut && !pending_.empty()) {
    ++stats_.badTexts;
    Trace("<-", PrintableText(pending_) + "  bad text: cut short by the closed connection");
  }
  // Otherwise the leftover would be put in front of the next connection's first text.
  pending_.clear();
  ::close(connectionFd_);
  // Sends Run back to Accept and makes Feed drop the rest of the bytes it was given.
  connectionFd_ = -1;
  Trace("==", "connection from " + peer_ + " " + why);
}

void TReceiverRunner::Trace(const char* direction, const std::string& text) {
  if (options_.quiet || !trace_) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  // Nanoseconds are cut, not rounded, to milliseconds, so the field stays within 999.
  std::fprintf(trace_, "%02d:%02d:%02d.%03ld %s %s\n", t.tm_hour, t.tm_min, t.tm_sec,
               ts.tv_nsec / 1000000, direction, text.c_str());
}

}  // namespace lorvex::armsim
