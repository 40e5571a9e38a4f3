// The settings files lorvex-ctl turns into NAME=VALUE arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/ControlJson.h"

namespace {

using lorvex::control::ParseJson;
using lorvex::control::SettingsAssignments;

TEST(ControlJson, SettingsFilesBecomeAssignments) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> fields;
  } const cases[] = {
      {"plain object", R"({"deviceIp": "10.0.3.7", "dhcp": true, "icmp": false})",
       {"deviceIp=10.0.3.7", "dhcp=true", "icmp=false"}},
      {"a get document: its data only",
       R"({"device": "1/1/1", "operation": "net", "granted": true, "chip": 1,
           "lines": ["WEB-стр. считана", "x"], "data": {"port1": "5001", "apn1": "inter\"net"}})",
       {"port1=5001", "apn1=inter\"net"}},
      {"numbers as written", R"({"port1": 5001, "timeRegion": -3})", {"port1=5001", "timeRegion=-3"}},
      {"escapes and Cyrillic", "{\"apn1\": \"\\u0410\\u0431 \\/ \\ud83d\\ude00 Ц\"}",
       {"apn1=Аб / \xF0\x9F\x98\x80 Ц"}},
      {"white space around", " \n\t{ \"mask\" : \"255.255.255.0\" }\r\n", {"mask=255.255.255.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(SettingsAssignments(c.text, error), c.fields);
    EXPECT_TRUE(error.empty()) << error;
  }
}

TEST(ControlJson, BadFilesAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string text;
  } const cases[] = {
      {"empty", ""},
      {"not an object", R"(["dhcp"])"},
      {"no fields", "{}"},
      {"nested value", R"({"dhcp": {"on": true}})"},
      {"null value", R"({"dhcp": null})"},
      {"name with =", R"({"a=b": "1"})"},
      {"unterminated string", R"({"apn1": "abc)"},
      {"control character in a string", "{\"apn1\": \"a\nb\"}"},
      {"lone surrogate", R"({"apn1": "\ud800"})"},
      {"bad escape", R"({"apn1": "\q"})"},
      {"trailing comma", R"({"dhcp": true,})"},
      {"text after the document", R"({"dhcp": true} x)"},
      {"bad number", R"({"port1": 1.})"},
      {"too deep", std::string(40, '[') + std::string(40, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(SettingsAssignments(c.text, error).empty());
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(ParseJson(std::string(40, '[') + std::string(40, ']')).ok);
  EXPECT_TRUE(ParseJson(std::string(10, '[') + std::string(10, ']')).ok);
}

}  // namespace
