// Envelopes for a registered cell that do not decipher under its key: the
// event pane hears of a run of them once, with the sender, or of every one
// in debug mode (merged while unread); the device's counter stays.
#include <gmock/gmock.h>

#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RefusedEnvelopes : public IntakeTest {
 protected:
  void SetUp() override {
    Register(dev);
    stranger = dev;
    stranger.seed = {9, 9, 9, 9};
    stranger.Registration(0x07, 1, k);  // another key, nothing sent
  }
  void Flood(int n) {
    for (int i = 0; i < n; ++i)
      Deliver(stranger.Envelope(stranger.KeepAlive(static_cast<uint8_t>(i)), k), "10.6.6.6", 6666);
  }
  TestDevice dev, stranger;
};

TEST_F(RefusedEnvelopes, ARunIsToldOnceOrEveryTimeInDebugMode) {
  struct Case {
    bool debug;
    int telegrams;
    std::vector<std::string> lines;  // substrings, in order
  } cases[] = {
      {false, 19, {}},
      {false, 100, {"20 телеграмм подряд не расшифровано, последняя от 10.6.6.6:6666"}},
      {true, 25,
       {"телеграмма не расшифрована, от 10.6.6.6:6666. (всего: 19",
        "20 телеграмм подряд", "телеграмма не расшифрована, от 10.6.6.6:6666. (всего: 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.telegrams);
    settings.debugMode = c.debug;
    const uint32_t counter = Cell(dev.cell).rxCounter();
    Flood(c.telegrams);
    std::vector<std::string> lines = Events();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.lines[i]));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(Cell(dev.cell).rxCounter(), counter);
    // The device speaks: the next run is counted from the start.
    Deliver(dev.Envelope(dev.KeepAlive(0x40), k), dev);
    ASSERT_EQ(sender.sent.size(), 1u);
    sender.sent.clear();
    Events();
  }
}

}  // namespace
}  // namespace lorvex::test
