/*
 * Checks that a routing table text is reduced to one gateway per adapter, and that the adapter
 * list includes loopback.
 */
#include "net/AdapterAddresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace lorvex {
namespace {

TEST(DefaultGatewaysTest, FirstDefaultRouteOfEachAdapter) {
  // The kernel prints each address word in host order: 0102A8C0 is 192.168.2.1.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0202A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wwan0\t0014140A\t0114140A\t0003\t0\t0\t5\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t00000000\t0001\t0\t0\t10\t00000000\t0\t0\t0\n"
      "broken line\n";
  // The second eth0 row, 0202A8C0, loses to the first. The wwan0 row names a gateway but its
  // destination is not zero, so it adds no entry, while eth1 keeps its zero gateway.
  const std::map<std::string, std::string> expected{{"eth0", "192.168.2.1"}, {"eth1", "0.0.0.0"}};
  EXPECT_EQ(DefaultGateways(table), expected);
  EXPECT_TRUE(DefaultGateways("").empty());
}

TEST(ListAdapterAddressesTest, LoopbackWithoutGatewayGivesItsOwnAddress) {
  // Loopback has no gateway, so its own address fills that field.
  const auto list = ListAdapterAddresses();
  EXPECT_THAT(list, ::testing::Contains(TAdapterAddress{"127.0.0.1", "127.0.0.1"}));
}

}  // namespace
}  // namespace lorvex
