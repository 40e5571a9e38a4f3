/*
 * Exercises UDP reception into a ring and sending through a set of listeners, all over loopback.
 * Activate returns an empty string on success and an error text otherwise. Tests bind port 0 to
 * let the system pick a free port and then ask LocalPort for it, so they don't depend on a fixed
 * number being free.
 */
#include "net/UdpListener.h"

#include <gtest/gtest.h>

#include "engine/RxRing.h"
#include "tests/net/UdpTestClient.h"

namespace lorvex {
namespace {

using test::UdpTestClient;
using test::WaitUntil;

TEST(UdpListener, StoresDatagramsWithPeerAndInterfaceAndCutsLongOnes) {
  RxRing ring;
  TUdpListener listener(1, ring);
  ASSERT_EQ(listener.Activate("127.0.0.1", 0), "");
  ASSERT_NE(listener.LocalPort(), 0);
  UdpTestClient client;
  std::vector<uint8_t> big(200);
  // Each byte holds its own index, so data[127] == 127 below shows that the first 128 of the 200
  // bytes were kept, in place.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  client.SendTo(listener.LocalPort(), big);
  client.SendTo(listener.LocalPort(), {0xEF, 0x01});
  // Both datagrams must be in the ring before it is read, as arrival is not immediate.
  ASSERT_TRUE(WaitUntil([&] { return ring.Received() == 2; }));
  RxSlot s;
  ASSERT_TRUE(ring.Read(s));
  EXPECT_EQ(s.length, 128);
  EXPECT_EQ(s.data[127], 127);
  EXPECT_EQ(s.PeerAddress(), "127.0.0.1");
  EXPECT_EQ(s.peerPort, client.Port());
  EXPECT_EQ(s.interfaceIndex, 1);
  ASSERT_TRUE(ring.Read(s));
  // The 72 bytes cut from the first datagram must not turn up as a slot of their own or in this
  // one.
  EXPECT_EQ(s.length, 2);
}

TEST(UdpListener, SendsFromTheListenersPort) {
  RxRing ring;
  TUdpListeners listeners(ring);
  ASSERT_EQ(listeners.Listener(2).Activate("127.0.0.1", 0), "");
  UdpTestClient client;
  const uint8_t d[3] = {1, 2, 3};
  ASSERT_TRUE(listeners.Send(2, "127.0.0.1", client.Port(), d, 3));
  std::vector<uint8_t> got;
  uint16_t from = 0;
  ASSERT_TRUE(client.Receive(got, from));
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(from, listeners.Listener(2).LocalPort());
  // No such interface, an inactive one, or a malformed address: nothing sent.
  EXPECT_FALSE(listeners.Send(3, "127.0.0.1", client.Port(), d, 3));
  EXPECT_FALSE(listeners.Send(0, "127.0.0.1", client.Port(), d, 3));
  EXPECT_FALSE(listeners.Send(2, "127.0.0.1; rm", client.Port(), d, 3));
}

TEST(UdpListener, ConflictsAndForeignAddressesFailCleanly) {
  RxRing ring;
  TUdpListener first(0, ring), second(1, ring);
  ASSERT_EQ(first.Activate("127.0.0.1", 0), "");
  // The first listener still holds the port, so the second must report an error and stay inactive.
  EXPECT_NE(second.Activate("127.0.0.1", first.LocalPort()), "");
  EXPECT_FALSE(second.Active());
  // An address this machine does not have (documentation range).
  EXPECT_NE(second.Activate("203.0.113.7", 0), "");
  EXPECT_NE(second.Activate("not an address", 0), "");
  EXPECT_FALSE(second.Active());
}

TEST(UdpListener, DeactivateStopsReceivingAndFreesThePort) {
  RxRing ring;
  TUdpListener listener(0, ring);
  ASSERT_EQ(listener.Activate("127.0.0.1", 0), "");
  uint16_t port = listener.LocalPort();
  listener.Deactivate();
  EXPECT_FALSE(listener.Active());
  TUdpListener again(0, ring);
  // The first listener object still exists here, so it is Deactivate, not its destructor, that
  // must have released the port.
  EXPECT_EQ(again.Activate("127.0.0.1", port), "");
}

}  // namespace
}  // namespace lorvex
