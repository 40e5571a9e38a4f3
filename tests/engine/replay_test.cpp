// A registration captured once and sent again later from another address,
// while registration is closed, is still taken (devices rely on registering
// again at any time) but the event pane names it a possible replay, with
// both addresses.
#include <gmock/gmock.h>

#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

using ::testing::HasSubstr;

class Replay : public IntakeTest {
 protected:
  void SetUp() override {
    captured = dev.Registration(0x87, 0x21, k);
    Register(dev);
  }
  TestDevice dev;
  Bytes captured;
};

TEST_F(Replay, SameRegistrationFromAnotherAddressIsToldAndStillTaken) {
  struct Case {
    const char* name;
    bool registrationOpen;
    const char* address;
    uint16_t port;
    bool freshSeed;  // the device's own new registration
    bool told;
  } cases[] = {
      {"replayed from elsewhere", false, "10.9.9.9", 4444, false, true},
      {"same address, other port", false, "10.0.0.5", 4001, false, false},
      {"while registration is open", true, "10.9.9.9", 4444, false, false},
      {"the device moved with a fresh seed", false, "10.9.9.9", 4444, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice sender = dev;
    Bytes telegram = captured;
    if (c.freshSeed) {
      sender.seed = {1, 2, 3, 4};
      telegram = sender.Registration(0x87, 0x22, k);
    }
    settings.registrationEnabled = c.registrationOpen;
    this->sender.sent.clear();
    Deliver(telegram, c.address, c.port);
    // Taken either way: answered with the device's cell.
    ASSERT_EQ(this->sender.sent.size(), 1u);
    const std::vector<std::string> lines = Events();
    const bool told = !lines.empty() && lines.back().find("повтор регистрации") != std::string::npos;
    EXPECT_EQ(told, c.told);
    if (c.told) {
      EXPECT_THAT(lines.back(), HasSubstr("Пульт.N=1/2/3"));
      EXPECT_THAT(lines.back(), HasSubstr("IP=10.0.0.5 Port=4000"));
      EXPECT_THAT(lines.back(), HasSubstr("IP=10.9.9.9 Port=4444"));
    }
    // Back to the device's own address for the next case.
    settings.registrationEnabled = false;
    Deliver(captured, dev);
    Events();
  }
}

}  // namespace
}  // namespace lorvex::test
