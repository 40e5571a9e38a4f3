// The server core's start-up as the editions shape it, without windows.
#include "shell/core/ServerCore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvex;

// The three flags are positional, so their order matters. In this test the first one yields
// registration by number and the second one permanently open registration.
constexpr TEdition kStandard{false, false, false};
constexpr TEdition kFactory{true, false, false};
constexpr TEdition kInstaller{false, true, false};

// Members are initialised in declaration order, so `tmp` has to stay above `dir`, which is built
// from its path.
class ServerCoreStart : public ::testing::Test {
 protected:
  ServerCoreStart() : dir(tmp.path()) {
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // a core is created on these paths.
    std::ofstream(dir / "srv.ini")
        << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n";
    paths.dataDir = dir.string();
    paths.programName = "srv";
  }
  lorvex::test::TTempDir tmp;
  fs::path dir;
  TServerPaths paths;
};

// Which registration each edition has open once the listeners run; the
// command line's choice wins over the edition's.
TEST_F(ServerCoreStart, RegistrationOpenAtStartFollowsTheEditionAndTheCommandLine) {
  struct Case {
    const char* name;
    TEdition edition;
    TRegisterMode commandLine;
    bool open, permanent, byNumber;
  } const cases[] = {
      {"standard", kStandard, TRegisterMode::None, false, false, false},
      {"standard --register all", kStandard, TRegisterMode::All, true, false, false},
      {"manufacturer: one device by its number", kFactory, TRegisterMode::None, true, false, true},
      {"manufacturer --register all", kFactory, TRegisterMode::All, true, false, false},
      {"installer: permanently open", kInstaller, TRegisterMode::None, true, true, false},
  };
  const uint8_t number[3] = {0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh core per case keeps one edition's registration flags from carrying over into the
    // next.
    TServerCore core(c.edition, paths);
    core.Create();
    // Route and arp commands are recorded, never run on this machine.
    std::vector<std::string> commands;
    // Installed before Start, so commands issued while starting are recorded too. The lambda
    // refers to `commands`, which is destroyed before `core`. The checks below are therefore
    // EXPECT, so that a mismatch still reaches Shutdown.
    core.Network().SetCommandExecutor([&](const std::string& text) { commands.push_back(text); });
    core.SetStartRegistration(c.commandLine, number);
    core.Start();
    EXPECT_EQ(core.Settings().registrationEnabled.load(), c.open);
    EXPECT_EQ(core.Settings().registrationPermanent.load(), c.permanent);
    EXPECT_EQ(core.Settings().registrationByNumber.load(), c.byNumber);
    core.Shutdown();
  }
}

}  // namespace
