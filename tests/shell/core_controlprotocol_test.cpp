// The control socket's request and answer lines.
#include "shell/core/ControlProtocol.h"

#include <gtest/gtest.h>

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

}  // namespace
