#include "net/UdpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/RxRing.h"
#include "net/AdapterAddresses.h"
#include "net/DatagramBatch.h"

namespace lorvex {

namespace {

// Datagrams taken from the socket by one receive call.
constexpr std::size_t kReceiveBatch = 32;
// Room in the socket for a burst while the ring is busy, as the echo has.
constexpr int kReceiveBuffer = 4 << 20;

std::string SystemText(int err) { return std::system_category().message(err); }

}  // namespace

struct TUdpListener::Impl {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> stop{false};
  RxRing* ring = nullptr;
  uint8_t interfaceIndex = 0;

  // Blocks in the system until at least one datagram is there, then takes
  // what else has arrived in the same call. Deactivate shuts the socket's
  // receive side down, which ends the wait.
  void ReceiveLoop() {
    mmsghdr messages[kReceiveBatch];
    iovec vectors[kReceiveBatch];
    sockaddr_in peers[kReceiveBatch];
    // A datagram longer than a slot is cut by the system to the slot's size.
    uint8_t buffers[kReceiveBatch][kFrameSlotSize];
    char texts[kReceiveBatch][kIpv4TextSize];
    RxIncoming incoming[kReceiveBatch];
    while (!stop.load(std::memory_order_acquire)) {
      for (std::size_t i = 0; i < kReceiveBatch; ++i) {
        vectors[i] = {buffers[i], kFrameSlotSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &peers[i];
        messages[i].msg_hdr.msg_namelen = sizeof peers[i];
      }
      const int n = ::recvmmsg(fd, messages, kReceiveBatch, MSG_WAITFORONE, nullptr);
      if (stop.load(std::memory_order_acquire)) break;
      if (n <= 0) {
        // An error left by an earlier send (refused port) is reported here
        // and means nothing for reception; only a broken socket ends it.
        if (n < 0 && (errno == EBADF || errno == ENOTSOCK || errno == EINVAL)) break;
        continue;
      }
      for (int i = 0; i < n; ++i) {
        const sockaddr_in& p = peers[i];
        RxIncoming& in = incoming[i];
        const std::size_t len = FormatIpv4(ntohl(p.sin_addr.s_addr), texts[i]);
        in.data = buffers[i];
        in.size = messages[i].msg_len;
        in.peerAddress = std::string_view(texts[i], len);
        in.peerPort = ntohs(p.sin_port);
      }
      ring->WriteBatch(incoming, static_cast<std::size_t>(n), interfaceIndex);
    }
  }
};

TUdpListener::TUdpListener(uint8_t interfaceIndex, RxRing& ring)
    : interfaceIndex_(interfaceIndex), ring_(ring) {}

TUdpListener::~TUdpListener() { Deactivate(); }

std::string TUdpListener::Activate(const std::string& address, uint16_t port) {
  Deactivate();
  uint32_t addr = 0;
  if (!ParseIpv4(address, addr)) return SystemText(EINVAL);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemText(errno);
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int err = errno;
    ::close(fd);
    return SystemText(err);
  }
  // A smaller buffer than asked (the system's limit) still works.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  sockaddr_in bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  localPort_ = ntohs(bound.sin_port);
  {
    char text[kIpv4TextSize];
    FormatIpv4(ntohl(addr), text);
    std::lock_guard<std::mutex> g(addressMutex_);
    localAddress_ = text;
  }

  auto impl = std::make_unique<Impl>();
  impl->fd = fd;
  impl->ring = &ring_;
  impl->interfaceIndex = interfaceIndex_;
  impl->thread = std::thread([raw = impl.get()] { raw->ReceiveLoop(); });
  {
    std::unique_lock<std::shared_mutex> g(implMutex_);
    impl_ = std::move(impl);
  }
  active_.store(true);
  return {};
}

void TUdpListener::Deactivate() {
  if (!impl_) return;
  active_.store(false);
  impl_->stop.store(true, std::memory_order_release);
  // Ends a receive that waits, also on an unconnected socket.
  ::shutdown(impl_->fd, SHUT_RD);
  if (impl_->thread.joinable()) impl_->thread.join();
  std::unique_ptr<Impl> gone;
  {
    std::unique_lock<std::shared_mutex> g(implMutex_);
    gone = std::move(impl_);
  }
  ::close(gone->fd);
  localPort_ = 0;
  std::lock_guard<std::mutex> g(addressMutex_);
  localAddress_.clear();
}

std::string TUdpListener::LocalAddress() const {
  std::lock_guard<std::mutex> g(addressMutex_);
  return localAddress_;
}

bool TUdpListener::Send(std::string_view address, uint16_t port, const uint8_t* data,
                        std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!ParseIpv4(address, to.sin_addr.s_addr)) return false;
  std::shared_lock<std::shared_mutex> g(implMutex_);
  if (!impl_ || !active_.load()) return false;
  const ssize_t n = ::sendto(impl_->fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
  return n == static_cast<ssize_t>(size);
}

void TUdpListener::SendMany(const TOutDatagram* items, std::size_t count, bool* ok) {
  std::size_t i = 0;
  while (i < count) {
    const std::size_t chunk = std::min(count - i, TSendBatch::kCapacity);
    mmsghdr messages[TSendBatch::kCapacity];
    iovec vectors[TSendBatch::kCapacity];
    sockaddr_in peers[TSendBatch::kCapacity];
    std::size_t itemOf[TSendBatch::kCapacity];
    bool sent[TSendBatch::kCapacity];
    std::size_t m = 0;
    for (std::size_t k = i; k < i + chunk; ++k) {
      const TOutDatagram& d = items[k];
      ok[k] = false;
      sockaddr_in& to = peers[m];
      to = {};
      to.sin_family = AF_INET;
      to.sin_port = htons(d.port);
      if (!ParseIpv4(d.Address(), to.sin_addr.s_addr)) continue;
      vectors[m] = {const_cast<uint8_t*>(d.data.data()), d.size};
      messages[m] = {};
      messages[m].msg_hdr.msg_name = &to;
      messages[m].msg_hdr.msg_namelen = sizeof to;
      messages[m].msg_hdr.msg_iov = &vectors[m];
      messages[m].msg_hdr.msg_iovlen = 1;
      itemOf[m++] = k;
    }
    if (m) {
      std::shared_lock<std::shared_mutex> g(implMutex_);
      if (impl_ && active_.load()) {
        SendInOrder(impl_->fd, messages, m, sent);
        for (std::size_t k = 0; k < m; ++k) ok[itemOf[k]] = sent[k];
      }
    }
    i += chunk;
  }
}

TUdpListeners::TUdpListeners(RxRing& ring) {
  for (uint8_t i = 0; i < kInterfaceCount; ++i)
    listeners_[i] = std::make_unique<TUdpListener>(i, ring);
}

void TUdpListeners::DeactivateAll() {
  for (auto& l : listeners_) l->Deactivate();
}

bool TUdpListeners::Send(uint8_t interfaceIndex, std::string_view address, uint16_t port,
                         const uint8_t* data, std::size_t size) {
  // Checked first, as the index goes straight into the array.
  if (interfaceIndex >= kInterfaceCount) return false;
  return listeners_[interfaceIndex]->Send(address, port, data, size);
}

void TUdpListeners::SendBatch(const TOutDatagram* items, std::size_t count, bool* ok) {
  // Runs of one interface go out together; the runs follow each other, so
  // the order of the whole batch is kept.
  std::size_t i = 0;
  while (i < count) {
    std::size_t end = i + 1;
    while (end < count && items[end].interfaceIndex == items[i].interfaceIndex) ++end;
    const uint8_t interfaceIndex = items[i].interfaceIndex;
    if (interfaceIndex < kInterfaceCount) {
      listeners_[interfaceIndex]->SendMany(items + i, end - i, ok + i);
    } else {
      for (std::size_t k = i; k < end; ++k) ok[k] = false;
    }
    i = end;
  }
}

bool TUdpListeners::IsOwnEndpoint(std::string_view address, uint16_t port) const {
  bool anyAddress = false;
  for (const auto& l : listeners_) {
    if (!l->Active() || l->LocalPort() != port) continue;
    const std::string bound = l->LocalAddress();
    if (bound == address || address.starts_with("127.")) return true;
    if (bound == "0.0.0.0") anyAddress = true;
  }
  if (!anyAddress) return false;
  // Asked only for a datagram from a listener's port: rare enough.
  for (const TAdapterAddress& a : ListAdapterAddresses())
    if (a.address == address) return true;
  return false;
}

}  // namespace lorvex
