/*
 * Sends one ICMP echo request and waits for its reply. Ping resolves the host, opens a socket,
 * sends the packet and then polls until a matching reply arrives or the deadline passes.
 * OpenIcmpSocket reports which socket type it obtained, because IsOurReply must parse and match
 * the two types differently. The sequence counter is shared by the whole process, so pings running
 * side by side can tell their replies apart.
 */
#include "net/IcmpEcho.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lorvex {

namespace {

constexpr size_t kPayloadSize = 32;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;

std::atomic<uint16_t> nextSequence{1};

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Tries the datagram type first, which Linux can allow without privileges; a raw socket needs
// CAP_NET_RAW. kind is 0 when neither opens.
int OpenIcmpSocket(int& kind) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd >= 0) {
    kind = SOCK_DGRAM;
    return fd;
  }
  fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  kind = fd >= 0 ? SOCK_RAW : 0;
  return fd;
}

bool ResolveIPv4(const std::string& host, sockaddr_in& out) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(&out, ai->ai_addr, sizeof(sockaddr_in));
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  return found;
}

// The Internet checksum over big-endian 16-bit words, an odd last byte counting as the high half
// of a word. Carries are folded back in: a sum of 0x2F00E becomes 0xF010, and its complement
// 0x0FEF is returned.
uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += (uint32_t(data[i]) << 8) | data[i + 1];
  if (size & 1) sum += uint32_t(data[size - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// Checks one received datagram for our echo reply; for a raw socket the IP
// header comes first, and our own request may show up on loopback.
bool IsOurReply(const uint8_t* data, size_t size, int kind, uint16_t id, uint16_t sequence) {
  if (kind == SOCK_RAW) {
    if (size < 20) return false;
    // The low four bits give the header length in 32-bit words: 5 means 20 bytes, 6 means 24 with
    // options.
    size_t headerSize = size_t(data[0] & 0x0F) * 4;
    if (headerSize < 20 || size < headerSize) return false;
    data += headerSize;
    size -= headerSize;
  }
  if (size < 8) return false;
  if (data[0] != kEchoReply || data[1] != 0) return false;
  uint16_t gotId = uint16_t((data[4] << 8) | data[5]);
  uint16_t gotSequence = uint16_t((data[6] << 8) | data[7]);
  // A datagram socket's identifier is chosen by the kernel, which also
  // filters replies by it.
  if (kind == SOCK_RAW && gotId != id) return false;
  // The reply must carry some payload, but its content is not compared.
  return gotSequence == sequence && size > 8;
}

}  // namespace

TIcmpEcho::TIcmpEcho(std::string host, int replyWaitMs)
    : host_(std::move(host)), replyWaitMs_(replyWaitMs < 0 ? 0 : replyWaitMs) {}

bool TIcmpEcho::Ping() noexcept {
  try {
    sockaddr_in target{};
    if (!ResolveIPv4(host_, target)) return false;
    int kind = 0;
    TFd fd(OpenIcmpSocket(kind));
    if (fd.Get() < 0) return false;

    // Matters for a raw socket only, where replies to other processes' pings arrive as well.
    const uint16_t id = uint16_t(::getpid() ^ 0x4C52);
    const uint16_t sequence = nextSequence.fetch_add(1);
    std::array<uint8_t, 8 + kPayloadSize> packet{};
    packet[0] = kEchoRequest;
    packet[4] = uint8_t(id >> 8);
    packet[5] = uint8_t(id);
    packet[6] = uint8_t(sequence >> 8);
    packet[7] = uint8_t(sequence);
    for (size_t i = 0; i < kPayloadSize; ++i) packet[8 + i] = uint8_t('a' + i % 26);
    // The sum is taken while bytes 2 and 3 are still zero, as the checksum requires, and stored
    // afterwards.
    const uint16_t sum = Checksum(packet.data(), packet.size());
    packet[2] = uint8_t(sum >> 8);
    packet[3] = uint8_t(sum);

    ssize_t sent;
    do {
      sent = ::sendto(fd.Get(), packet.data(), packet.size(), 0,
                      reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    } while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(packet.size())) return false;
    // With a wait of 0, or a negative one clamped to 0, success means only that the request was
    // sent.
    if (replyWaitMs_ == 0) return true;

    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait, so unrelated datagrams cannot prolong it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(replyWaitMs_);
    std::array<uint8_t, 1500> buffer{};
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast drops fractions, so less than 1 ms left already counts as expired.
      if (left.count() <= 0) return false;
      pollfd pfd{fd.Get(), POLLIN, 0};
      int ready = ::poll(&pfd, 1, int(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (ready == 0) return false;
      sockaddr_in from{};
      socklen_t fromSize = sizeof(from);
      ssize_t got = ::recvfrom(fd.Get(), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (got < 0) {
        // The socket does not block, so a wake-up with nothing to read goes back to poll with the
        // time that remains.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      if (from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
      if (IsOurReply(buffer.data(), size_t(got), kind, id, sequence)) return true;
    }
  } catch (...) {
    // Ping is noexcept, so an exception such as a failed allocation must end here as a failed
    // ping.
    return false;
  }
}

// Opens a socket just to learn its type and closes it again; 0 means that no ping can be sent at
// the moment.
int IcmpSocketKind() noexcept {
  int kind = 0;
  int fd = OpenIcmpSocket(kind);
  if (fd >= 0) ::close(fd);
  return kind;
}

std::string GsmPingTarget(const std::string& gatewayGsm) {
  if (gatewayGsm.empty()) return {};
  std::string target = gatewayGsm;
  target.back() = target.back() == '5' ? '6' : '5';
  return target;
}

}  // namespace lorvex
