/*
 * Runs ParseCommandLine over a table of argument lists and compares the options it returns. An
 * empty error string means the list was accepted. The three numbers of a --register address are
 * checked in a separate parse after the table.
 */
#include "shell/core/CommandLine.h"

#include <gtest/gtest.h>

namespace lorvex {
namespace {

TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string dir;
    bool headless;
    // Number stands for an address such as 5/1/2, which needs exactly three parts; 256 as the last
    // part is refused.
    TRegisterMode mode;
  } cases[] = {
      {{}, true, "", false, TRegisterMode::None},
      {{"--dir", "/tmp/x", "--headless"}, true, "/tmp/x", true, TRegisterMode::None},
      {{"--dir=/tmp/y"}, true, "/tmp/y", false, TRegisterMode::None},
      {{"--register", "all"}, true, "", false, TRegisterMode::All},
      {{"--register", "always"}, true, "", false, TRegisterMode::Always},
      {{"--register", "5/1/2"}, true, "", false, TRegisterMode::Number},
      {{"--register", "5/1/256"}, false, "", false, TRegisterMode::None},
      {{"--register", "5/1"}, false, "", false, TRegisterMode::None},
      {{"--register", "5/1/2/"}, false, "", false, TRegisterMode::None},
      {{"--register"}, false, "", false, TRegisterMode::None},
      {{"--dir"}, false, "", false, TRegisterMode::None},
      {{"--bogus"}, false, "", false, TRegisterMode::None},
  };
  for (const Case& c : cases) {
    TCommandLine cl = ParseCommandLine(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(cl.error.empty(), c.ok) << what;
    // After an error the other fields are not compared, so their values in the failing rows have
    // no effect.
    if (!c.ok) continue;
    EXPECT_EQ(cl.dataDir, c.dir) << what;
    EXPECT_EQ(cl.headless, c.headless) << what;
    EXPECT_EQ(cl.registerMode, c.mode) << what;
  }
  TCommandLine cl = ParseCommandLine({"--register", "5/1/2"});
  EXPECT_EQ(cl.registerNumber[0], 5);
  EXPECT_EQ(cl.registerNumber[1], 1);
  EXPECT_EQ(cl.registerNumber[2], 2);
}

}  // namespace
}  // namespace lorvex
