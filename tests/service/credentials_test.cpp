// Credentials change, WEB enabling and the identifier against a scripted
// device on a simulated clock.
#include <gtest/gtest.h>

#include "service/DeviceCredentials.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

using testing::Reply;
using testing::TBytes;
using testing::TScriptedDevice;

TBytes Text(std::string_view s) { return TBytes(s.begin(), s.end()); }

struct TPairCase {
  const char* user;
  const char* password;
  std::optional<TCredentialField> focus;
  std::string_view message;
};

class NewPairTest : public ::testing::TestWithParam<TPairCase> {};

TEST_P(NewPairTest, IsCheckedBeforeAnythingIsSent) {
  const TPairCase& c = GetParam();
  auto problem = CheckNewCredentials(c.user, c.password);
  ASSERT_EQ(problem.has_value(), c.focus.has_value());
  if (!problem) return;
  EXPECT_EQ(problem->focus, *c.focus);
  EXPECT_EQ(problem->message, c.message);

  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 4));
  EXPECT_FALSE(ChangeCredentials(dev.exchange, c.user, c.password, false));
  EXPECT_TRUE(dev.sent.empty());
  EXPECT_EQ(dev.lines, std::vector<std::string>{std::string(c.message)});
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, NewPairTest,
    ::testing::Values(
        TPairCase{"", "secret", TCredentialField::User, kTextUserEmpty},
        TPairCase{"abcd", "secret", TCredentialField::User, kTextUserShort},
        TPairCase{"abcdefghijklmnopq", "secret", TCredentialField::User, kTextUserLong},
        TPairCase{"admin", "", TCredentialField::Password, kTextPasswordEmpty},
        TPairCase{"admin", "1234", TCredentialField::Password, kTextPasswordShort},
        TPairCase{"admin", "12345678901234567", TCredentialField::Password, kTextPasswordLong},
        TPairCase{"admin", "12345", std::nullopt, {}},
        TPairCase{"abcdefghijklmnop", "1234567890123456", std::nullopt, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CredentialsChange, SendsNameThenPasswordEnciphered) {
  TScriptedDevice dev;
  dev.script = [](const TBytes& r) { return std::optional<TBytes>(Reply(kPlainService, r[3])); };
  dev.state.ServiceAbort = true;  // left over from an earlier procedure
  ASSERT_TRUE(ChangeCredentials(dev.exchange, "operator", "pass5", true));
  ASSERT_EQ(dev.sent.size(), 2u);
  TBytes user = {kCipheredService, 3 + 8, kServiceMarker, 4};
  for (uint8_t b : Text("operator")) user.push_back(b);
  user.push_back(Crc8(user.data(), user.size()));
  EXPECT_EQ(dev.sent[0].plain, user);
  EXPECT_TRUE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.sent[1].plain[3], 5);
  EXPECT_EQ(TBytes(dev.sent[1].plain.begin() + 4, dev.sent[1].plain.end() - 1), Text("pass5"));
  EXPECT_TRUE(dev.sent[1].enciphered);
  EXPECT_EQ(dev.lines, (std::vector<std::string>{std::string(kTextNewUserTaken),
                                                 std::string(kTextNewPasswordTaken)}));
}

struct TChangeFailure {
  const char* name;
  std::optional<TBytes> passwordReply;  // the name is always taken
  std::vector<std::string> lines;
};

class CredentialsChangeFailure : public ::testing::TestWithParam<TChangeFailure> {};

TEST_P(CredentialsChangeFailure, EndsAfterThreeAttempts) {
  const TChangeFailure& c = GetParam();
  TScriptedDevice dev;
  dev.script = [&c](const TBytes& r) {
    return r[3] == 4 ? std::optional<TBytes>(Reply(kPlainService, 4)) : c.passwordReply;
  };
  EXPECT_FALSE(ChangeCredentials(dev.exchange, "admin", "secret", false));
  EXPECT_EQ(dev.Codes(), (std::vector<uint8_t>{4, 5, 5, 5}));
  // Unanswered attempts wait the whole 15 s each.
  if (!c.passwordReply) {
    EXPECT_GE(dev.sent[3].atMs - dev.sent[2].atMs, 15000u);
  }
  EXPECT_EQ(dev.lines, c.lines);
}

const std::string kNoPw(kTextNoAnswerNewPassword);
const std::string kBroken(kTextLinkBroken), kAgain(kTextTryAgain);

INSTANTIATE_TEST_SUITE_P(
    Replies, CredentialsChangeFailure,
    ::testing::Values(
        TChangeFailure{"silent", std::nullopt, {kNoPw, kNoPw, kNoPw, kBroken, kAgain}},
        // A reply of the awaited code in another form is retried without a line.
        TChangeFailure{"cipheredType", Reply(kCipheredService, 5), {kBroken, kAgain}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialsChange, AbortDuringTheWaitStopsSilently) {
  TScriptedDevice dev;
  dev.Silent();
  dev.onPump = [&dev] {
    if (dev.NowMs() > 5000) dev.state.ServiceAbort = true;
  };
  EXPECT_FALSE(ChangeCredentials(dev.exchange, "admin", "secret", false));
  EXPECT_EQ(dev.sent.size(), 1u);
  EXPECT_TRUE(dev.lines.empty());
}

TEST(WebEnabling, SendsTheKeyBytesEnciphered) {
  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 10));
  EXPECT_TRUE(EnableWeb(dev.exchange));
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(dev.sent[0].plain,
            (TBytes{0xE9, 5, 0x55, 10, 0x5A, 0xC3,
                    Crc8(TBytes{0xE9, 5, 0x55, 10, 0x5A, 0xC3}.data(), 6)}));
  EXPECT_TRUE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.lines, std::vector<std::string>{std::string(kTextWebOn)});
  EXPECT_FALSE(dev.state.ServiceAbort);
}

TEST(WebEnabling, UnansweredLeavesTheAbortSet) {
  TScriptedDevice dev;
  dev.Silent();
  EXPECT_FALSE(EnableWeb(dev.exchange));
  const std::string no(kTextNoAnswerWeb);
  EXPECT_EQ(dev.lines, (std::vector<std::string>{no, no, no, kBroken, kAgain}));
  EXPECT_TRUE(dev.state.ServiceAbort);
}

TEST(Ident, ReadTakesTheLowByteFirst) {
  TScriptedDevice dev;
  dev.state.ServiceAbort = true;
  dev.AnswerAll(Reply(kCipheredService, 4, {0xD2, 0x04}));
  EXPECT_EQ(ReadIdent(dev.exchange), std::optional<uint16_t>(1234));
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(dev.sent[0].plain, (TBytes{0xEF, 3, 0x55, 4, Crc8(TBytes{0xEF, 3, 0x55, 4}.data(), 4)}));
  EXPECT_FALSE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.lines, std::vector<std::string>{std::string(kTextIdentRead)});
}

TEST(Ident, ReadIgnoresAPlainAnswerAndGivesUp) {
  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 4, {0xD2, 0x04}));
  EXPECT_EQ(ReadIdent(dev.exchange), std::nullopt);
  EXPECT_EQ(dev.sent.size(), 3u);
  EXPECT_EQ(dev.lines, (std::vector<std::string>{kBroken, kAgain}));
}

TEST(Ident, Write1234SendsD204) {
  TScriptedDevice dev;
  dev.AnswerAll(Reply(kPlainService, 6));
  EXPECT_TRUE(WriteIdent(dev.exchange, 1234));
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(TBytes(dev.sent[0].plain.begin(), dev.sent[0].plain.begin() + 6),
            (TBytes{0xE9, 5, 0x55, 6, 0xD2, 0x04}));
  EXPECT_TRUE(dev.sent[0].enciphered);
  EXPECT_EQ(dev.lines, std::vector<std::string>{std::string(kTextIdentWritten)});
}

TEST(Ident, WriteUnansweredRetriesWithoutLines) {
  TScriptedDevice dev;
  dev.Silent();
  EXPECT_FALSE(WriteIdent(dev.exchange, 1));
  EXPECT_EQ(dev.sent.size(), 3u);
  EXPECT_EQ(dev.lines, (std::vector<std::string>{kBroken, kAgain}));
}

TEST(Ident, TextOfTheEdit) {
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"", 0}, {"00000", 0}, {"1234", 1234}, {"65535", 65535}, {"65536", std::nullopt},
      {"99999", std::nullopt}, {"123456", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(IdentFromText(text), value) << text;
}

}  // namespace
}  // namespace lorvex::service
