// One ICMP echo request to an IPv4 host, optionally waiting for the reply.
// Uses an unprivileged datagram ICMP socket where the system allows it
// (net.ipv4.ping_group_range) and a raw socket otherwise (CAP_NET_RAW).
// Every error is reported as false; nothing is thrown.
#pragma once

#include <string>

namespace lorvex {

inline constexpr int kInternetEchoWaitMs = 2000;
inline constexpr int kGsmEchoWaitMs = 0;  // keep-awake: send only

class TIcmpEcho {
 public:
  // host: dotted IPv4 address or a name resolved to IPv4.
  // replyWaitMs 0 sends without waiting; the result then says whether the
  // request went out.
  TIcmpEcho(std::string host, int replyWaitMs);

  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& Host() const { return host_; }

  // Sends one echo request; true when a reply of at least one byte arrived
  // in time (or, with no wait, when the request was sent).
  bool Ping() noexcept;

 private:
  std::string host_;
  int replyWaitMs_;
};

// Which ICMP socket this process may open: 0 none, else SOCK_DGRAM or
// SOCK_RAW.
int IcmpSocketKind() noexcept;

// The keep-awake target behind the GSM gateway: the gateway's last
// character becomes "6" when it is "5", "5" otherwise. Empty stays empty,
// meaning the target is left as it was.
std::string GsmPingTarget(const std::string& gatewayGsm);

}  // namespace lorvex
