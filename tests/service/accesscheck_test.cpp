// The access check: user name, then password, against a scripted device.
#include "service/AccessCheck.h"
#include "tests/service/ServiceFixture.h"

namespace lorvex::test {
namespace {

// What the device does with one request: answer with `reply` (empty: stay
// silent) after `delayMs`.
struct Step {
  Bytes reply;
  bool enciphered = false;
};

struct AccessCase {
  const char* name;
  std::vector<Step> steps;  // one per request, in order; silent past the end
  bool debug;
  bool granted;
  std::vector<std::string> lines;
  std::size_t requests;
};

Bytes Ok(uint8_t code) { return ServiceTest::Plain(code); }

class AccessCheckTest : public ServiceTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessCheckTest, MessagesAndOutcome) {
  const AccessCase& c = GetParam();
  script = [&](const Sent&, std::size_t i) {
    std::vector<ScriptedReply> out;
    if (i < c.steps.size() && !c.steps[i].reply.empty()) {
      const Bytes& r = c.steps[i].reply;
      out.push_back({40, c.steps[i].enciphered ? Enciphered(r[3]) : r, {}});
    }
    return out;
  };
  std::vector<std::pair<int, int>> progress;
  const bool granted = service::CheckAccess(exchange, "admin", "secret", c.debug,
                                            [&](int p, int m) { progress.emplace_back(p, m); });
  EXPECT_EQ(granted, c.granted);
  EXPECT_EQ(lines, c.lines);
  ASSERT_EQ(sender.sent.size(), c.requests);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(0, 10));
  if (c.granted) {
    EXPECT_EQ(progress.back(), std::make_pair(10, 10));
  }
  EXPECT_EQ(progress.size(), c.requests + (c.granted ? 2 : 1));
}

const std::string kRepeat1 = "Повтор пакета N-1";
const std::string kRepeat2 = "Повтор пакета N-2";
const std::string kRepeat3 = "Повтор пакета N-3";
const std::string kWrong = "Не верный Пользователь или Пароль.";
const std::string kForm = "Ответ:\"Не верный формат\"";
const std::string kOver = "Попытки соединения прерваны";

Bytes BadCrc(Bytes f) {
  f.back() ^= 0x5A;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Device, AccessCheckTest,
    ::testing::Values(
        AccessCase{"Granted", {{Ok(1)}, {Ok(2)}}, false, true, {}, 2},
        AccessCase{"GrantedDebugSaysSo",
                   {{Ok(1)}, {Ok(2)}},
                   true,
                   true,
                   {"Совпадение UserName.", "Совпадение Password."},
                   2},
        AccessCase{"UserRefusedAtOnce", {{Ok(0x81)}}, false, false, {kWrong}, 1},
        AccessCase{"PasswordRefused", {{Ok(1)}, {Ok(0x82)}}, false, false, {kWrong}, 2},
        AccessCase{"SilentDevice", {}, false, false, {kRepeat1, kRepeat2, kRepeat3, kOver}, 3},
        AccessCase{"PasswordUnanswered",
                   {{Ok(1)}},
                   false,
                   false,
                   {kRepeat1, kRepeat2, kRepeat3, kOver},
                   4},
        // A reply with a bad check byte never gets past the engine: the
        // wait runs out and the request goes again.
        AccessCase{"BadCheckByteIsDroppedAndRetried",
                   {{BadCrc(Ok(1))}, {Ok(1)}, {Ok(2)}},
                   false,
                   true,
                   {kRepeat1},
                   3},
        // An enciphered reply does reach the procedure, and is not the form
        // the check accepts.
        AccessCase{"EncipheredReplyIsWrongForm", {{Ok(1), true}}, false, false, {kForm}, 1},
        AccessCase{"WrongFormInPasswordStep", {{Ok(1)}, {Ok(2), true}}, false, false, {kForm}, 2},
        AccessCase{"RetriesAfterRetryThenGranted",
                   {{}, {}, {Ok(1)}, {}, {Ok(2)}},
                   false,
                   true,
                   {kRepeat1, kRepeat2, kRepeat1},
                   5}),
    [](const auto& info) { return std::string(info.param.name); });

using AccessFrames = ServiceTest;

TEST_F(AccessFrames, UserThenPasswordFramesCarryTheTextAsTyped) {
  script = [&](const Sent& s, std::size_t) {
    return std::vector<ScriptedReply>{{10, Plain(s.data[3]), {}}};
  };
  ASSERT_TRUE(service::CheckAccess(exchange, "Оп", "1234567890123456", false));
  ASSERT_EQ(sender.sent.size(), 2u);
  const Bytes user = sender.sent[0].data;
  EXPECT_EQ(Bytes(user.begin(), user.end() - 1),
            (Bytes{0xEF, 7, 0x55, 1, 0xD0, 0x9E, 0xD0, 0xBF}));
  EXPECT_TRUE(FrameValid(user));
  const Bytes pass = sender.sent[1].data;
  EXPECT_EQ(pass[1], 19);
  EXPECT_EQ(pass[3], 2);
  EXPECT_EQ(std::string(pass.begin() + 4, pass.end() - 1), "1234567890123456");
}

TEST_F(AccessFrames, AbortInThePasswordStepSaysInterrupted) {
  script = [&](const Sent& s, std::size_t) {
    std::vector<ScriptedReply> out;
    if (s.data[3] == 1) out.push_back({10, Plain(1), {}});
    return out;
  };
  onPump = [&] {
    if (!sender.sent.empty() && sender.sent.back().data[3] == 2 && now > sendTimes.back() + 5000)
      engine->Service().ServiceAbort.store(true);
  };
  EXPECT_FALSE(service::CheckAccess(exchange, "admin", "secret", false));
  EXPECT_EQ(lines, std::vector<std::string>{"Выполнение прервано"});
  EXPECT_EQ(sender.sent.size(), 2u);
}

TEST_F(AccessFrames, AbortInTheUserStepFailsSilently) {
  onPump = [&] {
    if (now > 1000000 + 1000) engine->Service().ServiceAbort.store(true);
  };
  EXPECT_FALSE(service::CheckAccess(exchange, "admin", "secret", false));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(sender.sent.size(), 1u);
}

}  // namespace
}  // namespace lorvex::test
