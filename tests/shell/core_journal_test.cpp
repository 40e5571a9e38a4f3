// The event journal as the server core sets it up: section "Journal" of the
// settings file, the editions, a damaged file at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "shell/core/ServerCore.h"
#include "shell/settings/JournalSettings.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvex;

constexpr TEdition kStandard{false, false, false};
constexpr TEdition kInstaller{false, true, false};

class CoreJournal : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart. Removing the directory
  // first clears what an earlier process with the same id may have left.
  CoreJournal() {
    dir = fs::temp_directory_path() / ("lvcj-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    paths.dataDir = dir.string();
    // The server's files take this name: the tests below find srv.ini and srv.journal in the data
    // directory.
    paths.programName = "srv";
  }
  ~CoreJournal() override { fs::remove_all(dir); }
  void WriteIni(const std::string& journalSection) {
    // Opening the stream truncates the file, so each call replaces the settings of the case
    // before. Port 0 lets the system choose a free one.
    std::ofstream(dir / "srv.ini") << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n"
                                   << journalSection;
  }
  // Draining takes the entries out of the queue, so a second call returns only what was reported
  // since the first.
  std::vector<std::string> EventLines(TServerCore& core) {
    std::vector<ReportEntry> out;
    core.Reports().Drain(out);
    std::vector<std::string> lines;
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text);
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& piece) {
    for (const auto& l : lines)
      if (l.find(piece) != std::string::npos) return true;
    return false;
  }

  fs::path dir;
  TServerPaths paths;
};

// A value out of range falls back to the default and is not moved to the nearest limit:
// MaxAgeDays=0 gives 90, MaxEntries=10 gives 1000000. One bad key does not spoil the others, as
// with Enabled=yes, where the 31 days still count.
TEST_F(CoreJournal, SectionJournalIsReadWithItsDefaultsAndLimits) {
  struct Case {
    const char* name;
    std::string section;
    bool enabled;
    int64_t maxAgeDays, maxEntries;
    bool warns;
  } const cases[] = {
      {"no section: on, ninety days", "", true, 90, 1000000, false},
      {"all keys", "[Journal]\nEnabled=0\nMaxAgeDays=45\nMaxEntries=5000\n", false, 45, 5000, false},
      {"not a number", "[Journal]\nMaxAgeDays=month\n", true, 90, 1000000, true},
      {"age out of range", "[Journal]\nMaxAgeDays=0\n", true, 90, 1000000, true},
      {"count out of range", "[Journal]\nMaxEntries=10\n", true, 90, 1000000, true},
      {"enabled neither 0 nor 1", "[Journal]\nEnabled=yes\nMaxAgeDays=31\n", true, 31, 1000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.section);
    std::string warning;
    const TJournalSettings s = ReadJournalSettings((dir / "srv.ini").string(), warning);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.maxAgeDays, c.maxAgeDays);
    EXPECT_EQ(s.maxEntries, c.maxEntries);
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
  }
}

TEST_F(CoreJournal, RunsOnlyWhereThereIsAWorkstationAndWhenSwitchedOn) {
  struct Case {
    const char* name;
    TEdition edition;
    std::string section;
    bool journal;
  } const cases[] = {
      {"standard", kStandard, "", true},
      {"standard, switched off", kStandard, "[Journal]\nEnabled=0\n", false},
      {"installer", kInstaller, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves a journal file behind; without this the switched-off case would find
    // it and fail.
    fs::remove(dir / "srv.journal");
    WriteIni(c.section);
    TServerCore core(c.edition, paths);
    core.Create();
    core.Start();
    EXPECT_EQ(core.Journal() != nullptr, c.journal);
    EXPECT_EQ(fs::exists(dir / "srv.journal"), c.journal);
    core.Shutdown();
    // Stopped: the journal is closed and the server's section untouched.
    EXPECT_EQ(core.Journal(), nullptr);
    std::ifstream in(dir / "srv.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cases with an empty section wrote no such key, so there is nothing to look for.
    if (!c.section.empty()) {
      EXPECT_NE(text.find("Enabled=0"), std::string::npos) << text;
    }
  }
}

TEST_F(CoreJournal, ADamagedJournalIsSetAsideAndTheServerStarts) {
  WriteIni("");
  {
    // The fixed seed gives the same 4096 bytes in every run. The block closes the file before the
    // core opens it.
    std::mt19937 rng(3);
    std::ofstream out(dir / "srv.journal", std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>(rng()));
  }
  TServerCore core(kStandard, paths);
  core.Create();
  core.Start();
  ASSERT_TRUE(core.Started());
  ASSERT_NE(core.Journal(), nullptr);
  const std::vector<std::string> lines = EventLines(core);
  // Only the beginning is compared, because the new name goes on after the dash.
  EXPECT_TRUE(Has(lines, "Журнал событий srv.journal повреждён или другой версии: отложен как srv.journal.damaged-"))
      << ::testing::PrintToString(lines);
  // Each comparison adds 0 or 1. Exactly one file must result: none would mean the damaged data
  // was lost, two that it was set aside twice.
  int setAside = 0;
  for (const auto& e : fs::directory_iterator(dir))
    setAside += e.path().filename().string().rfind("srv.journal.damaged-", 0) == 0;
  EXPECT_EQ(setAside, 1);
  std::vector<TJournalEntry> entries;
  std::string error;
  // An empty history that reads without error shows that a fresh journal was opened in place of
  // the damaged one.
  EXPECT_TRUE(core.Journal()->History({}, entries, error)) << error;
  EXPECT_TRUE(entries.empty());
  core.Shutdown();
}

}  // namespace
