// The real server under a flood of spoofed echoes from port 0 (a raw socket
// on loopback, so root only): none is answered, the event pane gets no line
// for them, and the process does not grow while nobody reads its output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/net/UdpTestClient.h"
#include "tests/shell/qt/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::PortBound;
using lorvex::test::Server;
using lorvex::test::UdpTestClient;
using lorvex::test::WaitUntil;

uint8_t Crc8(const uint8_t* d, std::size_t n) {
  uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = d[i];
    for (int k = 0; k < 8; ++k) {
      const bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

std::vector<uint8_t> Echo(uint8_t tag) {
  std::vector<uint8_t> f{0xEF, 0x08, 0x55, 0xBC, 1, 2, 3, tag, 0, 0};
  f[9] = Crc8(f.data(), 9);
  return f;
}

long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Floods : public ::testing::Test {
 protected:
  Floods() {
    dir = fs::temp_directory_path() / ("lvx-fl-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = FreeUdpPort();
    std::ofstream(dir / "lorvex-server.ini")
        << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port
        << "\n[Cipher]\nSystemKey=00112233445566778899\n";
  }
  ~Floods() override { fs::remove_all(dir); }

  fs::path dir;
  uint16_t port = 0;
};

TEST_F(Floods, PortZeroEchoFloodGivesNoLinesAndFlatMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "a source port 0 needs a raw socket";
  // Registration open: the debug lines a failed send would give are shown.
  Server s(std::string(LORVEX_BIN_DIR) + "/lorvex-server", dir, {"--register", "always"});
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }));
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  const long before = RssKb(s.Pid());

  int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  ASSERT_GE(raw, 0);
  const std::vector<uint8_t> echo = Echo(1);
  uint8_t packet[64] = {};
  auto* ip = reinterpret_cast<iphdr*>(packet);
  auto* udp = reinterpret_cast<udphdr*>(packet + sizeof(iphdr));
  const std::size_t total = sizeof(iphdr) + sizeof(udphdr) + echo.size();
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 64;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(static_cast<uint16_t>(total));
  ip->saddr = htonl(INADDR_LOOPBACK);
  ip->daddr = htonl(INADDR_LOOPBACK);
  udp->source = 0;
  udp->dest = htons(port);
  udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + echo.size()));
  std::memcpy(packet + sizeof(iphdr) + sizeof(udphdr), echo.data(), echo.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The raw path works: the same packet from an ordinary port is answered.
  UdpTestClient probe;
  udp->source = htons(probe.Port());
  ::sendto(raw, packet, total, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::vector<uint8_t> got;
  uint16_t from = 0;
  ASSERT_TRUE(probe.Receive(got, from));
  EXPECT_EQ(got, echo);
  udp->source = 0;

  constexpr int kFlood = 20000;
  for (int i = 0; i < kFlood; ++i)
    ::sendto(raw, packet, total, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(raw);

  // An echo of an ordinary sender comes back once everything before it is handled.
  // (The kernel may drop it behind the flood: sent again until answered.)
  bool answered = false;
  for (int attempt = 0; attempt < 40 && !answered; ++attempt) {
    probe.SendTo(port, Echo(2));
    answered = probe.Receive(got, from, 250) && got == Echo(2);
  }
  ASSERT_TRUE(answered);
  const long after = RssKb(s.Pid());

  EXPECT_EQ(s.Stop(SIGTERM), 0);
  // The port, the close: nothing for the flood.
  const std::string pane = s.Output();
  EXPECT_EQ(std::count(pane.begin(), pane.end(), '\n'), 2) << pane;
  EXPECT_EQ(s.Output().find("недоступен"), std::string::npos);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << "kB grown: " << (after - before);
}

}  // namespace
