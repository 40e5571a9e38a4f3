// A plain UDP socket on 127.0.0.1 for tests, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace lorvex::test {

class UdpTestClient {
 public:
  UdpTestClient() { fd_ = BindLoopback(SOCK_DGRAM, port_); }
  ~UdpTestClient() { ::close(fd_); }
  uint16_t Port() const { return port_; }

  void SendTo(uint16_t port, const std::vector<uint8_t>& data) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // Waits up to `ms` for one datagram; returns false on time-out.
  bool Receive(std::vector<uint8_t>& out, uint16_t& fromPort, int ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    out.assign(buf, buf + n);
    fromPort = ntohs(from.sin_port);
    return true;
  }
  // Waits up to `ms` for one datagram and drops it; false on time-out.
  bool Receive(int ms) const {
    std::vector<uint8_t> data;
    uint16_t fromPort = 0;
    return Receive(data, fromPort, ms);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};


}  // namespace lorvex::test
