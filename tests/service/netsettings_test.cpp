// Reading, writing and restarting the network settings, with the SMS and
// NTP blocks and their firmware gate, against a scripted device.
#include <gtest/gtest.h>

#include <map>

#include "engine/Crc8.h"
#include "service/NetSettings.h"
#include "service/SettingsFields.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

using namespace nettext;
using testing::Reply;
using testing::TBytes;
using testing::TScriptedDevice;

// A device that answers by request code from a table; codes without an
// entry get no answer.
struct TSettingsDevice {
  // The script looks answers up at each request by its code in byte 3, so a test may change or
  // erase entries between calls. It captures this, so the struct must stay where it was built;
  // FullDevice therefore takes it by reference.
  TSettingsDevice() {
    dev.script = [this](const TBytes& r) -> std::optional<TBytes> {
      auto it = answers.find(r[3]);
      if (it == answers.end()) return std::nullopt;
      return it->second;
    };
  }
  TScriptedDevice dev;
  std::map<uint8_t, TBytes> answers;
};

// Builds the device's answer to a read of the network image. The check byte must be set last,
// since it is worked out from the bytes written before it.
TBytes ImageReply(uint8_t code = 11) {
  TNetImage image;
  image.SetHeader(code);
  const uint8_t ip[] = {192, 168, 1, 50};
  std::copy(std::begin(ip), std::end(ip), image.Bytes().begin() + netimage::kDeviceIp);
  image.SetU16(netimage::kPort1, 5000);
  image.SetMac({0x00, 0x04, 0xA3, 0x10, 0x20, 0x30});
  // Bit 3 of the first flag byte is the server1On box, which the read test expects to find ticked.
  image.SetU8(netimage::kFlags1, 1 << 3);
  image.SetCheck();
  return TBytes(image.Bytes().begin(), image.Bytes().end());
}

// The reply to the version query carries the 87J60 number first and the 4620 number second.
TBytes Versions(uint8_t j60, uint8_t main) { return Reply(kPlainService, 21, {j60, main}); }

// Makes the SMS block with the same conversion that writing uses, then gives it the start byte and
// code of an answer to request 247. Those edits change checked bytes, so the check is computed
// again after them.
TBytes SmsReply() {
  TSmsFields f;
  f.timeInSms = true;
  f.phones[1].alarms = true;
  f.phones[1].number = "9161234567";
  TSmsBlock b = SmsBlockFromFields(f);
  b[0] = kPlainService;
  b[3] = 247;
  b[smsblock::kCheck] = Crc8(b.data(), smsblock::kCheck);
  return TBytes(b.begin(), b.end());
}

TBytes NtpReply() {
  TNtpFields f;
  f.server = "ntp.example.ru";
  f.region = "7";
  f.ownBalance2 = true;
  f.balance2 = "*102#";
  TNtpBlock b = NtpBlockFromFields(f);
  // Changing the code to 36 spoils the check made for the block, so the next line has to follow
  // it.
  b[3] = 36;
  b[ntpblock::kCheck] = Crc8(b.data(), ntpblock::kCheck);
  return TBytes(b.begin(), b.end());
}

// A device of recent firmware with every block.
void FullDevice(TSettingsDevice& d) {
  // The codes go in pairs of read and write: 11 and 12 for the image, 247 and 248 for SMS, 36 and
  // 37 for NTP; 21 asks for the versions. The versions 69 and 40 are the lowest that let the SMS
  // part through, so this device sits right on the gate.
  d.answers[11] = ImageReply();
  d.answers[12] = Reply(kPlainService, 12);
  d.answers[21] = Versions(69, 40);
  d.answers[247] = SmsReply();
  d.answers[248] = Reply(kPlainService, 248);
  d.answers[36] = NtpReply();
  d.answers[37] = Reply(kPlainService, 37);
}

// The full read: image, versions, SMS block, NTP block, in that order, since the versions decide
// whether the last two are requested at all. Fields, statuses and messages are then compared with
// what the reply builders put in.
TEST(NetSettingsRead, ReadsImageSmsAndNtp) {
  TSettingsDevice d;
  FullDevice(d);
  TNetSettings net(d.dev.exchange);
  d.dev.state.ServiceAbort = true;  // "Считать" clears it first
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  EXPECT_EQ(d.dev.Codes(), (std::vector<uint8_t>{11, 21, 247, 36}));
  // The request is the start byte, the length 3 for the three bytes that follow it, 0x55, code 11
  // and a CRC over the first four.
  EXPECT_EQ(d.dev.sent[0].plain, (TBytes{0xEF, 3, 0x55, 0x0B, Crc8(TBytes{0xEF, 3, 0x55, 0x0B}.data(), 4)}));
  // The third message, the SMS read, goes out with the command start byte and not the 0xEF of the
  // image read.
  EXPECT_EQ(d.dev.sent[2].plain[0], kPlainCommand);
  EXPECT_TRUE(net.PanelShown());
  EXPECT_TRUE(net.SmsSupported());
  EXPECT_EQ(net.Fields().deviceIp, "192.168.1.50");
  EXPECT_EQ(net.Fields().port1, "5000");
  EXPECT_TRUE(net.Fields().server1On);
  EXPECT_EQ(MacText(net.LastReadMac()), "00:04:A3:10:20:30");
  EXPECT_TRUE(net.SmsFields().timeInSms);
  EXPECT_EQ(net.SmsFields().phones[1].number, "9161234567");
  // A phone that was not filled in comes back as ten zeros, not as an empty text.
  EXPECT_EQ(net.SmsFields().phones[0].number, "0000000000");
  EXPECT_EQ(net.NtpFields().server, "ntp.example.ru");
  EXPECT_EQ(net.NtpFields().region, "7");
  EXPECT_EQ(net.NtpFields().balance2, "*102#");
  EXPECT_TRUE(net.NtpFields().ownBalance2);
  EXPECT_EQ(net.MainStatus().text, kStatusRead);
  EXPECT_FALSE(net.MainStatus().error);
  EXPECT_EQ(net.SmsStatus().text, kStatusRead);
  EXPECT_TRUE(d.dev.Said(kRead));
  EXPECT_TRUE(d.dev.Said(kSmsRead));
  EXPECT_TRUE(d.dev.Said(kNtpRead));
  EXPECT_TRUE(d.dev.Said("N-версии 87J60->69, 4620->40"));
}

TEST(NetSettingsRead, RefusalShowsDeniedAndKeepsThePanelHidden) {
  TSettingsDevice d;
  // A refusal is the request's code with the top bit set: 11 + 128 = 0x8B. It is a real answer, so
  // the request is not repeated and the version query does not follow.
  d.answers[11] = Reply(kPlainService, 0x8B);
  TNetSettings net(d.dev.exchange);
  EXPECT_EQ(net.Read(), TNetOutcome::Refused);
  EXPECT_EQ(d.dev.Codes(), std::vector<uint8_t>{11});
  EXPECT_FALSE(net.PanelShown());
  EXPECT_EQ(net.MainStatus().text, kStatusRefused);
  EXPECT_TRUE(net.MainStatus().error);
  EXPECT_EQ(d.dev.lines, std::vector<std::string>{std::string(kReadRefused)});
}

// Silence is tried three times, with a numbered line for each attempt and a closing line when they
// are used up. The device has no answers at all, so the read stops at the image and asks for
// nothing else.
TEST(NetSettingsRead, UnansweredThreeTimes) {
  TSettingsDevice d;
  TNetSettings net(d.dev.exchange);
  EXPECT_EQ(net.Read(), TNetOutcome::NoAnswer);
  EXPECT_EQ(d.dev.lines, (std::vector<std::string>{"На запрос WEB-стр. нет ответа N-1",
                                                   "На запрос WEB-стр. нет ответа N-2",
                                                   "На запрос WEB-стр. нет ответа N-3",
                                                   std::string(kTextAttemptsOver)}));
  // The wait for an answer is part of the behaviour: the second request may not go out sooner than
  // 10000 on the device's clock.
  EXPECT_GE(d.dev.sent[1].atMs - d.dev.sent[0].atMs, 10000u);
  EXPECT_EQ(net.MainStatus().text, kStatusReadError);
  EXPECT_FALSE(net.PanelShown());
}

// The code is right but only four data bytes follow, so the reply counts as malformed and none of
// it may reach the panel.
TEST(NetSettingsRead, AShortImageIsAMalformedReply) {
  TSettingsDevice d;
  d.answers[11] = Reply(kPlainService, 11, {192, 168, 1, 1});
  TNetSettings net(d.dev.exchange);
  EXPECT_EQ(net.Read(), TNetOutcome::BadForm);
  EXPECT_EQ(d.dev.lines, std::vector<std::string>{std::string(kReadBadForm)});
  EXPECT_FALSE(net.PanelShown());
}

struct TGateCase {
  uint8_t j60;
  uint8_t main;
  bool sms;
};

class SmsFirmwareGate : public ::testing::TestWithParam<TGateCase> {};

// The gate is decided once, by the version numbers seen during Read, and Write goes by that result
// without asking again. With old firmware the image is still read and written, but the SMS and NTP
// blocks are left out both ways.
TEST_P(SmsFirmwareGate, DecidesTheSmsReadAndTheLaterWrite) {
  const TGateCase& c = GetParam();
  TSettingsDevice d;
  FullDevice(d);
  d.answers[21] = Versions(c.j60, c.main);
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  EXPECT_TRUE(net.PanelShown());
  EXPECT_EQ(net.SmsSupported(), c.sms);
  EXPECT_EQ(d.dev.Said(kSmsOldFirmware2), !c.sms);
  if (!c.sms) {
    EXPECT_EQ(net.SmsStatus().text, kSmsOldFirmware1);
    EXPECT_EQ(net.SmsStatus2().text, kSmsOldFirmware2);
    // The image itself was read, so the main status keeps its success text and has the SMS error
    // added to it.
    EXPECT_EQ(net.MainStatus().text, std::string(kStatusRead) + std::string(kSmsError));
  }
  // Drops the read's requests, so that the codes compared below are those of the write alone.
  d.dev.sent.clear();
  ASSERT_EQ(net.Write(false, {}), TNetOutcome::Done);
  EXPECT_EQ(d.dev.Codes(), c.sms ? (std::vector<uint8_t>{12, 248, 37}) : std::vector<uint8_t>{12});
}

// Both numbers must be high enough: 68/40 fails on the first and 69/39 on the second, each by one,
// while 69/40 just passes.
INSTANTIATE_TEST_SUITE_P(Versions, SmsFirmwareGate,
                         ::testing::Values(TGateCase{68, 40, false}, TGateCase{69, 39, false},
                                           TGateCase{69, 40, true}, TGateCase{120, 90, true}),
                         [](const auto& info) {
                           return "j60_" + std::to_string(info.param.j60) + "_main_" +
                                  std::to_string(info.param.main);
                         });

// The image is read and then the version query goes unanswered three times. Read still ends as
// Done, because the image is there, but the abort flag is left set, SMS counts as unsupported and
// the two blocks are not requested.
TEST(NetSettingsRead, VersionQueryUnansweredEndsTheSmsPart) {
  TSettingsDevice d;
  d.answers[11] = ImageReply();
  TNetSettings net(d.dev.exchange);
  EXPECT_EQ(net.Read(), TNetOutcome::Done);
  EXPECT_EQ(d.dev.Codes(), (std::vector<uint8_t>{11, 21, 21, 21}));
  EXPECT_TRUE(d.dev.state.ServiceAbort);
  EXPECT_EQ(net.SmsStatus().text, kSmsStatusReadError);
  EXPECT_EQ(net.SmsStatus2().text, kTextTryAgain);
  EXPECT_TRUE(d.dev.Said(kTextLinkBroken));
  EXPECT_FALSE(net.SmsSupported());
}

struct TNtpCase {
  const char* name;
  TBytes reply;
  std::string_view line;
  std::string server;  // Edit12 afterwards
  std::string region;  // Edit13 afterwards
};

class NtpRead : public ::testing::TestWithParam<TNtpCase> {};

// Image, versions and SMS block answer normally, so the NTP reply alone decides the last message
// and the two fields.
TEST_P(NtpRead, Replies) {
  const TNtpCase& c = GetParam();
  TSettingsDevice d;
  FullDevice(d);
  d.answers[36] = c.reply;
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  EXPECT_EQ(d.dev.lines.back(), c.line);
  EXPECT_EQ(net.NtpFields().server, c.server);
  EXPECT_EQ(net.NtpFields().region, c.region);
}

// A reply with no data means that the device has no such block, and both fields are emptied. A
// reply with some data but too little is malformed, and the fields stay at the defaults they had
// before the read. Only the whole block fills them.
INSTANTIATE_TEST_SUITE_P(
    Forms, NtpRead,
    ::testing::Values(
        TNtpCase{"notSupported", Reply(kPlainService, 36), kNtpNotSupported, "", ""},
        // Shorter than the block: the fields keep what they showed.
        TNtpCase{"tooShort", Reply(kPlainService, 36, {7, 'n', 't', 'p'}), kNtpReadBadForm,
                 kDefaultNtpServer, "3"},
        TNtpCase{"block", NtpReply(), kNtpRead, "ntp.example.ru", "7"}),
    [](const auto& info) { return std::string(info.param.name); });

// The NTP block is asked for twice, not three times like the image and the versions, and its
// silence does not change the outcome of the read.
TEST(NetSettingsRead, NtpUnansweredTwice) {
  TSettingsDevice d;
  FullDevice(d);
  d.answers.erase(36);
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  EXPECT_EQ(d.dev.Codes(), (std::vector<uint8_t>{11, 21, 247, 36, 36}));
  const std::vector<std::string> tail(d.dev.lines.end() - 3, d.dev.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"На запрос настроек \"SMS сервис NTP\" нет ответа N-1",
                                            "На запрос настроек \"SMS сервис NTP\" нет ответа N-2",
                                            std::string(kTextAttemptsOver)}));
}

// Reads first, so that the fields hold the device's own values and SMS counts as supported, then
// edits one or two fields of each block and writes. The bytes sent must show the edits and nothing
// else changed.
TEST(NetSettingsWrite, SendsTheEditedFieldsThenTheBlocks) {
  TSettingsDevice d;
  FullDevice(d);
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  d.dev.sent.clear();
  net.Fields().server2 = "10.1.2";
  net.Fields().port2 = "5002";
  net.SmsFields().phones[0].number = "12345";
  // A region that is not a number goes out as 255.
  net.NtpFields().region = "x";
  ASSERT_EQ(net.Write(false, {}), TNetOutcome::Done);
  ASSERT_EQ(d.dev.Codes(), (std::vector<uint8_t>{12, 248, 37}));

  const TBytes& image = d.dev.sent[0].plain;
  ASSERT_EQ(image.size(), netimage::kSize);
  EXPECT_FALSE(d.dev.sent[0].enciphered);
  EXPECT_EQ((TBytes(image.begin(), image.begin() + 4)), (TBytes{0xEF, 108, 0x55, 12}));
  EXPECT_EQ(image[netimage::kCheck], Crc8(image.data(), netimage::kCheck));
  EXPECT_EQ((TBytes(image.begin() + netimage::kServer2, image.begin() + netimage::kServer2 + 4)),
            (TBytes{10, 1, 2, 2}));
  // 5002 is 0x138A, sent as 0x8A and then 0x13.
  EXPECT_EQ(image[netimage::kPort2], 5002 & 0xFF);
  EXPECT_EQ(image[netimage::kPort2 + 1], 5002 >> 8);
  // Everything not edited goes back as it was read.
  TBytes read = ImageReply();
  // The loop starts after the four header bytes, whose code differs between a read reply and a
  // write, and stops before the check byte, which follows from the changed content.
  for (std::size_t i = 4; i < netimage::kCheck; ++i) {
    if (i >= netimage::kServer2 && i < netimage::kServer2 + 4) continue;
    if (i == netimage::kPort2 || i == netimage::kPort2 + 1) continue;
    if (i >= netimage::kApn1 && i < netimage::kFlags2) continue;  // empty APNs go as spaces
    EXPECT_EQ(image[i], read[i]) << i;
  }

  const TBytes& sms = d.dev.sent[1].plain;
  ASSERT_EQ(sms.size(), smsblock::kSize);
  EXPECT_EQ((TBytes(sms.begin(), sms.begin() + 4)), (TBytes{0xFE, 22, 0x55, 248}));
  // 12345 goes as the digits 1 2 3 4 5 0 0 0 0 0, two to a byte.
  EXPECT_EQ((TBytes(sms.begin() + 6, sms.begin() + 11)), (TBytes{0x12, 0x34, 0x50, 0x00, 0x00}));
  EXPECT_EQ(sms[smsblock::kCheck], Crc8(sms.data(), smsblock::kCheck));

  const TBytes& ntp = d.dev.sent[2].plain;
  ASSERT_EQ(ntp.size(), ntpblock::kSize);
  EXPECT_EQ(ntp[ntpblock::kRegion], 255);
  // The server name starts at byte 5 and takes 14 characters, up to byte 18; the zero at byte 19
  // ends it.
  EXPECT_EQ(std::string(ntp.begin() + 5, ntp.begin() + 19), "ntp.example.ru");
  EXPECT_EQ(ntp[19], 0);
  EXPECT_TRUE(d.dev.Said(kWritten));
  EXPECT_TRUE(d.dev.Said(kSmsWritten));
  EXPECT_TRUE(d.dev.Said(kNtpWritten));
  EXPECT_EQ(net.MainStatus().text, kStatusWritten);
}

// Passing true sends the same image under code 140 in place of 12. No read came first, so the
// device does not count as supporting SMS and the image is the whole write.
TEST(NetSettingsWrite, MacWriteUsesCode140) {
  TSettingsDevice d;
  d.answers[140] = Reply(kPlainService, 12);  // the device answers as to a write
  TNetSettings net(d.dev.exchange);
  net.Fields().mac = "00:04:A3:00:00:01";
  ASSERT_EQ(net.Write(true, {}), TNetOutcome::Done);
  const TBytes& image = d.dev.sent[0].plain;
  EXPECT_EQ(image[3], 140);
  EXPECT_EQ((TBytes(image.begin() + netimage::kMac, image.begin() + netimage::kMac + 6)),
            (TBytes{0x00, 0x04, 0xA3, 0x00, 0x00, 0x01}));
}

// One way a write of the image can end: what the device answers, with nullopt for silence, whether
// the abort flag was set beforehand, and what must follow. The lines are compared whole, so an
// extra message fails the case too.
struct TWriteCase {
  const char* name;
  std::optional<TBytes> reply;
  bool abortLeftSet;
  TNetOutcome outcome;
  std::size_t requests;
  std::vector<std::string> lines;
  std::string_view status;
};

class NetSettingsWriteFailure : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(NetSettingsWriteFailure, Ends) {
  const TWriteCase& c = GetParam();
  TSettingsDevice d;
  if (c.reply) d.answers[12] = *c.reply;
  d.dev.state.ServiceAbort = c.abortLeftSet;
  TNetSettings net(d.dev.exchange);
  EXPECT_EQ(net.Write(false, {}), c.outcome);
  EXPECT_EQ(d.dev.sent.size(), c.requests);
  EXPECT_EQ(d.dev.lines, c.lines);
  EXPECT_EQ(net.MainStatus().text, c.status);
}

// A refusal, 12 + 128 = 0x8C, ends the write after one request, while silence uses up three. With
// the abort flag already set the request still goes out once, but the write ends as aborted, with
// no message and an empty status.
INSTANTIATE_TEST_SUITE_P(
    Replies, NetSettingsWriteFailure,
    ::testing::Values(
        TWriteCase{"refused", Reply(kPlainService, 0x8C), false, TNetOutcome::Refused, 1,
                   {std::string(kWriteRefused)}, kStatusRefused},
        TWriteCase{"silent", std::nullopt, false, TNetOutcome::NoAnswer, 3,
                   {"При записи Сетев.настр. нет ответа N-1", "При записи Сетев.настр. нет ответа N-2",
                    "При записи Сетев.настр. нет ответа N-3", std::string(kTextAttemptsOver)},
                   kStatusWriteError},
        // "Сохранить" does not clear the flag: one request, then silence.
        TWriteCase{"abortLeftSet", Reply(kPlainService, 12), true, TNetOutcome::Aborted, 1, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Ticking autonomous operation makes Write call the confirmation before it sends anything. A no
// ends it as cancelled with nothing sent; a yes sends just the image, as no read has shown SMS
// support.
TEST(NetSettingsWrite, AutonomousOperationAsksFirst) {
  for (bool yes : {false, true}) {
    TSettingsDevice d;
    d.answers[12] = Reply(kPlainService, 12);
    TNetSettings net(d.dev.exchange);
    net.SmsFields().autonomous = true;
    std::string asked;
    auto confirm = [&](std::string_view caption, std::string_view text) {
      // Recorded so that the test proves the question was really put, with the right caption and
      // text, and not just that the outcome fits.
      asked = std::string(caption) + "|" + std::string(text);
      return yes;
    };
    EXPECT_EQ(net.Write(false, confirm), yes ? TNetOutcome::Done : TNetOutcome::Cancelled);
    EXPECT_EQ(asked, std::string(kConfirmCaption) + "|" + std::string(kConfirmAutonomous));
    EXPECT_EQ(d.dev.sent.size(), yes ? 1u : 0u);
  }
}

TEST(NetSettingsWrite, SmsFailureLeavesTheImageWritten) {
  TSettingsDevice d;
  FullDevice(d);
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  // Erased only after the read, which has to succeed for Write to try the SMS block at all.
  d.answers.erase(248);
  d.dev.sent.clear();
  EXPECT_EQ(net.Write(false, {}), TNetOutcome::Done);
  // After three unanswered SMS writes the NTP block is not tried, so code 37 is absent. The
  // outcome stays Done because the image was written; the failure shows only in the statuses and
  // messages.
  EXPECT_EQ(d.dev.Codes(), (std::vector<uint8_t>{12, 248, 248, 248}));
  EXPECT_EQ(net.MainStatus().text, std::string(kStatusWritten) + std::string(kSmsError));
  EXPECT_EQ(net.SmsStatus().text, kStatusWriteError);
  EXPECT_EQ(d.dev.lines.back(), kTextAttemptsOver);
}

// Restart sends the same request three times in quick succession and does not look for an answer:
// the device gives none, and the log holds just the one closing line. The abort flag set
// beforehand does not hold it back.
TEST(NetSettingsRestart, SendsThreeRequestsWithoutWaiting) {
  TSettingsDevice d;
  d.dev.state.ServiceAbort = true;
  TNetSettings net(d.dev.exchange);
  net.Restart();
  ASSERT_EQ(d.dev.sent.size(), 3u);
  for (const auto& s : d.dev.sent)
    EXPECT_EQ(s.plain, (TBytes{0xEF, 3, 0x55, 0xAA, Crc8(TBytes{0xEF, 3, 0x55, 0xAA}.data(), 4)}));
  // All three must leave within 1000 on the device's clock, while a request that waits for its
  // answer takes at least 10000.
  EXPECT_LT(d.dev.sent[2].atMs - d.dev.sent[0].atMs, 1000u);
  EXPECT_EQ(d.dev.lines, std::vector<std::string>{std::string(kRestarted)});
}

}  // namespace
}  // namespace lorvex::service

namespace lorvex::service {
namespace {

// Covers access to the settings by name. SetNamedField returns an empty string on success and an
// error text otherwise; comparing the whole field structs before and after shows that a call
// touches its own field and no other.
TEST(NamedSettings, EveryFieldByNameAndOnlyNamedOnesChange) {
  TSettingsDevice d;
  FullDevice(d);
  TNetSettings net(d.dev.exchange);
  ASSERT_EQ(net.Read(), TNetOutcome::Done);
  const auto before = NamedFields(net);
  ASSERT_EQ(before.size(), 54u);
  EXPECT_EQ(before[0].name, "deviceIp");
  EXPECT_EQ(before[0].value, "192.168.1.50");
  const TNetFields netBefore = net.Fields();
  const TSmsFields smsBefore = net.SmsFields();

  // An unknown name, a box given something other than a truth word, and a box given an empty text
  // must each be refused with nothing changed.
  const std::pair<const char*, const char*> bad[] = {
      {"colour", "red"}, {"dhcp", "yes"}, {"server1On", ""}};
  for (const auto& [name, value] : bad) EXPECT_NE(SetNamedField(net, name, value), "") << name;
  EXPECT_EQ(net.Fields(), netBefore);

  EXPECT_EQ(SetNamedField(net, "server2", "10.9.8.7"), "");
  EXPECT_EQ(SetNamedField(net, "server2On", "true"), "");
  EXPECT_EQ(SetNamedField(net, "phone3", "9001112233"), "");
  TNetFields netWant = netBefore;
  netWant.server2 = "10.9.8.7";
  netWant.server2On = true;
  EXPECT_EQ(net.Fields(), netWant);
  TSmsFields smsWant = smsBefore;
  // The names count phones from 1 and the array from 0, so phone3 is phones[2].
  smsWant.phones[2].number = "9001112233";
  EXPECT_EQ(net.SmsFields(), smsWant);

  // Without SMS functions the SMS and NTP names are not shown.
  TSettingsDevice old;
  FullDevice(old);
  // One below the lowest 87J60 number that passes the gate.
  old.answers[21] = Versions(68, 40);
  TNetSettings oldNet(old.dev.exchange);
  ASSERT_EQ(oldNet.Read(), TNetOutcome::Done);
  // 54 - 32 = 22 names belong to the SMS and NTP parts; a new setting has to be added to one or
  // both of these counts.
  EXPECT_EQ(NamedFields(oldNet).size(), 32u);
}

}  // namespace
}  // namespace lorvex::service
