// The yardstick for the load run: a bare UDP echo on loopback that sends
// every datagram straight back, so that the server's figures can be set
// against what the machine does with no work at all in the same run.
// Usage: udp_echo PORT   (runs until SIGTERM or SIGINT)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: udp_echo PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("udp_echo: bind");
    return 1;
  }
  struct sigaction sa{};
  sa.sa_handler = OnSignal;  // no SA_RESTART: the blocking receive ends
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  unsigned char data[2048];
  while (!stop) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n < 0) continue;
    ::sendto(fd, data, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer), len);
  }
  ::close(fd);
  return 0;
}
