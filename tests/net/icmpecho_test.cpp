/*
 * Checks ICMP echo against the loopback address, and the rule that derives a ping target from a
 * gateway address. The loopback cases run only where the process may open an ICMP socket and are
 * skipped elsewhere, so a pass there depends on the machine's settings. The empty host and the
 * address table run everywhere.
 */
#include "net/IcmpEcho.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lorvex {
namespace {

// Empty when this process may open an ICMP socket of some kind, else why not.
std::string WhyNoIcmpSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  // Copied at once, since the raw attempt below overwrites errno and both reasons go into the
  // message.
  std::string dgram = std::strerror(errno);
  fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  return "no ICMP socket allowed: datagram (net.ipv4.ping_group_range): " + dgram +
         "; raw (CAP_NET_RAW): " + std::strerror(errno);
}

struct TEchoCase {
  const char* name;
  int replyWaitMs;
};

class IcmpEchoLoopback : public ::testing::TestWithParam<TEchoCase> {};

TEST_P(IcmpEchoLoopback, Succeeds) {
  std::string why = WhyNoIcmpSocket();
  if (!why.empty()) GTEST_SKIP() << why;
  TIcmpEcho echo("127.0.0.1", GetParam().replyWaitMs);
  EXPECT_TRUE(echo.Ping());
  EXPECT_TRUE(echo.Ping());  // a second request on the same client
}

const TEchoCase kEchoCases[] = {{"WithReply", kInternetEchoWaitMs}, {"SendOnly", kGsmEchoWaitMs}};

INSTANTIATE_TEST_SUITE_P(Cases, IcmpEchoLoopback, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcmpEcho, EmptyHostFailsCleanly) {
  TIcmpEcho echo("", kInternetEchoWaitMs);
  EXPECT_FALSE(echo.Ping());
}

TEST(IcmpEcho, ReportsWhetherItMayOpenASocket) {
  // Both sides ask about the same process, so this holds on a machine that grants ICMP sockets and
  // on one that doesn't.
  EXPECT_EQ(IcmpSocketKind() != 0, WhyNoIcmpSocket().empty());
}

struct TGsmCase {
  const char* gateway;
  const char* target;
};

class GsmPingTargetTable : public ::testing::TestWithParam<TGsmCase> {};

TEST_P(GsmPingTargetTable, DerivesFromTheGateway) {
  EXPECT_EQ(GsmPingTarget(GetParam().gateway), GetParam().target);
}

// The last number becomes 5, but 5 gives 6 and 15 gives 16, so no address here is its own target.
// An empty gateway stays empty.
const TGsmCase kGsmCases[] = {
    {"192.168.0.1", "192.168.0.5"}, {"10.1.1.5", "10.1.1.6"}, {"10.1.1.15", "10.1.1.16"},
    {"0.0.0.0", "0.0.0.5"},         {"10.1.1.6", "10.1.1.5"}, {"", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, GsmPingTargetTable, ::testing::ValuesIn(kGsmCases));

}  // namespace
}  // namespace lorvex
