// Plumbing of the listeners' batched receive and send: dotted IPv4 text
// without allocation, and sendmmsg carried past partial sends and failed
// messages so that a batch leaves whole and in order.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvex {

// Longest dotted IPv4 text ("255.255.255.255") and its terminating zero.
inline constexpr std::size_t kIpv4TextSize = 16;

// Writes the address (host byte order) as dotted decimal and a terminating
// zero into out; returns the length without the zero.
std::size_t FormatIpv4(uint32_t hostOrder, char (&out)[kIpv4TextSize]);

// Parses four dotted decimal parts as inet_pton does; false for anything
// else (the address then stays untouched). Result in network byte order.
bool ParseIpv4(std::string_view text, uint32_t& networkOrder);

using SendMmsgFunction = int (*)(int fd, mmsghdr* messages, unsigned count, int flags);

// Sends messages[0..count) in their order. A partial send goes on with the
// rest; a message the system refuses is marked unsent and the ones after it
// still go. sent[i] tells whether message i left.
void SendInOrder(int fd, mmsghdr* messages, std::size_t count, bool* sent,
                 SendMmsgFunction sendFunction = nullptr);

}  // namespace lorvex
