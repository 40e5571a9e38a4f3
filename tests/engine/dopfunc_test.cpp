// Answers of the additional functions as they arrive in events, and the
// requests injected for the workstation link.
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

// The helpers call the answer and request handling directly with the engine lock held. Tests that
// need the acknowledgement or the workstation queue send a whole envelope through Deliver instead.
class DopFunc : public IntakeTest {
 protected:
  void SetUp() override { Register(dev); }
  // An answer event: FE L 03 N1 N2 N3 group packet code data...
  bool Answer(uint8_t code, Bytes data) {
    Bytes e{0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x10, code};
    e.insert(e.end(), data.begin(), data.end());
    e = Framed(e);
    std::array<uint8_t, 128> b{};
    std::memcpy(b.data(), e.data(), e.size());
    std::lock_guard<std::mutex> g(engine->Lock);
    // True means the event was consumed and must not be passed on to the workstation.
    return engine->Intake().DopFunc().DopAnswer(dev.cell, b.data());
  }
  void Request(DopRequestKind r) {
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Intake().DopFunc().DopRequest(dev.cell, r);
  }
  TestDevice dev;
};

TEST_F(DopFunc, AnswersAreShownOnlyAfterARequestAndStillReachTheWorkstation) {
  settings.CheckBoxBalanseGsm = false;
  EXPECT_FALSE(Answer(69, {5, 1}));
  EXPECT_FALSE(Answer(68, {1, 150, 0, 1}));
  EXPECT_TRUE(Events().empty());
  // The request opens the display for this cell; the same answer that produced no line before now
  // produces one.
  Request(DopRequestKind::SignalSim1);
  EXPECT_FALSE(Answer(69, {5, 1}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"Пульт.N-1/2/3 Уровень сигн. SIM1:5 ед.(Плохо)"}));
}

TEST_F(DopFunc, AnswerTexts) {
  // In code 69 the level comes first and the SIM second; the wording changes between 5 and 6 and
  // between 17 and 18, and 0 means no reading. In code 68 the amount stands in the middle two
  // bytes, low byte first, so 150, 0 is 150, while FF FF reports a query still running.
  struct Case {
    uint8_t code;
    Bytes data;
    const char* text;
  } cases[] = {
      {69, {6, 2}, " Уровень сигн. SIM2:6 ед.(Удовл.)"},
      {69, {17, 1}, " Уровень сигн. SIM1:17 ед.(Удовл.)"},
      {69, {18, 1}, " Уровень сигн. SIM1:18 ед.(Хорошо)"},
      {69, {0, 1}, " Уровень сигн. SIM1:Не определен!"},
      {68, {1, 150, 0, 1}, " Баланс SIM1:150 руб."},
      {68, {2, 0, 0, 2}, " Баланс SIM2:Не определен!"},
      {68, {1, 0xFF, 0xFF, 1}, " Баланс SIM1:Выполняется!"},
      {50, {0, 1}, " Баланс SIM1 :Ниже допустимого!"},
      {50, {0, 2}, " Баланс SIM2 Ниже допустимого!"},
      {70, {1, 3}, " Тип:GSM SIM1 Канал:IP3"},
      {70, {0, 1}, " Тип:LAN, Канал:IP1"},
      {70, {7, 9}, ""},  // values outside the lists add nothing
      {125, {1}, " Исполнено:\"Выкл.За неуплату.\""},
      {125, {2}, " Исполнено:\"Вкл.после неуплаты.\""},
  };
  // One request of one kind is enough for answers of all codes in the table to be shown.
  Request(DopRequestKind::ChannelType);
  for (const Case& c : cases) {
    Answer(c.code, c.data);
    // Each pass expects only its own line, so this relies on Events() handing over just what was
    // added since the last call.
    std::vector<std::string> lines = Events();
    if (*c.text == 0) {
      EXPECT_TRUE(lines.empty()) << int(c.code);
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{std::string("Пульт.N-1/2/3") + c.text}));
    }
  }
}

TEST_F(DopFunc, BalancePacketsKeptFromTheWorkstation) {
  struct Case {
    bool dropBalance;
    uint8_t code;
    Bytes data;
    bool consumed;
  } cases[] = {
      {false, 68, {1, 0xFF, 0xFF, 1}, true},  // still running: never passed on
      {false, 68, {1, 150, 0, 1}, false},
      {true, 68, {1, 150, 0, 1}, true},
      {true, 50, {0, 1}, true},
      {true, 69, {5, 1}, false},
  };
  // No request is made here: whether an event is consumed depends on its code, its data and the
  // setting, not on an open request.
  for (const Case& c : cases) {
    settings.CheckBoxBalanseGsm = c.dropBalance;
    EXPECT_EQ(Answer(c.code, c.data), c.consumed) << int(c.code);
  }
}

TEST_F(DopFunc, ConsumedEventIsAcknowledgedButNotQueued) {
  settings.CheckBoxBalanseGsm = true;
  Bytes balance{0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x10, 50, 0, 1};
  Deliver(dev.Envelope(balance, k), dev);
  ASSERT_EQ(sender.sent.size(), 1u);
  // The device still gets its acknowledgement, carrying the event's packet number 10. Without one
  // it could not tell that the event had arrived.
  EXPECT_EQ(dev.Open(sender.sent[0].data, k), Framed({0xEA, 0, 0x55, 0x09, 1, 2, 3, 0x10}));
  uint8_t f[128];
  EXPECT_FALSE(engine->Table().GetForWorkstation(dev.cell, f));
}

TEST_F(DopFunc, RequestSkipsThePacketNumberOfTheLastForwardedEvent) {
  Cell(dev.cell).setU8(rec::kLastForwardedSeq, 0);  // the counter starts at 0
  Request(DopRequestKind::BalanceSim1);
  // The counter 0 equals the last forwarded number, so the request takes 0 + 2 = 2. The counter
  // itself moves on by only one, which is why the next request below gets 1.
  EXPECT_EQ(Cell(dev.cell).u8(rec::kDopPacketNumber), 2);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kDopRequestOpen), 1);
  EXPECT_EQ(engine->Intake().DopFunc().InjectedPacketCounter(), 1);
  Request(DopRequestKind::SwitchOff);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kDopPacketNumber), 1);
}

TEST_F(DopFunc, RequestFramesOfEveryKind) {
  // The rows depend on their order, because the packet counter runs on from 0 through the table.
  // 0xEE never meets the counter. In the fourth row counter 3 does meet the last forwarded 3 and
  // gives 5; the rows after it continue with 4, 5 and 6, so 5 occurs twice.
  struct Case {
    DopRequestKind kind;
    uint8_t lastForwarded;  // the cell's last forwarded sequence byte
    Bytes body;             // after the packet number: code [, byte 9]
    uint8_t packet;
  } cases[] = {
      {DopRequestKind::ChannelType, 0xEE, {0x80}, 0},
      {DopRequestKind::SignalSim1, 0xEE, {0x7F, 1}, 1},
      {DopRequestKind::SignalSim2, 0xEE, {0x7F, 2}, 2},
      {DopRequestKind::BalanceSim1, 3, {0x7E, 1}, 5},  // the counter is 3: + 2
      {DopRequestKind::BalanceSim2, 0xEE, {0x7E, 2}, 4},
      {DopRequestKind::SwitchOff, 0xEE, {0x7D, 1}, 5},
      {DopRequestKind::SwitchOn, 0xEE, {0x7D, 2}, 6},
  };
  for (const Case& c : cases) {
    Cell(dev.cell).setU8(rec::kLastForwardedSeq, c.lastForwarded);
    Request(c.kind);
    std::array<uint8_t, kFrameSlotSize> f{};
    // Takes the frame out of the engine, so each pass sees the request it has just made and the
    // final call finds nothing.
    ASSERT_TRUE(engine->TakeInjectedFrame(f)) << int(c.kind);
    Bytes expected{0xFE, 0, 0x03, 1, 2, 3, 0x00, c.packet};
    expected.insert(expected.end(), c.body.begin(), c.body.end());
    expected = Framed(expected);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + expected.size()), expected) << int(c.kind);
    EXPECT_EQ(Cell(dev.cell).u8(rec::kDopPacketNumber), c.packet);
  }
  std::array<uint8_t, kFrameSlotSize> none{};
  EXPECT_FALSE(engine->TakeInjectedFrame(none));  // each request injected once
}

TEST_F(DopFunc, AnswersBeforeAnyRequestGoToTheWorkstationWithoutALine) {
  settings.CheckBoxBalanseGsm = false;
  Deliver(dev.Envelope({0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x10, 69, 5, 1}, k), dev);
  Deliver(dev.Envelope({0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x11, 68, 1, 150, 0, 1}, k), dev);
  EXPECT_TRUE(Events().empty());
  uint8_t f[128];
  ASSERT_TRUE(engine->Table().GetForWorkstation(dev.cell, f));
  // Index 8 holds the function code. The two events come out in the order they were delivered, 69
  // before 68.
  EXPECT_EQ(f[8], 69);
  ASSERT_TRUE(engine->Table().GetForWorkstation(dev.cell, f));
  EXPECT_EQ(f[8], 68);
}

}  // namespace
}  // namespace lorvex::test
