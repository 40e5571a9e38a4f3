// Plain echoes through the real listeners and the real Ethernet worker: an
// echo that names the server's own listener is never answered (it would loop
// inside the server), and one sender gets only a few answers per second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Intake.h"
#include "engine/ReportQueue.h"
#include "net/AdapterAddresses.h"
#include "net/UdpListener.h"
#include "tests/net/UdpTestClient.h"

namespace lorvex {
namespace {

using test::UdpTestClient;
using test::WaitUntil;
using ::testing::HasSubstr;

// Time stands still unless a test moves it.
class StillClock final : public IClock {
 public:
  TimePoint Now() const override { return now; }
  void SleepFor(std::chrono::milliseconds d) override { now += d; }
  TimePoint now{};
};

std::vector<uint8_t> Echo(uint8_t tag) {
  std::vector<uint8_t> f{0xEF, 0x08, 0x55, 0xBC, 1, 2, 3, tag, 0, 0};
  SetFrameCrc(f);
  return f;
}

// A second loopback sender, on an address of its own.
class OtherSender {
 public:
  OtherSender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~OtherSender() { ::close(fd_); }
  void SendTo(uint16_t port, const std::vector<uint8_t>& d) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool Receive(std::vector<uint8_t>& out) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    uint8_t buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return false;
    out.assign(buf, buf + n);
    return true;
  }

 private:
  int fd_ = -1;
};

class EchoGuard : public ::testing::Test {
 protected:
  EchoGuard() : reports(settings), listeners(engine.Ring()) {
    engine.SetSender(&listeners);
    engine.Intake().SetOwnEndpoint(
        [this](std::string_view a, uint16_t p) { return listeners.IsOwnEndpoint(a, p); });
    EXPECT_EQ(listeners.Listener(0).Activate("127.0.0.1", 0), "");
    port = listeners.Listener(0).LocalPort();
    engine.StartWorkers();
  }
  ~EchoGuard() override {
    engine.StopWorkers();
    listeners.DeactivateAll();
  }
  // A fresh sender's echo comes back: everything sent before it is handled.
  void Settle() {
    OtherSender probe;
    probe.SendTo(port, Echo(0xEE));
    std::vector<uint8_t> got;
    ASSERT_TRUE(probe.Receive(got));
    EXPECT_EQ(got, Echo(0xEE));
  }
  static int Count(const UdpTestClient& c) {
    int n = 0;
    while (c.Receive(0)) ++n;
    return n;
  }
  std::vector<std::string> EventLines() {
    std::vector<ReportEntry> out;
    reports.Drain(out);
    std::vector<std::string> lines;
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text);
    return lines;
  }

  StillClock clock;
  TEngineSettings settings;
  TReportQueue reports;
  TCipherConstants k = TCipherConstants::Defaults();
  TEngine engine{reports, settings, k, "/nonexistent/t.ndx", &clock};
  TUdpListeners listeners;
  uint16_t port = 0;
};

TEST_F(EchoGuard, ListenerKnowsItsOwnEndpoints) {
  EXPECT_TRUE(listeners.IsOwnEndpoint("127.0.0.1", port));
  EXPECT_TRUE(listeners.IsOwnEndpoint("127.0.0.2", port));
  EXPECT_FALSE(listeners.IsOwnEndpoint("127.0.0.1", static_cast<uint16_t>(port + 1)));
  EXPECT_FALSE(listeners.IsOwnEndpoint("192.0.2.1", port));
}

TEST(EchoGuardAnyAddress, ListenerOnEveryAddressOwnsEachAddressOfTheMachine) {
  RxRing ring;
  TUdpListeners listeners(ring);
  ASSERT_EQ(listeners.Listener(1).Activate("0.0.0.0", 0), "");
  const uint16_t port = listeners.Listener(1).LocalPort();
  for (const TAdapterAddress& a : ListAdapterAddresses()) {
    EXPECT_TRUE(listeners.IsOwnEndpoint(a.address, port)) << a.address;
    EXPECT_FALSE(listeners.IsOwnEndpoint(a.address, static_cast<uint16_t>(port + 1))) << a.address;
  }
  EXPECT_FALSE(listeners.IsOwnEndpoint("192.0.2.1", port));  // documentation range
  listeners.DeactivateAll();
  EXPECT_FALSE(listeners.IsOwnEndpoint("127.0.0.1", port));
}

TEST_F(EchoGuard, EchoNamingTheServersOwnListenerIsNeverAnswered) {
  // What a spoofed datagram from 127.0.0.1:<our port> puts into the ring.
  const std::vector<uint8_t> e = Echo(1);
  engine.Ring().Write(e.data(), e.size(), "127.0.0.1", port, 0);
  Settle();
  // The probe's echo and the spoofed one: no third datagram came back to us.
  EXPECT_EQ(engine.Ring().Received(), 2u);
}

TEST_F(EchoGuard, OneSenderGetsAFewAnswersAndOneLine) {
  UdpTestClient device;
  for (int i = 0; i < 50; ++i) device.SendTo(port, Echo(static_cast<uint8_t>(i)));
  ASSERT_TRUE(WaitUntil([&] { return engine.Ring().Received() == 50; }));
  Settle();
  EXPECT_EQ(Count(device), static_cast<int>(TEchoLimiter::kPerSourceBurst));
  std::vector<std::string> lines = EventLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("127.0.0.1"));
  // Seconds later the device is answered again.
  clock.now += std::chrono::seconds(10);
  device.SendTo(port, Echo(0x77));
  std::vector<uint8_t> got;
  uint16_t from = 0;
  ASSERT_TRUE(device.Receive(got, from));
  EXPECT_EQ(got, Echo(0x77));
}

}  // namespace
}  // namespace lorvex
