// Which plain echoes are answered: never to system ports or port 0, never
// to the server's own listeners, a few a second per sender and a bounded
// number from all senders together, with one line per limited run.
#include <gmock/gmock.h>

#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Bytes EchoFrame() { return Framed({0xEF, 0, 0x55, 0xBC, 1, 2, 3, 0x01}); }

class EchoLimit : public IntakeTest {
 protected:
  void SetUp() override {
    engine->Intake().SetOwnEndpoint(
        [](std::string_view a, uint16_t p) { return a == "10.0.0.1" && p == 5000; });
  }
};

TEST_F(EchoLimit, AnsweredOnlyToOrdinaryPortsOfOtherHosts) {
  struct Case {
    const char* address;
    uint16_t port;
    bool answered;
  } cases[] = {
      {"10.0.0.9", 0, false},     {"10.0.0.9", 53, false},   {"10.0.0.9", 1023, false},
      {"10.0.0.9", 1024, true},   {"10.0.0.9", 40000, true}, {"10.0.0.1", 5000, false},
      {"10.0.0.1", 5001, true},   {"10.0.0.2", 5000, true},
  };
  for (const Case& c : cases) {
    sender.sent.clear();
    clock.now += std::chrono::seconds(10);  // every case starts with a full allowance
    Deliver(EchoFrame(), c.address, c.port);
    EXPECT_EQ(sender.sent.size(), c.answered ? 1u : 0u) << c.address << ":" << c.port;
    if (c.answered && !sender.sent.empty()) {
      EXPECT_EQ(sender.sent[0].data, EchoFrame());
    }
  }
}

TEST_F(EchoLimit, PortZeroFloodGivesNoLines) {
  settings.registrationEnabled = true;  // debug lines would show now
  for (int i = 0; i < 10000; ++i) Deliver(EchoFrame(), "127.0.0.1", 0);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(EchoLimit, OneSourceIsLimitedAloneOthersBehindItsAddressAreNot) {
  for (int i = 0; i < 100; ++i) Deliver(EchoFrame(), "10.0.0.9", 4000);
  EXPECT_EQ(sender.sent.size(), static_cast<std::size_t>(TEchoLimiter::kPerSourceBurst));
  EXPECT_THAT(Events(), ElementsAre(HasSubstr("10.0.0.9:4000")));
  // Another device behind the same NAT address.
  sender.sent.clear();
  Deliver(EchoFrame(), "10.0.0.9", 4001);
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(EchoLimit, ManyLimitedSourcesGiveFewLines) {
  // 500 sources, each over its allowance, within a few seconds.
  for (int src = 0; src < 500; ++src) {
    for (int i = 0; i < 10; ++i) Deliver(EchoFrame(), "10.0.0.9", static_cast<uint16_t>(2000 + src));
    clock.now += std::chrono::milliseconds(5);
  }
  EXPECT_EQ(Events().size(), 1u);
  // Later, the next limited source names how many were not.
  clock.now += std::chrono::seconds(11);
  for (int i = 0; i < 10; ++i) Deliver(EchoFrame(), "10.0.0.9", 9999);
  EXPECT_THAT(Events(), ElementsAre(HasSubstr("источников: 499")));
}

TEST_F(EchoLimit, ManySendersTogetherAreBounded) {
  for (int i = 0; i < 5000; ++i) {
    const std::string a = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    Deliver(EchoFrame(), a, 4000);
  }
  EXPECT_EQ(sender.sent.size(), static_cast<std::size_t>(TEchoLimiter::kTotalBurst));
  EXPECT_THAT(Events(), ElementsAre(HasSubstr("Эхо-запросы ограничены")));
  // The allowance comes back with time.
  sender.sent.clear();
  clock.now += std::chrono::seconds(5);
  Deliver(EchoFrame(), "10.2.0.1", 4000);
  EXPECT_EQ(sender.sent.size(), 1u);
}

}  // namespace
}  // namespace lorvex::test
