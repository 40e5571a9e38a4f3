// A stranger floods a registered device's cell index with random envelopes
// through the real listener and worker while the device keeps sending its
// keep-alives: every keep-alive is answered and the cell's receive counter
// moves only by the device's own telegrams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "net/UdpListener.h"
#include "tests/engine/IntakeFixture.h"
#include "tests/net/UdpTestClient.h"

namespace lorvex {
namespace {

using test::Bytes;
using test::UdpTestClient;
using ::testing::HasSubstr;

class StrangerFlood : public ::testing::Test {
 protected:
  StrangerFlood() : reports(settings), listeners(engine.Ring()) {
    engine.SetSender(&listeners);
    EXPECT_EQ(listeners.Listener(0).Activate("127.0.0.1", 0), "");
    port = listeners.Listener(0).LocalPort();
    engine.StartWorkers();
  }
  ~StrangerFlood() override {
    engine.StopWorkers();
    listeners.DeactivateAll();
  }
  Bytes Exchange(const UdpTestClient& c, const Bytes& d) {
    c.SendTo(port, d);
    Bytes got;
    uint16_t from = 0;
    if (!c.Receive(got, from)) return {};
    return dev.Open(got, k);
  }
  // Event-pane lines since the last call, without their time stamps.
  std::vector<std::string> EventLines() {
    reports.Drain(out);
    std::vector<std::string> lines;
    for (const ReportEntry& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text.substr(e.text.find(' ') + 1));
    return lines;
  }
  uint32_t RxCounter() {
    std::lock_guard<std::mutex> g(engine.Lock);
    return engine.Table().Cell(dev.cell).rxCounter();
  }

  TEngineSettings settings;
  TReportQueue reports;
  TCipherConstants k = TCipherConstants::Defaults();
  TEngine engine{reports, settings, k, "/nonexistent/t.ndx"};
  TUdpListeners listeners;
  uint16_t port = 0;
  test::TestDevice dev;
  std::vector<ReportEntry> out;
};

TEST_F(StrangerFlood, LiveDeviceIsAnsweredEveryTimeAndItsCounterUnmoved) {
  UdpTestClient device, stranger;
  settings.registrationEnabled = true;
  Bytes answer = Exchange(device, dev.Registration(0x07, 0x21, k));
  settings.registrationEnabled = false;
  ASSERT_EQ(answer.size(), 11u);
  dev.cell = static_cast<uint16_t>(answer[8] << 8 | answer[9]);

  // Random inner telegrams in a well-formed envelope for the device's cell:
  // about one in forty passes the inner check byte at some look-ahead value.
  std::mt19937 rng(14);
  const uint32_t start = RxCounter();
  constexpr int kKeepAlives = 6, kStrangerPerKeepAlive = 100;
  reports.Drain(out);
  for (int round = 0; round < kKeepAlives; ++round) {
    for (int i = 0; i < kStrangerPerKeepAlive; ++i) {
      Bytes f{0xEA, 0, static_cast<uint8_t>(dev.cell >> 8), static_cast<uint8_t>(dev.cell), 0xE9, 7};
      for (int b = 0; b < 8; ++b) f.push_back(static_cast<uint8_t>(rng()));
      stranger.SendTo(port, test::Framed(f));
    }
    const uint8_t seq = static_cast<uint8_t>(round + 1);
    Bytes a = Exchange(device, dev.Envelope(dev.KeepAlive(seq), k));
    EXPECT_EQ(a, test::Framed({0xEA, 0, 0x55, 0x08, 1, 2, 3, seq})) << "round " << round;
    // Each run of refused envelopes is told once, with the sender.
    EXPECT_EQ(EventLines(), (std::vector<std::string>{
                                "Ячейка " + std::to_string(dev.cell) + " Пульт.N=1/2/3: 20 телеграмм "
                                "подряд не расшифровано, последняя от 127.0.0.1:" +
                                std::to_string(stranger.Port()) + "."}))
        << "round " << round;
  }
  EXPECT_EQ(RxCounter(), start + kKeepAlives);
}

}  // namespace
}  // namespace lorvex
