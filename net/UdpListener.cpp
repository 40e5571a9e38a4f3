#include "net/UdpListener.h"

#include "net/AdapterAddresses.h"

#include <asio.hpp>

#include "engine/RxRing.h"

namespace lorvex {

struct TUdpListener::Impl {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  asio::ip::udp::endpoint peer;
  // A datagram longer than a slot is cut by the kernel to the slot's size.
  std::array<uint8_t, kFrameSlotSize> buffer{};
  std::thread thread;
  std::mutex sendMutex;
  RxRing* ring = nullptr;
  uint8_t interfaceIndex = 0;

  void StartReceive() {
    socket.async_receive_from(asio::buffer(buffer), peer,
                              [this](const asio::error_code& err, std::size_t n) {
                                if (err == asio::error::operation_aborted || !socket.is_open())
                                  return;
                                if (!err) {
                                  std::string from = peer.address().to_string();
                                  ring->Write(buffer.data(), n, from, peer.port(), interfaceIndex);
                                }
                                StartReceive();
                              });
  }
};

TUdpListener::TUdpListener(uint8_t interfaceIndex, RxRing& ring)
    : interfaceIndex_(interfaceIndex), ring_(ring) {}

TUdpListener::~TUdpListener() { Deactivate(); }

std::string TUdpListener::Activate(const std::string& address, uint16_t port) {
  Deactivate();
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(address, ec);
  if (ec) return ec.message();
  auto impl = std::make_unique<Impl>();
  impl->socket.open(asio::ip::udp::v4(), ec);
  if (!ec) impl->socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) impl->socket.bind(asio::ip::udp::endpoint(addr, port), ec);
  if (ec) return ec.message();
  localPort_ = impl->socket.local_endpoint(ec).port();
  {
    std::lock_guard<std::mutex> g(addressMutex_);
    localAddress_ = addr.to_string();
  }

  impl->ring = &ring_;
  impl->interfaceIndex = interfaceIndex_;
  impl->StartReceive();
  impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
  impl_ = std::move(impl);
  active_.store(true);
  return {};
}

void TUdpListener::Deactivate() {
  if (!impl_) return;
  active_.store(false);
  asio::post(impl_->io, [raw = impl_.get()] {
    asio::error_code ec;
    raw->socket.close(ec);
  });
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  {
    std::lock_guard<std::mutex> g(impl_->sendMutex);
    asio::error_code ec;
    impl_->socket.close(ec);
  }
  impl_.reset();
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
  if (!impl_ || !active_.load()) return false;
  asio::error_code ec;
  auto addr = asio::ip::make_address_v4(std::string(address), ec);
  if (ec) return false;
  std::lock_guard<std::mutex> g(impl_->sendMutex);
  impl_->socket.send_to(asio::buffer(data, size), asio::ip::udp::endpoint(addr, port), 0, ec);
  return !ec;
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
  if (interfaceIndex >= kInterfaceCount) return false;
  return listeners_[interfaceIndex]->Send(address, port, data, size);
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
