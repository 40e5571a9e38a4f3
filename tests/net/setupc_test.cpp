// setupc as the settings tab runs it: the real executable, against pairs
// held open by the workstation port in a temporary data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "net/WorkstationPort.h"
#include "tests/net/PtyTestSupport.h"

#ifndef LORVEX_SETUPC_PATH
#error "LORVEX_SETUPC_PATH must name the setupc executable"
#endif

namespace lorvex {
namespace {

using test::kAwkwardFrame;
using test::ReadFromPort;
using test::RunProgram;
using test::TProgramResult;
using test::TTempDataDir;
using test::TWorkstationEnd;

// The working directory matters: without --dir, setupc looks for the data directory there.
TProgramResult Setupc(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(LORVEX_SETUPC_PATH, args, cwd);
}

// Either in the data directory, as the settings tab runs it, or from
// elsewhere with --dir.
TEST(Setupc, RenamesTheLivePartnerAndTheWorkstationReachesTheServerUnderTheNewName) {
  for (bool withDirOption : {false, true}) {
    SCOPED_TRACE(withDirOption ? "--dir" : "working directory");
    TTempDataDir dir;
    TWorkstationPort port;
    ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
    // Noted before the rename, so that the list output below can show the new name still leads to
    // the same terminal.
    const std::string target = dir.LinkTarget("COM2");

    std::vector<std::string> args = {"change", "CNCA0", "PortName=COM7"};
    // Gives "--dir <path> change CNCA0 PortName=COM7". That run starts in "/", so only the option
    // can lead setupc to the data directory.
    if (withDirOption) args.insert(args.begin(), {"--dir", dir.Path()});
    TProgramResult r = Setupc(args, withDirOption ? "/" : dir.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(dir.Links(), std::set<std::string>{"COM7"});
    // The rename happened in another process, yet the port object held here must report the new
    // name as well.
    EXPECT_EQ(port.PartnerPath(), dir.Port("COM7"));

    // Opened through the new link only after the rename; bytes must pass both ways without the
    // port being reopened.
    TWorkstationEnd ws(dir.Port("COM7"));
    ASSERT_TRUE(ws.IsOpen());
    ASSERT_TRUE(ws.Write(kAwkwardFrame));
    EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
    port.Purge();
    ASSERT_TRUE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
    EXPECT_EQ(ws.ReadBytes(kAwkwardFrame.size()), kAwkwardFrame);

    r = Setupc({"list"}, dir.Path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("CNCA0 PortName=COM7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(target), std::string::npos) << r.out;

    // Closing removes the link under the name it has now.
    port.Close();
    EXPECT_TRUE(dir.Links().empty());
  }
}

TEST(Setupc, ChangesOnlyWhatIsItsToChange) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> open;  // pair, partner
    std::vector<std::string> args;
    int exitCode;
    // The complete set of links expected, so a stray or leftover one fails the case too.
    std::set<std::string> linksAfter;
  };
  // CNCA0 is the partner side of CNCB0, and so on by digit. Having nothing to rename counts as
  // success, exit code 0; only a name already published by another pair gives 1, and then both
  // links must stay.
  const TCase kCases[] = {
      {"a pair that is not open has nothing to rename",
       {},
       {"change", "CNCA0", "PortName=COM7"},
       0,
       {}},
      {"another open pair is not touched",
       {{"CNCB0", "COM2"}},
       {"change", "CNCA1", "PortName=COM7"},
       0,
       {"COM2"}},
      {"the same name again",
       {{"CNCB0", "COM2"}},
       {"change", "CNCA0", "PortName=COM2"},
       0,
       {"COM2"}},
      {"a name another open pair publishes is refused",
       {{"CNCB0", "COM2"}, {"CNCB1", "COM3"}},
       {"change", "CNCA0", "PortName=COM3"},
       1,
       {"COM2", "COM3"}},
      {"the highest pair and name",
       {{"CNCB7", "COM15"}},
       {"change", "CNCA7", "PortName=COM255"},
       0,
       {"COM255"}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDataDir dir;
    // Keeps every pair of the case open while setupc runs. Declared after dir, so the ports are
    // destroyed before the directory object.
    std::vector<std::unique_ptr<TWorkstationPort>> ports;
    std::map<std::string, std::string> targets;
    for (const auto& [pair, partner] : c.open) {
      ports.push_back(std::make_unique<TWorkstationPort>());
      ASSERT_EQ(ports.back()->Open(pair, dir.Path(), partner), "");
      targets[partner] = dir.LinkTarget(partner);
    }
    TProgramResult r = Setupc(c.args, dir.Path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // A refusal must also say why on the error stream.
    if (c.exitCode != 0) {
      EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(dir.Links(), c.linksAfter);
    // Links that kept their name still lead where they did.
    for (const auto& [partner, target] : targets) {
      // In the last case COM15 has become COM255, so its old name is skipped; in the refused case
      // both COM2 and COM3 are compared.
      if (c.linksAfter.count(partner)) {
        EXPECT_EQ(dir.LinkTarget(partner), target) << partner;
      }
    }
  }
}

TEST(Setupc, RefusesMalformedArgumentsAndChangesNothing) {
  // Each of these must end with exit code 2, which sets a malformed call apart from the 1 of a
  // well-formed rename that is refused. Several sit just past what the tests above accept: CNCA9
  // against CNCA7, COM256 against COM255.
  const std::vector<std::string> kCases[] = {
      {},
      {"change"},
      {"change", "CNCA0"},
      {"change", "CNCA0", "PortName=COM7", "extra"},
      {"change", "CNCA9", "PortName=COM7"},
      {"change", "CNCA00", "PortName=COM7"},
      {"change", "CNCB0", "PortName=COM7"},
      {"change", "cnca0", "PortName=COM7"},
      {"change", "CNCA0", "PortName=../x"},
      {"change", "CNCA0", "PortName=COM7/.."},
      {"change", "CNCA0", "PortName="},
      {"change", "CNCA0", "PortName=COM0"},
      {"change", "CNCA0", "PortName=COM07"},
      {"change", "CNCA0", "PortName=COM256"},
      {"change", "CNCA0", "PortName=LPT1"},
      {"change", "CNCA0", "portname=COM7"},
      {"change", "CNCA0", "COM7"},
      {"list", "extra"},
      {"--dir"},
      {"--dir", "", "list"},
      {"rename", "CNCA0", "PortName=COM7"},
  };
  TTempDataDir dir;
  TWorkstationPort port;
  // One live pair serves all the cases. With CNCB0 open, the rows naming CNCA0 have a partner that
  // could be renamed, so an unchanged link shows the arguments were turned down, not that there
  // was nothing to do.
  ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
  const std::string target = dir.LinkTarget("COM2");
  for (const auto& args : kCases) {
    std::string shown;
    // Brackets make empty arguments visible: the row with an empty directory shows as
    // [--dir][][list].
    for (const auto& a : args) shown += "[" + a + "]";
    TProgramResult r = Setupc(args, dir.Path());
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_FALSE(r.err.empty()) << shown;
    EXPECT_EQ(dir.Links(), std::set<std::string>{"COM2"}) << shown;
  }
  EXPECT_EQ(dir.LinkTarget("COM2"), target);
  // Links live in ports/ under the data directory, so PortName=../x taken literally would have
  // created this path one level up.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/x"));
}

}  // namespace
}  // namespace lorvex
