// The device test: block selection, the engine's reply permission, channel
// blocking with its restore and the 87J60 restart.
#include <gtest/gtest.h>

#include "service/DeviceTest.h"
#include "tests/engine/IntakeFixture.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

using testing::Reply;
using testing::TBytes;
using testing::TScriptedDevice;

TBlockStates AllChecked() {
  TBlockStates s{};
  s.fill(true);
  return s;
}

std::size_t Index(TBlockBox b) { return static_cast<std::size_t>(b); }

TEST(BlockSelection, ClickUnchecksTheOtherTagsAmongTheNine) {
  struct TCase {
    TBlockBox clicked;
    std::vector<TBlockBox> stayChecked;
  };
  const TCase cases[] = {
      // "Блоктровка 2 пакетов": all of the nine with another tag go, down
      // to "Блоктровка 9 пакетов"; the two boxes outside the nine stay.
      {TBlockBox::Packet2, {TBlockBox::Packet2, TBlockBox::Packet41, TBlockBox::SimSwitch}},
      // "Блоктровка 4 пакетов" (tag 4) keeps "Блоктровка 5 (Ст.Алг. 2серв.)" (tag 4).
      {TBlockBox::Packet41, {TBlockBox::Packet4, TBlockBox::Packet41, TBlockBox::SimSwitch}},
      {TBlockBox::Packet4, {TBlockBox::Packet4, TBlockBox::Packet41, TBlockBox::SimSwitch}},
      // "Переход между SIM." (tag 5) keeps "Блоктровка 6 пакетов" (tag 5).
      {TBlockBox::SimSwitch, {TBlockBox::Packet5, TBlockBox::Packet41, TBlockBox::SimSwitch}},
      {TBlockBox::AllPackets, {TBlockBox::AllPackets, TBlockBox::Packet41, TBlockBox::SimSwitch}},
  };
  for (const TCase& c : cases) {
    const TBlockStates after = ClickBlockBox(AllChecked(), c.clicked);
    TBlockStates want{};
    for (TBlockBox b : c.stayChecked) want[Index(b)] = true;
    EXPECT_EQ(after, want) << int(c.clicked);
  }
}

TEST(BlockSelection, TagsOfTheBoxes) {
  const std::pair<TBlockBox, int> tags[] = {
      {TBlockBox::AllPackets, 0}, {TBlockBox::Packet1, 1}, {TBlockBox::Packet2, 2},
      {TBlockBox::Packet3, 3},    {TBlockBox::Packet41, 4}, {TBlockBox::Packet4, 4},
      {TBlockBox::Packet5, 5},    {TBlockBox::Packet6, 6}, {TBlockBox::Packet7, 7},
      {TBlockBox::Packet8, 8},    {TBlockBox::SimSwitch, 5}};
  for (const auto& [box, tag] : tags) EXPECT_EQ(BlockBoxTag(box), tag) << int(box);
}

class ReplyPermission : public test::IntakeTest {};

TEST_F(ReplyPermission, EveryTelegramIsAnsweredWithAllBlockingBoxesChecked) {
  TBlockSelection selection;
  selection.Store(AllChecked());
  InstallReplyPermission(*engine, selection);
  test::TestDevice dev;
  Register(dev);
  for (uint8_t seq = 1; seq <= 3; ++seq) {
    Deliver(dev.Envelope(dev.KeepAlive(seq), k), dev);
    ASSERT_EQ(sender.sent.size(), 1u) << int(seq);
    EXPECT_FALSE(dev.Open(sender.sent[0].data, k).empty());
    sender.sent.clear();
  }
  EXPECT_EQ(selection.Load(), AllChecked());
}

TEST(ChannelBlocking, AllChannelsCheckedGiveMasks0FAndFF) {
  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 100, {1, 0x3C}));
  TChannels channels;
  ASSERT_TRUE(RunChannelBlocking(dev.exchange, channels));
  ASSERT_EQ(dev.sent.size(), 2u);
  EXPECT_EQ((TBytes(dev.sent[0].plain.begin(), dev.sent[0].plain.end() - 1)),
            (TBytes{0xE9, 6, 0x55, 100, 1, 0x0F, 0xFF}));
  EXPECT_TRUE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.sent[1].plain, (TBytes{0xEF, 3, 0x55, 0, Crc8(TBytes{0xEF, 3, 0x55, 0}.data(), 4)}));
  EXPECT_FALSE(dev.sent[1].enciphered);
  EXPECT_EQ(dev.lines, (std::vector<std::string>{std::string(testtext::kSend) + "F",
                                                 std::string(testtext::kConfirmed) + "3C"}));
}

TEST(ChannelBlocking, MasksFollowTheBoxes) {
  struct TCase {
    TChannels channels;
    uint8_t lan, sim;
  };
  TChannels none;
  none.lan.fill(false);
  none.sim1.fill(false);
  none.sim2.fill(false);
  TChannels some = none;
  some.lan[1] = some.lan[3] = true;
  some.sim1[0] = true;
  some.sim2[3] = true;
  const TCase cases[] = {{TChannels{}, 0x0F, 0xFF}, {none, 0, 0}, {some, 0x0A, 0x81}};
  for (const TCase& c : cases) {
    EXPECT_EQ(LanMask(c.channels), c.lan);
    EXPECT_EQ(SimMask(c.channels), c.sim);
  }
}

TEST(ChannelBlocking, UnconfirmedThreeTimesBreaksTheLink) {
  // A reply without byte 4 = 1 counts as an attempt without a line.
  for (bool silent : {true, false}) {
    TScriptedDevice dev;
    if (silent)
      dev.Silent();
    else
      dev.AnswerAll(Reply(kPlainService, 100, {0, 0}));
    TChannels channels;
    EXPECT_FALSE(RunChannelBlocking(dev.exchange, channels));
    EXPECT_EQ(dev.sent.size(), 3u);
    const std::string send = std::string(testtext::kSend) + "F";
    std::vector<std::string> want;
    for (int i = 0; i < 3; ++i) {
      want.push_back(send);
      if (silent) want.emplace_back(testtext::kNoAnswer);
    }
    want.emplace_back(kTextLinkBroken);
    want.emplace_back(kTextTryAgain);
    EXPECT_EQ(dev.lines, want) << silent;
    EXPECT_TRUE(dev.state.ServiceAbort);
  }
}

TEST(ChannelBlocking, RestoreChecksLanAndTheFirstTwoSim1Channels) {
  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 100, {1, 0}));
  TChannels channels;
  channels.lan.fill(false);
  channels.sim1.fill(false);
  channels.sim2.fill(false);
  channels.sim2[2] = true;
  ASSERT_TRUE(RestoreChannels(dev.exchange, channels));
  EXPECT_EQ(dev.sent[0].plain[5], 0x0F);
  EXPECT_EQ(dev.sent[0].plain[6], 0x43);
}

TEST(DeviceTestRestart, Reset87J60IsSentOnceEnciphered) {
  TScriptedDevice dev;
  dev.Silent();
  Reset87J60(dev.exchange);
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ((TBytes(dev.sent[0].plain.begin(), dev.sent[0].plain.end() - 1)),
            (TBytes{0xE9, 5, 0x55, 100, 5, 123}));
  EXPECT_TRUE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.state.AwaitedCode, 0);
}

}  // namespace
}  // namespace lorvex::service
