/*
 * Converts IPv4 addresses between numbers and text in stack buffers, and drives sendmmsg over a
 * batch until each message has its entry in the caller's sent array. The functions share no state;
 * FormatIpv4 takes host order while ParseIpv4 yields network order, so a value going from one to
 * the other needs a byte swap.
 */
#include "net/DatagramBatch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lorvex {

namespace {

int SystemSendMmsg(int fd, mmsghdr* messages, unsigned count, int flags) {
  return ::sendmmsg(fd, messages, count, flags);
}

}  // namespace

std::size_t FormatIpv4(uint32_t hostOrder, char (&out)[kIpv4TextSize]) {
  std::size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned part = (hostOrder >> shift) & 0xFFu;
    if (part >= 100) out[n++] = static_cast<char>('0' + part / 100);
    // The test is on the whole part, not on this digit, so 105 keeps its middle zero.
    if (part >= 10) out[n++] = static_cast<char>('0' + part / 10 % 10);
    out[n++] = static_cast<char>('0' + part % 10);
    if (shift) out[n++] = '.';
  }
  out[n] = '\0';
  return n;
}

bool ParseIpv4(std::string_view text, uint32_t& networkOrder) {
  char z[kIpv4TextSize];
  if (text.size() >= sizeof z) return false;
  std::memcpy(z, text.data(), text.size());
  z[text.size()] = '\0';
  in_addr a{};
  if (::inet_pton(AF_INET, z, &a) != 1) return false;
  networkOrder = a.s_addr;
  return true;
}

void SendInOrder(int fd, mmsghdr* messages, std::size_t count, bool* sent,
                 SendMmsgFunction sendFunction) {
  if (!sendFunction) sendFunction = SystemSendMmsg;
  std::size_t i = 0;
  while (i < count) {
    const int r = sendFunction(fd, messages + i, static_cast<unsigned>(count - i), 0);
    if (r > 0) {
      // With five messages and r = 2, entries 0 and 1 become true and the next call starts at
      // message 2.
      const std::size_t done = std::min(static_cast<std::size_t>(r), count - i);
      for (std::size_t k = 0; k < done; ++k) sent[i + k] = true;
      i += done;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // The first message of the rest was refused (or nothing was taken): it
    // is lost as a single send would be, the others still go.
    sent[i++] = false;
  }
}

}  // namespace lorvex
