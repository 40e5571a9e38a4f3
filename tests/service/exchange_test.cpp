// The service exchange against a real engine's delivery of replies, with a
// scripted device and simulated time.
#include "tests/service/ServiceFixture.h"

namespace lorvex::test {
namespace {

using service::BuildServiceFrame;

// The version request on the wire, restated here so a change is caught.
const Bytes kVersionRequest = {0xFE, 0x03, 0x55, 0x15, 0x00};

TEST(ServiceFrame, BuildsTypeLengthMarkerCodeDataAndCheckByte) {
  Bytes f = BuildServiceFrame(0xEF, 1, Bytes{'a', 'b'});
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ((Bytes{f.begin(), f.end() - 1}), (Bytes{0xEF, 0x05, 0x55, 0x01, 'a', 'b'}));
  EXPECT_TRUE(FrameValid(f));
  Bytes v = BuildServiceFrame(0xFE, 21);
  Bytes expect = kVersionRequest;
  SetFrameCrc(expect);
  EXPECT_EQ(v, expect);
}

using ExchangeTest = ServiceTest;

TEST_F(ExchangeTest, UnreachableDeviceGetsThreeVersionRequestsEightSecondsApartThenLinkBroken) {
  EXPECT_FALSE(exchange.QueryVersions());
  ASSERT_EQ(sender.sent.size(), 3u);
  for (const Sent& s : sender.sent) {
    EXPECT_EQ(s.address, dev.address);
    EXPECT_EQ(s.port, dev.port);
    EXPECT_EQ(s.data.size(), 5u);
    EXPECT_EQ(s.data[3], 0x15);
  }
  ASSERT_EQ(sendTimes.size(), 3u);
  EXPECT_EQ(sendTimes[1] - sendTimes[0], 8000u);
  EXPECT_EQ(sendTimes[2] - sendTimes[1], 8000u);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Нет ответа на запрос N-версии.", "Нет ответа на запрос N-версии.",
                       "Нет ответа на запрос N-версии.", "Обрыв связи с прибором",
                       "Процедура прервана, попробуйте вновь."}));
  EXPECT_TRUE(engine->Service().ServiceAbort.load());
  EXPECT_EQ(engine->Service().AwaitedCode.load(), 0);
}

struct VersionCase {
  const char* name;
  Bytes data;  // after the code
  std::string line;
  uint8_t chip;
};

class VersionReplyTest : public ServiceTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionReplyTest, ReportsVersionsAndSetsChip) {
  const VersionCase& c = GetParam();
  engine->Service().ChipType.store(7);
  script = [&](const Sent&, std::size_t) {
    return std::vector<ScriptedReply>{{30, Plain(21, c.data), {}}};
  };
  EXPECT_TRUE(exchange.QueryVersions());
  EXPECT_EQ(sender.sent.size(), 1u);
  const std::vector<std::string> expected =
      c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(engine->Service().ChipType.load(), c.chip);
  EXPECT_FALSE(engine->Service().ServiceAbort.load());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, VersionReplyTest,
    ::testing::Values(
        VersionCase{"L5", {7, 9}, "N-версии 87J60->7, 4620->9", 0},
        VersionCase{"L9_4620", {3, 4, 1, 2, 0, 0}, "N-версии 87J60->3.1; 4620->4.2", 0},
        VersionCase{"L9_67k22", {3, 4, 1, 2, 0, 1}, "N-версии 87J60->3.1; 67k22->4.2", 1},
        VersionCase{"L9_46k22", {3, 4, 10, 20, 0, 2}, "N-версии 87J60->3.10; 46k22->4.20", 2},
        VersionCase{"L9_unknownChip", {3, 4, 1, 2, 0, 9}, "N-версии 87J60->3.1; Ош1", 9},
        VersionCase{"OtherLengthSaysNothing", {1, 2, 3}, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, BadVersionRepliesCountAsSilentAttempts) {
  // First a reply with a wrong check byte (dropped by the engine), then one
  // with another code (delivered, but not the one awaited), then the answer.
  script = [&](const Sent&, std::size_t i) {
    Bytes r = Plain(21, {1, 2});
    if (i == 0) r.back() ^= 0xFF;
    if (i == 1) r = Plain(11);
    return std::vector<ScriptedReply>{{20, r, {}}};
  };
  EXPECT_TRUE(exchange.QueryVersions());
  EXPECT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Нет ответа на запрос N-версии.",
                                             "Нет ответа на запрос N-версии.",
                                             "N-версии 87J60->1, 4620->2"}));
}

TEST_F(ExchangeTest, ReplyFromAStrangerIsIgnored) {
  script = [&](const Sent&, std::size_t) {
    return std::vector<ScriptedReply>{{20, Plain(21, {1, 2}), "10.9.9.9"}};
  };
  EXPECT_FALSE(exchange.QueryVersions());
  EXPECT_EQ(sender.sent.size(), 3u);
}

TEST_F(ExchangeTest, ReplyFromTheServiceTargetIsTaken) {
  engine->Service().SetTarget({"10.9.9.9", 5000, 0});
  script = [&](const Sent&, std::size_t) {
    return std::vector<ScriptedReply>{{20, Plain(21, {1, 2}), "10.9.9.9"}};
  };
  EXPECT_TRUE(exchange.QueryVersions());
}

struct WaitCase {
  const char* name;
  uint8_t awaited;
  bool abort;
  bool replied;
  uint64_t pumps;  // polling steps the wait took
};

class WaitTest : public ServiceTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, EndsAsItsStateSays) {
  const WaitCase& c = GetParam();
  engine->Service().AwaitedCode.store(c.awaited);
  engine->Service().ServiceAbort.store(c.abort);
  EXPECT_EQ(exchange.AwaitServiceReply(100), c.replied);
  EXPECT_EQ(pumps, c.pumps);
  EXPECT_EQ(engine->Service().AwaitedCode.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, WaitTest,
    ::testing::Values(WaitCase{"CodeAlreadyZero", 0, false, true, 0},
                      WaitCase{"AbortAlreadySet", 21, true, false, 0},
                      WaitCase{"PauseRunsItsLength", 255, false, false, 100 / ServiceTest::kStepMs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, AbortDuringAWaitEndsItWithinOneStepAndUnwindsTheQuery) {
  onPump = [&] {
    if (now >= 1000000 + 3000) engine->Service().ServiceAbort.store(true);
  };
  EXPECT_FALSE(exchange.QueryVersions());
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_TRUE(lines.empty());
  EXPECT_LE(now, 1000000u + 3000 + kStepMs);
}

TEST_F(ExchangeTest, RefusalReleasesTheWaitForItsCode) {
  script = [&](const Sent&, std::size_t) {
    return std::vector<ScriptedReply>{{20, Plain(0x81), {}}};
  };
  auto reply = exchange.Request(BuildServiceFrame(0xEF, 1, Bytes{'u'}), 1, 15000);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)[3], 0x81);
  EXPECT_LT(now, 1000000u + 100);
}

TEST_F(ExchangeTest, LateReplyIsStoredButReleasesNoLaterWait) {
  script = [&](const Sent&, std::size_t i) {
    if (i == 0) return std::vector<ScriptedReply>{{20000, Plain(21, {1, 2}), {}}};
    return std::vector<ScriptedReply>{};
  };
  EXPECT_FALSE(exchange.Request(BuildServiceFrame(0xFE, 21), 21, 8000).has_value());
  // A pause outlasts the late reply: it arrives, is copied, and the pause
  // still runs to its end.
  exchange.Pause(15000);
  EXPECT_EQ(engine->Service().ServiceReply()[3], 21);
  EXPECT_GE(now, 1000000u + 8000 + 15000);
}

TEST_F(ExchangeTest, EncipheredRequestLeavesEncipheredForTheCell) {
  Bytes plain = BuildServiceFrame(0xE9, 10, Bytes{1, 2});
  ASSERT_TRUE(exchange.SendEnciphered(plain));
  ASSERT_EQ(sender.sent.size(), 1u);
  const Bytes& sent = sender.sent[0].data;
  EXPECT_EQ(sent.size(), 2u + 4u * ((plain[1] + 3) / 4));
  EXPECT_EQ(sent[0], 0xE9);
  EXPECT_NE(Bytes(sent.begin() + 2, sent.begin() + 6), Bytes(plain.begin() + 2, plain.begin() + 6));
}

TEST_F(ExchangeTest, NoDeviceUnderServiceSendsNothing) {
  engine->Service().SetDeviceUnderService(std::nullopt);
  EXPECT_FALSE(exchange.SendToRecordedDevice(kVersionRequest));
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace lorvex::test
