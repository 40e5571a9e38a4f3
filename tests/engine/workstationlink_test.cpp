// The workstation link: polls, acknowledgements, commands, repeats and the
// link supervision, against a port that records what is written.
#include "engine/Supervision.h"
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

class RecordingPort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override { ++purges; }
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    written.emplace_back(d, d + n);
    return true;
  }
  std::vector<Bytes> Take() { return std::exchange(written, {}); }
  std::vector<Bytes> written;
  int purges = 0;
};

Bytes PollFrame(uint8_t n1) { return Framed({0xFE, 0, 0x01, n1, 0x00}); }
Bytes AckFrame(uint8_t n1, uint8_t packet) { return Framed({0xFE, 0, 0x01, n1, 0x00, packet}); }
Bytes ServerEvent(uint8_t n1, uint8_t n2, uint8_t n3, uint8_t packet, uint8_t code) {
  return Framed({0xFE, 0, 0x03, n1, n2, n3, 0x00, packet, code});
}

class Link : public IntakeTest {
 protected:
  void SetUp() override {
    engine->SetWorkstationPort(&port);
    Register(dev);
  }
  void Read(const Bytes& bytes, bool injected = false) {
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Link().HandlerCOMRead(bytes.data(), bytes.size(), injected);
  }
  // Polls and returns the one frame written (empty when none).
  Bytes Poll(uint8_t n1) {
    Read(PollFrame(n1));
    auto w = port.Take();
    EXPECT_LE(w.size(), 1u);
    return w.empty() ? Bytes{} : w[0];
  }
  void Ack(const Bytes& frame) {
    const std::size_t n = frame[2];
    Read(AckFrame(frame[3], frame[4 + n]));
    EXPECT_TRUE(port.Take().empty());
    EXPECT_FALSE(engine->Link().AwaitingAck());
  }
  void Passes(int n) {
    std::lock_guard<std::mutex> g(engine->Lock);
    for (int i = 0; i < n; ++i) engine->Supervision().SupervisionPass();
  }
  void RepeatTicks(int n) {
    std::lock_guard<std::mutex> g(engine->Lock);
    for (int i = 0; i < n; ++i) engine->Link().RepeatPass();
  }
  RecordingPort port;
  TestDevice dev;  // 1/2/3 in cell 0, link state 2 after registration
};

TEST_F(Link, PollsAreAnsweredByN1AndNotAtAllForUnknownN1) {
  Cell(dev.cell).setLinkState(LinkState::Normal);
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x01, 1, 0x00}));
  EXPECT_EQ(Poll(9), Bytes{});
  EXPECT_FALSE(engine->Link().AwaitingAck());
}

TEST_F(Link, FirstKeepAliveGivesTheRestorationBeforeTheQueuedEvent) {
  Deliver(dev.Envelope(dev.KeepAlive(1), k), dev);
  Deliver(dev.Envelope(dev.Event(0x40, 0x20), k), dev);
  Bytes first = Poll(1);
  EXPECT_EQ(first, ServerEvent(1, 2, 3, 1, 0x17));
  EXPECT_TRUE(engine->TakeSaveRequest());
  Ack(first);
  // The event with the cell's own packet number and group byte 0.
  Bytes second = Poll(1);
  EXPECT_EQ(second, Framed({0xFE, 0, 0x03, 1, 2, 3, 0x00, 2, 0x20}));
  Ack(second);
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x01, 1, 0x00}));
  // The device repeats the event (same sequence byte): acknowledged to it,
  // never passed on again.
  sender.sent.clear();
  Deliver(dev.Envelope(dev.Event(0x40, 0x20), k), dev);
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(Poll(1), Bytes{});
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x01, 1, 0x00}));
}

TEST_F(Link, TheFirstCellWithSomethingAnswersThePoll) {
  TestDevice second;
  second.console = {1, 9, 9};
  second.address = "10.0.0.6";
  Register(second);
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Cell(second.cell).setLinkState(LinkState::LossFound);
  EXPECT_EQ(Poll(1), ServerEvent(1, 9, 9, 1, 0x16));
  EXPECT_EQ(Cell(second.cell).linkState(), LinkState::AlarmReported);
}

TEST_F(Link, KtsCodeIsTranslatedWhileCheckMoteKTSIsOn) {
  settings.CheckMoteKTS = true;
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Deliver(dev.Envelope(dev.Event(7, 0x09), k), dev);
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x03, 1, 2, 3, 0x00, 1, 0x01}));
}

TEST_F(Link, UnacknowledgedFrameIsSentThreeTimesMoreThenGivenUp) {
  Bytes alarm = Poll(1);  // restoration due after registration? no: state 2
  EXPECT_EQ(alarm, Framed({0xFE, 0, 0x01, 1, 0x00}));
  Cell(dev.cell).setLinkState(LinkState::LossFound);
  Bytes frame = Poll(1);
  ASSERT_EQ(frame, ServerEvent(1, 2, 3, 1, 0x16));
  for (int i = 1; i <= 3; ++i) {
    Read(PollFrame(1));  // anything but the acknowledgement
    EXPECT_EQ(port.Take(), (std::vector<Bytes>{frame})) << i;
  }
  EXPECT_EQ(clock.slept, std::chrono::milliseconds(900));
  EXPECT_EQ(engine->Link().RetransmitPauseMs(), 900u);
  // The fourth frame is handled as itself.
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x01, 1, 0x00}));
}

TEST_F(Link, TwoFramesInOneReadAreBothHandled) {
  Cell(dev.cell).setLinkState(LinkState::LossFound);
  Bytes alarm = Poll(1);
  Bytes both = PollFrame(1);
  Bytes ack = AckFrame(1, alarm[7]);
  // An acknowledgement then a poll: the poll is answered after the ack.
  Bytes read = ack;
  read.insert(read.end(), both.begin(), both.end());
  Read(read);
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{Framed({0xFE, 0, 0x01, 1, 0x00})}));
}

TEST_F(Link, BadFramesAreIgnored) {
  Bytes bad = PollFrame(1);
  bad.back() ^= 1;
  Bytes other = PollFrame(1);
  other[0] = 0xFD;
  SetFrameCrc(other);
  for (const Bytes& b : {bad, other, Bytes{0xFE}, Bytes{0xFE, 0xFF, 0x01}}) Read(b);
  EXPECT_TRUE(port.Take().empty());
}

class Commands : public Link {
 protected:
  // FE L 03 N1 N2 N3 group packet code data CRC
  Bytes CommandFrame(uint8_t packet, uint8_t code, Bytes data = {}) {
    Bytes f{0xFE, 0, 0x03, 1, 2, 3, 0x05, packet, code};
    f.insert(f.end(), data.begin(), data.end());
    return Framed(f);
  }
};

TEST_F(Commands, ForwardedEncipheredAndRepeatedUntilReportedNotExecuted) {
  settings.RepeatOn = true;
  settings.RepeatCount = 2;   // " 1 повтор"
  settings.RepeatPeriod = 10;
  sender.sent.clear();
  Read(CommandFrame(0x30, 0x44, {0xAA}));
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{AckFrame(1, 0x30)}));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(dev.Open(sender.sent[0].data, k), Framed({0xEA, 0, 0x03, 1, 2, 3, 0x05, 0x30, 0x44, 0xAA}));
  // Repeated on the 11th tick, reported on the 22nd.
  RepeatTicks(10);
  EXPECT_EQ(sender.sent.size(), 1u);
  RepeatTicks(1);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_NE(sender.sent[1].data, sender.sent[0].data);  // a new counter value
  EXPECT_EQ(dev.Open(sender.sent[1].data, k), Framed({0xEA, 0, 0x03, 1, 2, 3, 0x05, 0x30, 0x44, 0xAA}));
  RepeatTicks(10);
  EXPECT_TRUE(Events().empty());
  RepeatTicks(1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"Запрос Пульт.N=1/2/3 - не Выполнен."}));
  EXPECT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kRepeatPending), 0);
}

TEST_F(Commands, TheDevicesAcknowledgementStopsTheRepeats) {
  settings.RepeatOn = true;
  settings.RepeatCount = 3;
  settings.RepeatPeriod = 5;
  Read(CommandFrame(0x31, 0x44));
  port.Take();
  // The device answers with an event carrying the command's packet number.
  Deliver(dev.Envelope(dev.Event(0x31, 0x44), k), dev);
  sender.sent.clear();
  RepeatTicks(30);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(Commands, SwitchOffCommandsAreAnsweredByTheServer) {
  Cell(dev.cell).setLinkState(LinkState::Normal);
  sender.sent.clear();
  Read(CommandFrame(0x50, 0x69));
  Bytes off = port.Take().at(0);
  EXPECT_EQ(off, ServerEvent(1, 2, 3, 0x50, 0x08));
  EXPECT_TRUE(Cell(dev.cell).disabled());
  Ack(off);
  // 0x65 to a switched-off device: 0x08 at once, nothing to the device.
  Read(CommandFrame(0x51, 0x65));
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{ServerEvent(1, 2, 3, 0x51, 0x08)}));
  Ack(ServerEvent(1, 2, 3, 0x51, 0x08));
  EXPECT_TRUE(sender.sent.empty());
  Read(CommandFrame(0x52, 0x68));
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{ServerEvent(1, 2, 3, 0x52, 0x07)}));
  EXPECT_FALSE(Cell(dev.cell).disabled());
}

TEST_F(Commands, SwitchOffRequestReachesTheDeviceWhileTheWorkstationOwesItsAck) {
  Cell(dev.cell).setLinkState(LinkState::Normal);
  sender.sent.clear();
  Read(CommandFrame(0x50, 0x69));
  Bytes off = port.Take().at(0);
  ASSERT_TRUE(engine->Link().AwaitingAck());
  // The serial worker takes the injected request before the workstation's
  // acknowledgement comes.
  std::array<uint8_t, 128> injected{};
  ASSERT_TRUE(engine->TakeInjectedFrame(injected));
  Read(Bytes(injected.begin(), injected.begin() + injected[1] + 2), true);
  EXPECT_TRUE(port.Take().empty());  // no retransmission, nothing to the workstation
  EXPECT_EQ(clock.slept.count(), 0);
  ASSERT_EQ(sender.sent.size(), 1u);
  Bytes request = dev.Open(sender.sent[0].data, k);
  EXPECT_EQ(request[8], 0x7D);  // switch off for non-payment
  EXPECT_EQ(request[9], 1);
  Ack(off);
}

TEST_F(Commands, UnknownNumberIsAcknowledgedAndDropped) {
  sender.sent.clear();
  Bytes f = Framed({0xFE, 0, 0x03, 9, 9, 9, 0x00, 0x10, 0x44});
  Read(f);
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{AckFrame(9, 0x10)}));
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(Commands, InjectedRequestsReachTheDeviceWithoutAnAcknowledgement) {
  sender.sent.clear();
  Read(Framed({0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x07, 0x80}), true);
  EXPECT_TRUE(port.Take().empty());
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(dev.Open(sender.sent[0].data, k), Framed({0xEA, 0, 0x03, 1, 2, 3, 0x00, 0x07, 0x80}));
}

TEST_F(Link, InternetNoticeReplacesTheEmptyAnswer) {
  Cell(dev.cell).setLinkState(LinkState::Normal);
  engine->Internet().lostPending = true;
  Bytes notice = Poll(1);
  EXPECT_EQ(notice, Framed({0xFE, 0, 0x01, 1, 0x00, 1, 0x33, 2, 0x00}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"\"Нет Глобальной сети!\""}));
  EXPECT_TRUE(engine->Link().AwaitingAck());
  Read(AckFrame(1, 1));
  EXPECT_FALSE(engine->Link().AwaitingAck());
}

class CapturingSink final : public ISurGardSink {
 public:
  void SurGardSend(const uint8_t* f, std::size_t n) override { frames.emplace_back(f, f + n); }
  std::vector<Bytes> frames;
};

TEST_F(Link, ConverterTakesEveryCellsFramesWithTheirGroupsAndKeepAlives) {
  CapturingSink sink;
  engine->SetSurGardSink(&sink);
  engine->SurGardRunning = true;
  TestDevice other;
  other.console = {7, 1, 2};  // another N1: the converter's polls cover every cell
  other.address = "10.0.0.8";
  Register(other);
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Cell(other.cell).setLinkState(LinkState::Normal);
  Deliver(other.Envelope(other.KeepAlive(1), k), other);  // queues 0xD2 while converting
  Deliver(other.Envelope(other.KeepAlive(2), k), other);
  Deliver(dev.Envelope(dev.Event(9, 0x20), k), dev);      // group byte 0x01 kept
  for (int i = 0; i < 6; ++i) Read({0x00});               // the serial worker's own polls
  EXPECT_TRUE(port.Take().empty());                       // nothing to the workstation port
  ASSERT_EQ(sink.frames.size(), 3u);
  EXPECT_EQ(sink.frames[0], Framed({0xFE, 0, 0x03, 1, 2, 3, 0x01, 1, 0x20}));
  // Both keep-alives, though their packet bytes are equal: no repeat filter.
  EXPECT_EQ(sink.frames[1], Framed({0xFE, 0, 0x03, 7, 1, 2, 0x80, 1, 0xD2}));
  EXPECT_EQ(sink.frames[2], Framed({0xFE, 0, 0x03, 7, 1, 2, 0x80, 2, 0xD2}));
}

struct SilenceCase {
  uint16_t linkLimit;
  int passesBeforeAlarm;
};
class Supervision : public Link, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Supervision, AlarmBecomesDueAfterLinkLimitPlusThreePasses) {
  const SilenceCase& c = GetParam();
  settings.LinkLimit = c.linkLimit;
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Cell(dev.cell).setSilence(0);  // its last telegram was just now
  Passes(c.passesBeforeAlarm - 1);
  EXPECT_EQ(Cell(dev.cell).linkState(), LinkState::Normal);
  Passes(1);
  EXPECT_EQ(Cell(dev.cell).linkState(), LinkState::LossFound);
  // 11 s per pass: the alarm falls due between (passes-1)*11 and passes*11
  // seconds of silence, and goes out at the next poll.
  EXPECT_EQ(Poll(1), ServerEvent(1, 2, 3, 1, 0x16));
}

INSTANTIATE_TEST_SUITE_P(Limits, Supervision,
                         ::testing::Values(SilenceCase{10, 13}, SilenceCase{13, 16}));

TEST_F(Link, BlockedAlarmsHoldSilenceAndEmptyAnswers) {
  settings.alarmBlocking = true;
  engine->Internet().offline = true;
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Passes(100);
  EXPECT_EQ(Cell(dev.cell).linkState(), LinkState::Normal);
  EXPECT_EQ(Cell(dev.cell).silence(), 0);
  EXPECT_EQ(Poll(1), Bytes{});  // no empty answers
  // Events that wait for an acknowledgement still go out.
  Deliver(dev.Envelope(dev.Event(3, 0x20), k), dev);
  EXPECT_EQ(Poll(1), Framed({0xFE, 0, 0x03, 1, 2, 3, 0x00, 1, 0x20}));
}

TEST_F(Link, TrafficLinesOfTheSerialLink) {
  settings.trafficRunning = true;
  settings.CheckOutCom = true;
  Cell(dev.cell).setLinkState(LinkState::Normal);
  Events();
  Poll(1);
  Events();
  ASSERT_EQ(traffic.size(), 2u);
  EXPECT_NE(traffic[0].find(" (COM)W:FE 04 01 01 00 "), std::string::npos) << traffic[0];
  EXPECT_NE(traffic[1].find(" (COM)R:FE 04 01 01 00 "), std::string::npos) << traffic[1];
  // The whole line: "H:M:S", the direction, and the frame's six bytes only.
  for (const std::string& line : traffic) {
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    EXPECT_EQ(line.size() - space, 8u + 6 * 3) << line;
    EXPECT_EQ(line.back(), ' ') << line;
  }
  settings.CheckBoxCOMpust = true;  // cyclic polls are not shown
  Poll(1);
  Events();
  EXPECT_TRUE(traffic.empty());
}

}  // namespace
}  // namespace lorvex::test
