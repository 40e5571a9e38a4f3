// One UDP listener per interface. Each runs its own receive thread that
// copies datagrams into the receive ring, several per system call when they
// come in a burst; any thread may send through it, so that a datagram to a
// device leaves from the listener's port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "engine/ClientRec.h"
#include "engine/EngineInterfaces.h"

namespace lorvex {

class RxRing;

class TUdpListener {
 public:
  TUdpListener(uint8_t interfaceIndex, RxRing& ring);
  ~TUdpListener();
  TUdpListener(const TUdpListener&) = delete;
  TUdpListener& operator=(const TUdpListener&) = delete;

  // Binds to the address and port and starts receiving. Returns an empty
  // string on success, else the system's error text (the listener stays
  // inactive).
  std::string Activate(const std::string& address, uint16_t port);
  void Deactivate();
  bool Active() const { return active_.load(); }
  uint16_t LocalPort() const { return localPort_; }
  // The address the listener is bound to ("0.0.0.0" for every address).
  std::string LocalAddress() const;

  bool Send(std::string_view address, uint16_t port, const uint8_t* data, std::size_t size);
  // Sends the datagrams in their order (their interface is not looked at);
  // ok[i] tells whether item i went out.
  void SendMany(const TOutDatagram* items, std::size_t count, bool* ok);

 private:
  struct Impl;
  uint8_t interfaceIndex_;
  RxRing& ring_;
  // Senders on any thread hold it shared; Activate and Deactivate, which
  // replace the socket, hold it alone.
  mutable std::shared_mutex implMutex_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> active_{false};
  uint16_t localPort_ = 0;
  mutable std::mutex addressMutex_;
  std::string localAddress_;
};

// The three listeners, and the engine's way of sending through them.
class TUdpListeners final : public IDatagramSender {
 public:
  explicit TUdpListeners(RxRing& ring);
  TUdpListener& Listener(uint8_t interfaceIndex) { return *listeners_[interfaceIndex]; }
  void DeactivateAll();
  bool Send(uint8_t interfaceIndex, std::string_view address, uint16_t port,
            const uint8_t* data, std::size_t size) override;
  void SendBatch(const TOutDatagram* items, std::size_t count, bool* ok) override;
  // Whether a datagram to this address and port would reach one of the
  // active listeners: its port, and its bound address, a loopback address or
  // (for a listener bound to every address) any address of this machine.
  bool IsOwnEndpoint(std::string_view address, uint16_t port) const;

 private:
  std::array<std::unique_ptr<TUdpListener>, kInterfaceCount> listeners_;
};

}  // namespace lorvex
