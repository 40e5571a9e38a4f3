#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ConfigFixture.h"

namespace lorvex::configurator::test {
namespace {

// The 1-Wire CRC, restated here so that a change to the exchange's is caught.
uint8_t Crc1Wire(const std::vector<uint8_t>& v, std::size_t n) {
  uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= v[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> Request(uint8_t seq, uint8_t code, std::vector<uint8_t> args) {
  std::vector<uint8_t> f = {0xFE, 0, 0x01, 0x7F, seq, 0x00, code};
  f.insert(f.end(), args.begin(), args.end());
  f.push_back(0);
  f[1] = static_cast<uint8_t>(f.size() - 2);
  f.back() = Crc1Wire(f, f.size() - 1);
  return f;
}

std::vector<uint8_t> Reply(uint8_t seq, uint8_t code, const std::vector<uint8_t>& data) {
  return BuildConfigFrame(seq, code, data);
}

TEST(ConfigFrame, CheckRule) {
  const auto f = BuildConfigFrame(3, kReqIdentify, Bytes({0, 0}));
  EXPECT_EQ(f, Request(3, 0xD0, {0, 0}));
  EXPECT_EQ(f.size(), 10u);
  EXPECT_TRUE(ConfigFrameValid(f));
  auto bad = f;
  bad[7] ^= 1;
  EXPECT_FALSE(ConfigFrameValid(bad));
  EXPECT_FALSE(ConfigFrameValid(std::span<const uint8_t>(f).first(9)));
}

TEST(ConfigExchange, ReadsTheWholeImageInSixChunks) {
  TConfigRig rig;
  rig.device.responder.Config() = Pattern(1);
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));

  ASSERT_EQ(rig.device.sent.size(), 6u);
  for (uint8_t i = 0; i < 6; ++i)
    EXPECT_EQ(rig.device.sent[i], Request(i, 0xC8, {static_cast<uint8_t>(i * 48), 0, 0, 0x30})) << "chunk " << int(i);
  const auto& cfg = rig.device.responder.Config();
  EXPECT_TRUE(std::equal(cfg.begin(), cfg.end(), rig.exchange.Image().Bytes().begin()));
  EXPECT_EQ(rig.exchange.Sequence(), 6);
  EXPECT_EQ(rig.exchange.Status(), "Чтение OK.");
  EXPECT_EQ(rig.view.progress, 256);
  EXPECT_EQ(rig.view.shown, 1);
  EXPECT_TRUE(rig.view.buttons);
  EXPECT_FALSE(rig.exchange.Outstanding());

  // The sequence number survives: the next read starts at 6.
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));
  EXPECT_EQ(rig.device.sent[6], Request(6, 0xC8, {0, 0, 0, 0x30}));
}

TEST(ConfigExchange, LastReadChunkStoresOnlyUpToByte255) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonReadClick();
  for (uint8_t i = 0; i < 5; ++i)
    rig.exchange.ReceiveReply(Reply(i, 0xC9, std::vector<uint8_t>(48, 0x11)));
  ASSERT_EQ(rig.device.sent.size(), 6u);
  EXPECT_EQ(rig.device.sent[5], Request(5, 0xC8, {0xF0, 0, 0, 0x30}));
  rig.exchange.ReceiveReply(Reply(5, 0xC9, std::vector<uint8_t>(48, 0xAA)));

  const auto bytes = rig.exchange.Image().Bytes();
  EXPECT_TRUE(std::all_of(bytes.begin() + 240, bytes.begin() + 256, [](uint8_t b) { return b == 0xAA; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 256, bytes.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.exchange.TransferOffset(), 256u);
  EXPECT_EQ(rig.device.sent.size(), 6u);  // no seventh request
  EXPECT_EQ(rig.exchange.Outcome(), TConfigExchange::TOutcome::ReadDone);
}

TEST(ConfigExchange, WritesSixChunksTheLastAtOffset240With48Bytes) {
  TConfigRig rig;
  auto bytes = rig.exchange.Image().Bytes();
  const auto pattern = Pattern(5);
  std::copy(pattern.begin(), pattern.end(), bytes.begin());
  // What a 2048-byte file brought: the last chunk carries it as it stands.
  for (std::size_t i = 256; i < 288; ++i) bytes[i] = static_cast<uint8_t>(i);
  for (std::size_t i = 127; i < 131; ++i) bytes[i] = 0x5A;

  ASSERT_TRUE(rig.exchange.WriteImage(rig.queue));
  ASSERT_EQ(rig.device.sent.size(), 6u);
  for (uint8_t i = 0; i < 6; ++i) {
    std::vector<uint8_t> args = {static_cast<uint8_t>(i * 48), 0, 0};
    args.insert(args.end(), bytes.begin() + i * 48, bytes.begin() + i * 48 + 48);
    EXPECT_EQ(rig.device.sent[i], Request(0, 0xCA, args)) << "chunk " << int(i);
  }
  EXPECT_EQ(rig.device.sent[5].size(), 59u);
  EXPECT_EQ(rig.device.sent[5][7], 240);
  EXPECT_EQ(rig.device.sent[5][10 + 16], 0);  // byte 256 as loaded
  EXPECT_EQ(rig.device.sent[5][10 + 17], 1);
  for (std::size_t i = 127; i < 131; ++i) EXPECT_EQ(bytes[i], 0) << i;
  const auto& cfg = rig.device.responder.Config();
  EXPECT_TRUE(std::equal(cfg.begin(), cfg.end(), bytes.begin()));
  EXPECT_EQ(rig.exchange.Status(), "Запись OK.");
  EXPECT_EQ(rig.view.hintsHidden, 1);
  EXPECT_EQ(rig.exchange.Sequence(), 0);  // writes do not advance it
}

TEST(ConfigExchange, WriteAckOfAnotherSequenceEndsTheWriteWithoutOk) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonWriteClick();
  rig.exchange.ReceiveReply(Reply(0, 0xCB, {}));
  EXPECT_EQ(rig.device.sent.size(), 2u);
  rig.exchange.ReceiveReply(Reply(9, 0xCB, {}));
  EXPECT_EQ(rig.device.sent.size(), 2u);
  EXPECT_EQ(rig.exchange.Outcome(), TConfigExchange::TOutcome::WriteCut);
  EXPECT_TRUE(rig.view.buttons);
  EXPECT_EQ(rig.exchange.Status(), "");
  EXPECT_FALSE(rig.exchange.Outstanding());
}

TEST(ConfigExchange, ReadReplyOfAnotherSequenceIsIgnoredButClearsTheRequest) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonReadClick();
  ASSERT_TRUE(rig.exchange.Outstanding());
  rig.exchange.ReceiveReply(Reply(4, 0xC9, std::vector<uint8_t>(48, 0x33)));
  EXPECT_FALSE(rig.exchange.Outstanding());
  EXPECT_EQ(rig.exchange.TransferOffset(), 0u);
  EXPECT_EQ(rig.exchange.Image().At(0), 0);
  EXPECT_EQ(rig.exchange.Sequence(), 0);
  EXPECT_EQ(rig.device.sent.size(), 1u);
}

TEST(ConfigExchange, ChunkRepliesOfAnotherOperationDoNothing) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonReadClick();
  rig.exchange.ReceiveReply(Reply(0, 0xCB, {}));  // a write acknowledgement
  rig.exchange.ReceiveReply(Reply(0, 0xCF, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rig.device.sent.size(), 1u);
  EXPECT_EQ(rig.exchange.TransferOffset(), 0u);
  EXPECT_EQ(rig.exchange.Operation(), TConfigExchange::TOperation::Read);

  // A late duplicate after the read has ended changes nothing either.
  rig.device.answering = true;
  rig.device.responder.Config() = Pattern(2);
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));
  const std::size_t sent = rig.device.sent.size();
  rig.exchange.ReceiveReply(Reply(rig.exchange.Sequence(), 0xC9, std::vector<uint8_t>(48, 0xEE)));
  EXPECT_EQ(rig.device.sent.size(), sent);
  EXPECT_NE(rig.exchange.Image().At(0), 0xEE);
}

TEST(ConfigExchange, FramesLeftInTheQueueDoNotReachANewOperation) {
  TConfigRig rig;
  rig.device.responder.Config() = Pattern(4);
  const auto stale = Reply(0, 0xC9, std::vector<uint8_t>(48, 0xEE));
  rig.queue.OnConfiguratorFrame(stale.data(), static_cast<uint16_t>(stale.size()));
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));
  const auto& cfg = rig.device.responder.Config();
  EXPECT_TRUE(std::equal(cfg.begin(), cfg.end(), rig.exchange.Image().Bytes().begin()));
}

struct TSplitCase {
  const char* name;
  uint64_t secondPartDelayMs;
  bool resent;  // the first reply was lost and the request sent again
};

class ConfigSplitReply : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(ConfigSplitReply, ReassembledWithinTwoTicksDroppedAfter) {
  TConfigRig rig;
  rig.device.responder.Config() = Pattern(9);
  rig.device.responder.SplitReplies(1);
  rig.device.secondPartDelayMs = GetParam().secondPartDelayMs;
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));
  const auto& cfg = rig.device.responder.Config();
  EXPECT_TRUE(std::equal(cfg.begin(), cfg.end(), rig.exchange.Image().Bytes().begin()));
  EXPECT_EQ(rig.device.sent.size(), GetParam().resent ? 7u : 6u);
  if (GetParam().resent) {
    EXPECT_EQ(rig.device.sent[0], rig.device.sent[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Gaps, ConfigSplitReply,
                         ::testing::Values(TSplitCase{"together", 0, false},
                                           TSplitCase{"oneTick", 50, false},
                                           TSplitCase{"fourTicks", 200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigExchange, BytesBeforeTheFrameTypeAreSkipped) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonReadClick();
  auto frame = Reply(0, 0xC9, std::vector<uint8_t>(48, 0x44));
  std::vector<uint8_t> noisy = {0x00, 0x13, 0x7F};
  noisy.insert(noisy.end(), frame.begin(), frame.end());
  rig.exchange.ReceiveReply(noisy);
  EXPECT_EQ(rig.exchange.TransferOffset(), 48u);
  EXPECT_EQ(rig.exchange.Image().At(47), 0x44);

  // A frame with a wrong check byte is dropped whole.
  auto bad = Reply(1, 0xC9, std::vector<uint8_t>(48, 0x55));
  bad.back() ^= 0xFF;
  rig.exchange.ReceiveReply(bad);
  EXPECT_EQ(rig.exchange.TransferOffset(), 48u);
  EXPECT_TRUE(rig.exchange.Outstanding());
}

struct TIdentifyCase {
  const char* name;
  uint8_t type;
  uint8_t version;
  std::string title;
  TConfigExchange::TOutcome outcome;
  int layouts;
};

class ConfigIdentify : public ::testing::TestWithParam<TIdentifyCase> {};

TEST_P(ConfigIdentify, TitleByDeviceType) {
  const auto& c = GetParam();
  TConfigRig rig;
  rig.device.responder.SetIdentity(c.type, c.version);
  rig.exchange.Identify(rig.queue, "<Пульт. номер - 1/2/3>");
  EXPECT_EQ(rig.exchange.Title(), c.title);
  EXPECT_EQ(rig.exchange.Outcome(), c.outcome);
  EXPECT_EQ(rig.view.layouts, c.layouts);
  EXPECT_EQ(rig.view.readEnabled, c.layouts == 1);
  EXPECT_EQ(rig.exchange.DeviceType(), c.type);
  ASSERT_EQ(rig.device.sent.size(), 2u);
  EXPECT_EQ(rig.device.sent[0], Request(0, 0xD0, {0, 0}));
  EXPECT_EQ(rig.device.sent[1], Request(0, 0xD4, {0}));
  EXPECT_FALSE(rig.exchange.Outstanding());
}

INSTANTIATE_TEST_SUITE_P(
    Types, ConfigIdentify,
    ::testing::Values(
        TIdentifyCase{"veltonNet", 250, 23, "<Пульт. номер - 1/2/3> \"Вельтон-Net\"",
                      TConfigExchange::TOutcome::Identified, 1},
        TIdentifyCase{"refused", 0x05, 23, "<Пульт. номер - 1/2/3> -> Отказано в доступе!",
                      TConfigExchange::TOutcome::Refused, 0},
        TIdentifyCase{"unknown", 253, 23, "Неизвестн. тип Ver.3.3",
                      TConfigExchange::TOutcome::UnknownType, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TTimeoutCase {
  const char* name;
  std::vector<bool> answers;  // to "Продолжить?"
  std::size_t sends;
  int asks;
};

class ConfigTimeout : public ::testing::TestWithParam<TTimeoutCase> {};

TEST_P(ConfigTimeout, SevenSilentResendsThenTheQuestion) {
  const auto& c = GetParam();
  TConfigRig rig;
  rig.device.answering = false;
  rig.view.answers.assign(c.answers.begin(), c.answers.end());
  EXPECT_FALSE(rig.exchange.ReadImage(rig.queue));
  EXPECT_EQ(rig.device.sent.size(), c.sends);
  EXPECT_EQ(rig.view.asks, c.asks);
  for (const auto& s : rig.device.sent) EXPECT_EQ(s, rig.device.sent[0]);
  EXPECT_EQ(rig.exchange.Outcome(), TConfigExchange::TOutcome::Cancelled);
  EXPECT_TRUE(rig.view.buttons);
  // Nothing is resent after Cancel.
  for (int i = 0; i < 300; ++i) {
    rig.device.PumpOnce();
    rig.exchange.Timer1Timer();
  }
  EXPECT_EQ(rig.device.sent.size(), c.sends);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfigTimeout,
                         ::testing::Values(TTimeoutCase{"cancel", {}, 8, 1},
                                           TTimeoutCase{"okThenCancel", {true}, 9, 2},
                                           TTimeoutCase{"okTwiceThenCancel", {true, true}, 10, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigExchange, AnswerAfterResendsResetsTheRetries) {
  TConfigRig rig;
  rig.device.responder.Config() = Pattern(3);
  rig.device.responder.StaySilent(3);
  ASSERT_TRUE(rig.exchange.ReadImage(rig.queue));
  EXPECT_EQ(rig.device.sent.size(), 9u);
  EXPECT_EQ(rig.exchange.Retries(), 0);
  EXPECT_EQ(rig.view.asks, 0);
}

TEST(ConfigExchange, KeyPollRepeatsUntilAKeyArrives) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonKeyClick();
  EXPECT_FALSE(rig.view.buttons);
  ASSERT_EQ(rig.device.sent.size(), 1u);
  EXPECT_EQ(rig.device.sent[0], Request(0, 0xCE, {0, 0}));
  // Even a key in the first answer only arms the poll.
  const std::vector<uint8_t> wire = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  rig.exchange.ReceiveReply(Reply(0, 0xCF, wire));
  EXPECT_EQ(rig.device.sent.size(), 2u);
  rig.exchange.ReceiveReply(Reply(0, 0xCF, {0}));
  EXPECT_EQ(rig.device.sent.size(), 3u);
  rig.exchange.ReceiveReply(Reply(0, 0xCF, wire));
  EXPECT_EQ(rig.device.sent.size(), 3u);
  EXPECT_EQ(rig.view.key, "EFCDAB8967452301");
  const std::array<uint8_t, 8> key = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(rig.exchange.KeyBytes(), key);
  EXPECT_TRUE(rig.view.buttons);
  EXPECT_EQ(rig.exchange.Outcome(), TConfigExchange::TOutcome::KeyRead);
}

TEST(ConfigExchange, KeyFromTheSimulatedReader) {
  TConfigRig rig;
  const std::array<uint8_t, 8> key = {0x01, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08};
  rig.device.responder.PresentKey(key);
  rig.exchange.ButtonKeyClick();
  ASSERT_TRUE(rig.exchange.RunUntilIdle(rig.queue));
  EXPECT_EQ(rig.exchange.KeyBytes(), key);
  EXPECT_EQ(rig.view.key, "01A2B3C4D5E6F708");
}

TEST(ConfigExchange, StopHaltsAndCloseSendsTheClosingRequestOnce) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.exchange.ButtonKeyClick();
  rig.exchange.StopKey();
  EXPECT_TRUE(rig.exchange.Halted());
  EXPECT_FALSE(rig.exchange.Outstanding());
  rig.exchange.ReceiveReply(Reply(0, 0xCF, {0}));
  EXPECT_EQ(rig.device.sent.size(), 1u);  // halted: the reply is ignored
  rig.exchange.Close();
  EXPECT_EQ(rig.device.sent.size(), 1u);  // halted: no closing request

  TConfigRig open;
  open.device.answering = false;
  open.exchange.Open("<Пульт. номер - 1/1/1>");
  open.exchange.Close();
  ASSERT_EQ(open.device.sent.size(), 2u);
  EXPECT_EQ(open.device.sent[1], Request(0, 0xD7, {0, 0}));
  EXPECT_TRUE(open.exchange.Halted());
  EXPECT_FALSE(open.exchange.Outstanding());
}

TEST(ConfigExchange, ServiceAbortEndsAWait) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.state.ServiceAbort.store(true);
  EXPECT_FALSE(rig.exchange.ReadImage(rig.queue));
  EXPECT_EQ(rig.exchange.Outcome(), TConfigExchange::TOutcome::Halted);
  EXPECT_EQ(rig.device.sent.size(), 1u);
}

TEST(ConfigExchange, ChangeNoticeRereadsOnlyForAPendingRadioOperation) {
  TConfigRig rig;
  rig.device.answering = false;
  rig.state.ConfigReread.store(true);
  rig.exchange.Timer1Timer();
  EXPECT_TRUE(rig.device.sent.empty());
  EXPECT_FALSE(rig.state.ConfigReread.load());

  rig.exchange.SetRadioPending(true);
  rig.exchange.SetRadioModes(true, false);
  rig.state.ConfigReread.store(true);
  rig.exchange.Timer1Timer();
  ASSERT_EQ(rig.device.sent.size(), 1u);
  EXPECT_EQ(rig.device.sent[0][6], 0xC8);
}

TEST(ConfigFrameQueue, CarriesFramesFromAnotherThread) {
  TConfigFrameQueue queue;
  int notified = 0;
  queue.SetNotify([&] { ++notified; });
  std::thread worker([&] {
    const auto f = BuildConfigFrame(0, kRepWriteChunk, {});
    std::array<uint8_t, 128> slot{};
    std::copy(f.begin(), f.end(), slot.begin());
    for (int i = 0; i < 3; ++i) queue.OnConfiguratorFrame(slot.data(), static_cast<uint16_t>(f.size()));
  });
  worker.join();
  const auto frames = queue.Take();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], BuildConfigFrame(0, kRepWriteChunk, {}));
  EXPECT_EQ(notified, 3);
  EXPECT_TRUE(queue.Take().empty());
}

}  // namespace
}  // namespace lorvex::configurator::test
