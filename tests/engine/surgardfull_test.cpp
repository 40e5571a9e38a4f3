// While the SurGard output holds all it may, the link takes no frame from
// the cells: events wait in their cell's queue instead of being lost.
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

class ScriptedSink final : public ISurGardSink {
 public:
  void SurGardSend(const uint8_t* f, std::size_t n) override { sent.emplace_back(f, f + n); }
  bool SurGardFull() const override { return full; }
  bool full = false;
  std::vector<Bytes> sent;
};

class SurGardFull : public IntakeTest {
 protected:
  void SetUp() override {
    engine->SetSurGardSink(&sink);
    engine->SurGardRunning = true;
    Register(dev);
  }
  void OwnPoll() {
    const uint8_t any[1] = {0};
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Link().HandlerCOMRead(any, sizeof any, false);
  }
  ScriptedSink sink;
  TestDevice dev;
};

TEST_F(SurGardFull, FramesWaitInTheirCellWhileTheOutputIsFull) {
  Deliver(dev.Envelope(dev.Event(1, 0x20), k), dev);
  ASSERT_EQ(sender.sent.size(), 1u);  // acknowledged: it is in the cell's queue
  sink.full = true;
  for (int i = 0; i < 3; ++i) OwnPoll();
  EXPECT_TRUE(sink.sent.empty());
  // Then the restoration the event brought, and the event itself.
  sink.full = false;
  OwnPoll();
  OwnPoll();
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0][8], 0x17);
  EXPECT_EQ(sink.sent[1][8], 0x20);
}

}  // namespace
}  // namespace lorvex::test
