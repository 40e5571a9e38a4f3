// The listeners' batched paths: address text both ways, sendmmsg carried past
// partial sends and refused messages, a batch over real sockets keeping its
// order, and the receive loop taking bursts and stopping on request.
#include "net/DatagramBatch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/RxRing.h"
#include "engine/SendBatch.h"
#include "net/UdpListener.h"
#include "tests/net/UdpTestClient.h"

namespace lorvex {
namespace {

using test::UdpTestClient;
using test::WaitUntil;

TEST(Ipv4Text, FormatsAndParsesBothWays) {
  const struct {
    uint32_t host;
    const char* text;
  } cases[] = {
      {0x00000000u, "0.0.0.0"},          {0x7F000001u, "127.0.0.1"},
      {0xC0A864C8u, "192.168.100.200"},  {0xFFFFFFFFu, "255.255.255.255"},
      {0x0A000301u, "10.0.3.1"},         {0x01090A63u, "1.9.10.99"},
  };
  for (const auto& c : cases) {
    char out[kIpv4TextSize];
    EXPECT_EQ(FormatIpv4(c.host, out), std::string(c.text).size()) << c.text;
    EXPECT_STREQ(out, c.text);
    uint32_t parsed = 0;
    ASSERT_TRUE(ParseIpv4(c.text, parsed)) << c.text;
    EXPECT_EQ(ntohl(parsed), c.host) << c.text;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4",
                          "127.0.0.1; rm", "1234567890123456789", "a.b.c.d"}) {
    uint32_t parsed = 0x12345678;
    EXPECT_FALSE(ParseIpv4(bad, parsed)) << bad;
    EXPECT_EQ(parsed, 0x12345678u) << bad;
  }
}

// A scripted sendmmsg: each call takes the next step and records where it
// was asked to start and how many it was offered.
struct Step {
  int result;
  int error;
};
std::vector<Step> gScript;
std::size_t gNext = 0;
mmsghdr* gBase = nullptr;
std::vector<std::pair<std::size_t, unsigned>> gCalls;

int ScriptedSend(int, mmsghdr* messages, unsigned count, int) {
  gCalls.emplace_back(static_cast<std::size_t>(messages - gBase), count);
  const Step s = gNext < gScript.size() ? gScript[gNext++] : Step{static_cast<int>(count), 0};
  if (s.result < 0) errno = s.error;
  return s.result;
}

TEST(SendInOrder, GoesOnPastPartialSendsAndRefusedMessages) {
  const struct {
    const char* name;
    std::vector<Step> script;
    std::vector<bool> sent;
    std::vector<std::pair<std::size_t, unsigned>> calls;
  } cases[] = {
      {"all at once", {{5, 0}}, {true, true, true, true, true}, {{0, 5}}},
      {"partial", {{2, 0}, {1, 0}, {2, 0}}, {true, true, true, true, true},
       {{0, 5}, {2, 3}, {3, 2}}},
      {"refused in the middle", {{2, 0}, {-1, EPERM}, {2, 0}}, {true, true, false, true, true},
       {{0, 5}, {2, 3}, {3, 2}}},
      {"interrupted", {{-1, EINTR}, {5, 0}}, {true, true, true, true, true}, {{0, 5}, {0, 5}}},
      {"nothing taken", {{0, 0}, {4, 0}}, {false, true, true, true, true}, {{0, 5}, {1, 4}}},
      {"last refused", {{4, 0}, {-1, ECONNREFUSED}}, {true, true, true, true, false},
       {{0, 5}, {4, 1}}},
      {"every one refused", {{-1, EPERM}, {-1, EPERM}, {-1, EPERM}, {-1, EPERM}, {-1, EPERM}},
       {false, false, false, false, false}, {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}}},
  };
  for (const auto& c : cases) {
    mmsghdr messages[5]{};
    bool sent[5] = {true, false, true, false, true};
    gScript = c.script;
    gNext = 0;
    gBase = messages;
    gCalls.clear();
    SendInOrder(-1, messages, 5, sent, ScriptedSend);
    EXPECT_EQ(std::vector<bool>(sent, sent + 5), c.sent) << c.name;
    EXPECT_EQ(gCalls, c.calls) << c.name;
  }
}

TEST(SendBatch, KeepsOrderAcrossInterfacesAndSkipsWhatCannotGo) {
  RxRing ring;
  TUdpListeners listeners(ring);
  ASSERT_EQ(listeners.Listener(0).Activate("127.0.0.1", 0), "");
  ASSERT_EQ(listeners.Listener(1).Activate("127.0.0.1", 0), "");
  UdpTestClient device;
  const struct {
    uint8_t interfaceIndex;
    const char* address;
    bool goes;
  } items[] = {
      {0, "127.0.0.1", true},  {0, "127.0.0.1", true},     {1, "127.0.0.1", true},
      {1, "not.an.address", false}, {0, "127.0.0.1", true}, {2, "127.0.0.1", false},
      {7, "127.0.0.1", false}, {1, "127.0.0.1", true},
  };
  TSendBatch batch;
  for (std::size_t i = 0; i < std::size(items); ++i) {
    const uint8_t d[3] = {0xA5, static_cast<uint8_t>(i), 0x5A};
    ASSERT_TRUE(batch.Add(items[i].interfaceIndex, items[i].address, device.Port(), d, 3));
  }
  bool ok[TSendBatch::kCapacity] = {};
  listeners.SendBatch(batch.Items(), batch.Size(), ok);
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_EQ(ok[i], items[i].goes) << i;
    if (!items[i].goes) continue;
    std::vector<uint8_t> got;
    uint16_t from = 0;
    ASSERT_TRUE(device.Receive(got, from)) << i;
    EXPECT_EQ(got, (std::vector<uint8_t>{0xA5, static_cast<uint8_t>(i), 0x5A}));
    EXPECT_EQ(from, listeners.Listener(items[i].interfaceIndex).LocalPort()) << i;
  }
  EXPECT_FALSE(device.Receive(50));
}

TEST(SendBatch, RefusesWhatDoesNotFitASlot) {
  TSendBatch batch;
  const std::vector<uint8_t> big(kFrameSlotSize + 1, 0x11);
  EXPECT_FALSE(batch.Add(0, "127.0.0.1", 1, big.data(), big.size()));
  EXPECT_FALSE(batch.Add(0, "1234567890123456", 1, big.data(), 1));
  EXPECT_EQ(batch.Size(), 0u);
  for (std::size_t i = 0; i < TSendBatch::kCapacity; ++i)
    ASSERT_TRUE(batch.Add(0, "255.255.255.255", 1, big.data(), kFrameSlotSize));
  EXPECT_TRUE(batch.Full());
  EXPECT_FALSE(batch.Add(0, "127.0.0.1", 1, big.data(), 1));
  EXPECT_EQ(batch.Items()[TSendBatch::kCapacity - 1].Address(), "255.255.255.255");
}

TEST(UdpListener, TakesABurstFromTwoSendersInOrder) {
  RxRing ring;
  TUdpListener listener(2, ring);
  ASSERT_EQ(listener.Activate("127.0.0.1", 0), "");
  UdpTestClient a, b;
  // More than one receive call takes at once, and below the ring's room.
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i)
    (i % 2 ? b : a).SendTo(listener.LocalPort(), {static_cast<uint8_t>(i), 0x01});
  // An empty datagram is stored too, with no bytes.
  a.SendTo(listener.LocalPort(), {});
  ASSERT_TRUE(WaitUntil([&] { return ring.Received() == kCount + 1; }));
  RxSlot s;
  std::vector<int> fromA, fromB;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(ring.Read(s));
    ASSERT_EQ(s.length, 2);
    EXPECT_EQ(s.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(s.interfaceIndex, 2);
    ASSERT_TRUE(s.peerPort == a.Port() || s.peerPort == b.Port());
    (s.peerPort == a.Port() ? fromA : fromB).push_back(s.data[0]);
  }
  ASSERT_TRUE(ring.Read(s));
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.peerPort, a.Port());
  ASSERT_EQ(fromA.size(), kCount / 2u);
  ASSERT_EQ(fromB.size(), kCount / 2u);
  for (int i = 0; i < kCount / 2; ++i) {
    EXPECT_EQ(fromA[i], 2 * i);
    EXPECT_EQ(fromB[i], 2 * i + 1);
  }
}

TEST(UdpListener, StopsOnRequestWhateverItWasDoing) {
  RxRing ring;
  UdpTestClient device;
  TUdpListener listener(0, ring);
  // Idle, just after a datagram, with datagrams still waiting in the socket,
  // and after a send that the peer refused: Deactivate ends the receive
  // thread every time (a hang here is the fault), and the port is free again.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(listener.Activate("127.0.0.1", 0), "") << round;
    const uint16_t port = listener.LocalPort();
    if (round == 1) {
      device.SendTo(port, {1});
      ASSERT_TRUE(WaitUntil([&] { return ring.Received() > 0; }));
    }
    if (round == 2)
      for (int i = 0; i < 50; ++i) device.SendTo(port, {2});
    if (round == 3) {
      const uint64_t before = ring.Received();
      uint16_t closedPort = 0;
      { UdpTestClient gone; closedPort = gone.Port(); }
      const uint8_t d[1] = {3};
      listener.Send("127.0.0.1", closedPort, d, 1);
      device.SendTo(port, {4});
      ASSERT_TRUE(WaitUntil([&] { return ring.Received() == before + 1; }));
    }
    listener.Deactivate();
    EXPECT_FALSE(listener.Active());
    TUdpListener again(1, ring);
    EXPECT_EQ(again.Activate("127.0.0.1", port), "") << round;
  }
}

}  // namespace
}  // namespace lorvex
