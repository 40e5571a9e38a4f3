// The control socket's request and answer lines.
#include "shell/core/ControlProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lorvex::control;

const std::string kHead = "lorvex-control 1\n";

TEST(ControlProtocol, RequestRoundTrip) {
  TControlRequest r;
  r.verb = "service";
  r.device = std::array<uint8_t, 3>{1, 200, 3};
  r.operation = "versions";
  r.user = std::string("\x00\nОп", 6);
  r.password = "0123456789abcdef";
  r.newUser = "new\nuser";
  r.newPassword = std::string("\x01Пароль", 13);
  r.args = {"/fw/file name.hex", "2"};
  const std::string text = EncodeRequest(r);
  EXPECT_EQ(text.find("Оп"), std::string::npos);  // credentials travel as hex only
  EXPECT_EQ(text.find("Пароль"), std::string::npos);
  TParsedRequest p = ParseRequest(text);
  ASSERT_TRUE(p.request) << p.error;
  EXPECT_EQ(p.request->verb, "service");
  EXPECT_EQ(p.request->device, r.device);
  EXPECT_EQ(p.request->operation, "versions");
  EXPECT_EQ(p.request->user, r.user);
  EXPECT_EQ(p.request->password, r.password);
  EXPECT_EQ(p.request->newUser, r.newUser);
  EXPECT_EQ(p.request->newPassword, r.newPassword);
  EXPECT_FALSE(p.request->json);
  EXPECT_EQ(p.request->args, r.args);

  TControlRequest d;
  d.verb = "devices";
  d.json = true;
  p = ParseRequest(EncodeRequest(d));
  ASSERT_TRUE(p.request) << p.error;
  EXPECT_TRUE(p.request->json);
  EXPECT_FALSE(p.request->device);
}

TEST(ControlProtocol, MalformedRequestsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"empty", ""},
      {"not closed", kHead + "verb status\n"},
      {"no line end", kHead + "verb status"},
      {"other protocol", "lorvex-control 2\nverb status\n\n"},
      {"no verb", kHead + "\n"},
      {"verb twice", kHead + "verb status\nverb devices\n\n"},
      {"unknown key", kHead + "verb status\nshell rm\n\n"},
      {"key without value", kHead + "verb status\njson\n\n"},
      {"empty value", kHead + "verb \n\n"},
      {"upper-case verb", kHead + "verb Status\n\n"},
      {"verb with a slash", kHead + "verb ../x\n\n"},
      {"long verb", kHead + "verb " + std::string(33, 'a') + "\n\n"},
      {"console part above 255", kHead + "verb service\ndevice 1/256/3\n\n"},
      {"console with two parts", kHead + "verb service\ndevice 1/2\n\n"},
      {"console with a sign", kHead + "verb service\ndevice +1/2/3\n\n"},
      {"console with trailing text", kHead + "verb service\ndevice 1/2/3x\n\n"},
      {"odd hex", kHead + "verb service\nuser abc\n\n"},
      {"upper-case hex", kHead + "verb service\nuser AB\n\n"},
      {"credential of 17 bytes", kHead + "verb service\nuser " + std::string(34, '6') + "\n\n"},
      {"new user of 17 bytes", kHead + "verb service\nnew-user " + std::string(34, '6') + "\n\n"},
      {"new password twice", kHead + "verb service\nnew-password 61\nnew-password 62\n\n"},
      {"empty new password", kHead + "verb service\nnew-password \n\n"},
      {"json other than 0/1", kHead + "verb status\njson yes\n\n"},
      {"control character", kHead + "verb status\r\n\n"},
      {"bytes after the end", kHead + "verb status\n\nverb devices\n"},
      {"empty argument", kHead + "verb service\narg \n\n"},
      {"one argument too many", kHead + "verb service\n" + [] {
         std::string a;
         for (std::size_t i = 0; i <= kMaxArgs; ++i) a += "arg x\n";
         return a;
       }() + "\n"},
      {"too long", kHead + "verb status\n" + std::string(kMaxRequestSize, 'x') + "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TParsedRequest p = ParseRequest(c.text);
    EXPECT_FALSE(p.request);
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(ControlProtocol, AnswerLines) {
  struct Case {
    std::string line;
    TAnswerLine::Kind kind;
    std::string text;
    int status;
  } const cases[] = {
      {MessageLine("Повтор пакета N-1"), TAnswerLine::Kind::Message, "Повтор пакета N-1", 2},
      {MessageLine("a\nb"), TAnswerLine::Kind::Message, "a b", 2},
      {DataLine("edition: standard"), TAnswerLine::Kind::Data, "edition: standard", 2},
      {StatusLine(TExit::Ok, ""), TAnswerLine::Kind::Status, "", 0},
      {StatusLine(TExit::Refused, "no"), TAnswerLine::Kind::Status, "no", 1},
      {"status 3", TAnswerLine::Kind::Bad, "", 2},
      {"status 12", TAnswerLine::Kind::Bad, "", 2},
      {"status", TAnswerLine::Kind::Bad, "", 2},
      {"hello", TAnswerLine::Kind::Bad, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TAnswerLine a = ParseAnswerLine(c.line);
    EXPECT_EQ(a.kind, c.kind);
    if (c.kind != TAnswerLine::Kind::Bad) {
      EXPECT_EQ(a.text, c.text);
      EXPECT_EQ(a.status, c.status);
    }
  }
}

TEST(ControlProtocol, ArgumentsCarryNoLineEnds) {
  EXPECT_TRUE(ArgValid("/a b/ц.hex"));
  EXPECT_FALSE(ArgValid(""));
  EXPECT_FALSE(ArgValid("x\nverb status"));
  EXPECT_FALSE(ArgValid("x\ty"));
}

TEST(ControlProtocol, JsonStringEscapes) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01Оп"), "\"a\\\"b\\\\c\\n\\u0001Оп\"");
}

TEST(ControlProtocol, EventsQueryTravelsAsArguments) {
  TEventsQuery q;
  q.device = std::array<uint8_t, 3>{1, 255, 0};
  q.sinceMs = 1772359200000;
  q.undelivered = true;
  std::string error;
  auto back = ParseEventsQuery(EncodeEventsQuery(q), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->device, q.device);
  EXPECT_EQ(back->sinceMs, q.sinceMs);
  EXPECT_TRUE(back->undelivered);
  auto none = ParseEventsQuery({}, error);
  ASSERT_TRUE(none) << error;
  EXPECT_FALSE(none->device);
  EXPECT_EQ(none->sinceMs, 0);
  EXPECT_FALSE(none->undelivered);

  const std::vector<std::vector<std::string>> refused = {
      {"undelivered", "undelivered"},
      {"device=1/1/1", "device=1/1/2"},
      {"since=1", "since=2"},
      {"device=1/2"},
      {"device=1/2/256"},
      {"device="},
      {"since="},
      {"since=-1"},
      {"since=12a"},
      {"since=1234567890123456"},
      {"Undelivered"},
      {"limit=3"},
      {"undelivered=1"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.front());
    error.clear();
    EXPECT_FALSE(ParseEventsQuery(args, error));
    EXPECT_FALSE(error.empty());
  }
}

// Local time is read in the zone of the process; the test pins it for
// itself (this process only) and puts it back.
class SinceTime : public ::testing::Test {
 protected:
  SinceTime() {
    if (const char* tz = std::getenv("TZ")) saved = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~SinceTime() override {
    if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved;
};

TEST_F(SinceTime, AcceptedForms) {
  constexpr int64_t kNow = 1772359200000;  // 2026-03-01 10:00:00 UTC
  const struct {
    const char* text;
    int64_t ms;
  } cases[] = {
      {"90s", kNow - 90'000},
      {"30m", kNow - 1'800'000},
      {"2h", kNow - 7'200'000},
      {"7d", kNow - 7 * 86'400'000LL},
      {"0m", kNow},
      {"36500d", 0},  // before 1970 is clamped to the start
      {"2026-03-01 10:00", kNow},
      {"2026-03-01 10:00:30", kNow + 30'000},
      {"2026-02-28 23:59:59", kNow - 10 * 3'600'000LL - 1000},
      {"2024-02-29 00:00", 1709164800000},
      {"1970-01-01 00:00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto ms = ParseSinceTime(c.text, kNow, error);
    ASSERT_TRUE(ms) << error;
    EXPECT_EQ(*ms, c.ms);
  }
}

TEST_F(SinceTime, AnythingElseIsRefused) {
  for (const char* text :
       {"", "2", "h", "2H", "2w", "-2h", "+2h", " 2h", "2h ", "1.5h", "2hh", "36501d",
        "99999999999d", "2026-13-01 00:00", "2026-00-01 00:00", "2026-02-29 12:00",
        "2026-04-31 10:00", "2026-01-00 10:00", "2026-01-01 24:00", "2026-01-01 10:60",
        "2026-01-01 10:00:60", "2026-01-01T10:00", "2026-01-01 10:00:5", "2026-1-01 10:00",
        "2026-01-01", "2026-01-01 10", "1969-12-31 23:59", "2026-01-01  10:00",
        "2026-01-01 10:00:00Z", "yesterday"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseSinceTime(text, 1772359200000, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
