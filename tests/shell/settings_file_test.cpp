/*
 * Checks how the settings object reads an INI file into a Form1 record, cipher texts and values
 * looked up by section and key, and how it writes them back. A typical test puts bytes in a
 * scratch directory, calls Load, edits through SetForm1 or WriteInt, calls WriteIni or Save, then
 * compares the raw text or what a second object reads. Load or LoadBytes has to succeed before a
 * write is accepted, and errors travel as strings, with the empty one meaning success. WriteIni
 * puts the Form1 record into the sections and writes them, while Save writes the sections alone.
 * The ApplyToEngine tests cover the step after loading, where stored indexes and switches become
 * engine values.
 */
#include "shell/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lorvex {
namespace {

namespace fs = std::filesystem;

// Keys of "Form1" with their documented defaults, in write order.
const std::vector<std::string> kDefaultForm1Lines = {
    "Left=27",
    "Top=104",
    "Width=985",
    "Height=375",
    "NnPort=0",
    "PortArm=1",
    "NaruchUO=0",
    "EditPortServ1=5000",
    "EditPortServ2=5001",
    "EditPortGSM=5002",
    "IpAdrrServ_1=0.0.0.0",
    "IpAdrrServ_2=0.0.0.0",
    "IpAdrrGsm=0.0.0.0",
    "GateWay1=0.0.0.0",
    "GateWay2=0.0.0.0",
    "GateWayGSM=0.0.0.0",
    "CheckBox3=0",
    "CheckBoxMetric=0",
    "CheckPOVTORTLG=0",
    "BoxNPovtor=1",
    "BoxTimePovtor=1",
    "CheckSostAvar=0",
    "CheckMoteKTS=0",
    "CheckBox_Internet=1",
    "CheckAvarOrimak=1",
    "SetKarta_11=1",
    "SetKarta_22=0",
    "GSM_Modem=0",
    "TmpStrPort=5000",
    "TmpStrIp=0.0.0.0",
    "CheckBoxBalanseGsm=1",
    "SurGardEn=0",
    "SurGard_Com_En=0",
    "ComboBoxSurGard_IP=127.0.0.1",
    "SurGard_Port_TCP=1026",
    "SurGard_COM_PortName=0",
    "SurGard_COM_BaudRate=9600",
    "SurGard_channel_Edit=99",
    "SurGard_line_Edit=1",
    "SurGard_timeout_Edit=3000",
};

// A line without '=' comes back whole: find gives npos, which substr takes as "to the end".
// "Left=27" gives "Left".
std::string KeyOf(const std::string& line) { return line.substr(0, line.find('=')); }

// Owns one scratch directory: the constructor makes it, and the destructor removes it with
// everything inside, so tests leave their files where they are.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer. The result goes to
    // path_ only on success; an empty path_ tells the destructor there is nothing to remove.
    std::string pattern = (fs::temp_directory_path() / "lorvex_settings_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A write failure test can take write permission away from the directory, and entries cannot
    // be removed without it, so the owner's rights are added back first. The error_code forms
    // report file system errors without throwing out of a destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Binary mode keeps "\r\n" and signature bytes exactly as the case gives them, and trunc drops the
// previous case's text where a loop reuses one file name. The stream closes on return, so a Load
// right after sees all the bytes.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed text
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds bare file names in a sorted set, so two listings compare equal whatever order the
// directory is walked in.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The file as sections in order, each with its non-blank lines.
using TSections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// A small reader that does not go through TSettingsFile, so written files are judged independently
// of it. It keeps comment lines and repeated headers as they stand and drops lines before the
// first header. "[A]\nx=1\n\n[B]\n" gives A with "x=1", then B with no lines.
TSections ParseSections(const std::string& text) {
  TSections sections;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      // For "[Form1]" the bracket is found at 6, so 5 characters are taken from position 1.
      sections.push_back({line.substr(1, line.find(']') - 1), {}});
    } else if (!sections.empty()) {
      sections.back().second.push_back(line);
    }
  }
  return sections;
}

// The match is exact in case, unlike lookups in TSettingsFile, so callers pass the header as the
// file spells it. The result points into `sections` and is valid only while that object lives
// unchanged; null means no such section.
const std::vector<std::string>* SectionLines(const TSections& sections, const std::string& name) {
  for (const auto& [header, lines] : sections) {
    if (header == name) return &lines;
  }
  return nullptr;
}

std::vector<std::string> Headers(const TSections& sections) {
  std::vector<std::string> names;
  for (const auto& s : sections) names.push_back(s.first);
  return names;
}

// --- defaults ---------------------------------------------------------------

TEST(SettingsFileDefaults, NoFileGivesTheStartDefaults) {
  TempDir dir;
  TSettingsFile file(dir.File("lorvex-server.ini"));
  // A missing file is a normal first start, not an error: Load returns the empty string and only
  // Existed tells the difference.
  ASSERT_EQ(file.Load(), "");
  EXPECT_FALSE(file.Existed());

  const TSettingsForm1& f = file.Form1();
  EXPECT_TRUE(f.SetKarta_11);
  EXPECT_EQ(f.IpAdrrServ_1, "0.0.0.0");
  EXPECT_EQ(f.EditPortServ1, "5000");
  EXPECT_FALSE(f.SetKarta_22);
  EXPECT_FALSE(f.GSM_Modem);
  EXPECT_EQ(f.NnPort, 0);   // "CNCB0"
  EXPECT_EQ(f.PortArm, 1);  // "COM2"
  EXPECT_TRUE(f.CheckBox_Internet);

  // Start from values unlike the defaults, so each mirror must be set.
  TEngineSettings engine;
  engine.LinkLimit = 0;
  engine.RepeatOn = true;
  engine.RepeatCount = 0;
  engine.RepeatPeriod = 0;
  engine.alarmBlocking = false;
  engine.installer = true;
  ApplyToEngine(f, engine, false);
  EXPECT_EQ(engine.LinkLimit, 10);
  EXPECT_FALSE(engine.RepeatOn);
  EXPECT_EQ(engine.RepeatCount, 3);
  EXPECT_EQ(engine.RepeatPeriod, 15);
  EXPECT_TRUE(engine.alarmBlocking);
  EXPECT_FALSE(engine.installer);

  // The presence flags are separate from the texts because a key that is present but empty must be
  // told from one that is absent.
  EXPECT_FALSE(file.Cipher().hasSystemKey);
  EXPECT_FALSE(file.Cipher().hasScheduleStart);
  EXPECT_FALSE(file.Cipher().hasScheduleStep);
}

// The comparison is on exact bytes: one header, every key once in write order, "\n" line ends and
// no blank line at the end. Existed turns true once the write has succeeded.
TEST(SettingsFileWrite, FirstWriteCreatesFileWithEveryKeyInOrder) {
  TempDir dir;
  TSettingsFile file(dir.File("lorvex-server.ini"));
  ASSERT_EQ(file.Load(), "");
  ASSERT_EQ(file.WriteIni(), "");
  EXPECT_TRUE(file.Existed());

  std::string expected = "[Form1]\n";
  for (const auto& line : kDefaultForm1Lines) expected += line + "\n";
  EXPECT_EQ(ReadText(file.Path()), expected);
}

// --- reading rules ----------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* ini;
  std::function<void(TSettingsForm1&)> expect;  // change from the defaults
};

// Each `expect` edits a record that starts at the defaults, so a case states only what its text
// must change. An empty lambda means the text must leave every default in place.
const ReadCase kReadCases[] = {
    {"gsm address under its other spelling", "[Form1]\nIpAdrrGSM=10.1.1.3\n",
     [](TSettingsForm1& f) { f.IpAdrrGsm = "10.1.1.3"; }},
    {"section and keys in any case", "[FORM1]\nnnport=5\nCHECKBOX_INTERNET=0\nsurgard_com_portname=34\n",
     [](TSettingsForm1& f) {
       f.NnPort = 5;
       f.CheckBox_Internet = false;
       f.SurGard_COM_PortName = 34;
     }},
    {"integer that is text", "[Form1]\nLeft=abc\n", [](TSettingsForm1&) {}},
    {"integer with trailing garbage", "[Form1]\nTop=12px\n", [](TSettingsForm1&) {}},
    {"integer beyond int", "[Form1]\nWidth=99999999999\n", [](TSettingsForm1&) {}},
    {"integer empty", "[Form1]\nHeight=\n", [](TSettingsForm1&) {}},
    {"integer hex is not decimal", "[Form1]\nNnPort=0x3\n", [](TSettingsForm1&) {}},
    {"integer negative and padded", "[Form1]\nLeft=-40\nTop =  7 \n",
     [](TSettingsForm1& f) {
       f.Left = -40;
       f.Top = 7;
     }},
    {"boolean text keeps default on", "[Form1]\nCheckBox_Internet=x\nSetKarta_11=true\n",
     [](TSettingsForm1&) {}},
    {"boolean text keeps default off", "[Form1]\nCheckBoxMetric=x\nGSM_Modem=\n",
     [](TSettingsForm1&) {}},
    {"boolean any non-zero integer is on", "[Form1]\nCheckBoxMetric=2\nSetKarta_22=-1\n",
     [](TSettingsForm1& f) {
       // Any integer other than zero turns a switch on, so 2 and -1 both do. Text that is no
       // integer keeps the default instead, which is why "true" and "x" appear in the cases that
       // change nothing.
       f.CheckBoxMetric = true;
       f.SetKarta_22 = true;
     }},
    {"boolean zero is off", "[Form1]\nCheckAvarOrimak=0\nCheckBoxBalanseGsm=00\n",
     [](TSettingsForm1& f) {
       // "00" still parses as the integer 0, so it turns off a switch whose default is on.
       f.CheckAvarOrimak = false;
       f.CheckBoxBalanseGsm = false;
     }},
    {"empty text is kept as empty", "[Form1]\nEditPortServ1=\n",
     [](TSettingsForm1& f) { f.EditPortServ1 = ""; }},
    {"text keeps inner blanks, loses outer ones", "[Form1]\nSurGard_line_Edit =  1 2  \n",
     [](TSettingsForm1& f) { f.SurGard_line_Edit = "1 2"; }},
    {"first of repeated keys counts", "[Form1]\nPortArm=3\nportarm=9\n",
     [](TSettingsForm1& f) { f.PortArm = 3; }},
    {"registration state is not read back", "[Form1]\nCheckBox3=1\n", [](TSettingsForm1&) {}},
    {"out-of-range index is kept as stored", "[Form1]\nNaruchUO=7\nBoxNPovtor=-2\n",
     [](TSettingsForm1& f) {
       // Loading does not clamp an index. The stored number stays in the record, so writing the
       // file again does not lose it; ListIndex turns it into "no selection" when it is used.
       f.NaruchUO = 7;
       f.BoxNPovtor = -2;
     }},
    {"same keys in other sections are not ours", "[frmMain]\nLeft=1\n[Config]\nNnPort=4\n",
     [](TSettingsForm1&) {}},
    {"windows line ends", "[Form1]\r\nLeft=300\r\nIpAdrrServ_1=10.0.0.1\r\n",
     [](TSettingsForm1& f) {
       // If the carriage return were left on the line, "300\r" would count as trailing garbage and
       // keep the default, and the address would end in a stray character.
       f.Left = 300;
       f.IpAdrrServ_1 = "10.0.0.1";
     }},
    {"utf-8 signature", "\xEF\xBB\xBF[Form1]\nTop=5\n", [](TSettingsForm1& f) { f.Top = 5; }},
    {"garbage lines are skipped", "[Form1\nnonsense\n=5\n[Form1]\nHeight=500\n",
     [](TSettingsForm1& f) { f.Height = 500; }},
};

TEST(SettingsFileRead, ValuesFollowTheReadingRules) {
  TempDir dir;
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    WriteText(dir.File("s.ini"), c.ini);
    TSettingsFile file(dir.File("s.ini"));
    ASSERT_EQ(file.Load(), "");
    EXPECT_TRUE(file.Existed());
    // The whole record is compared, not just the key under test, so a value that lands in the
    // wrong field fails the case too.
    TSettingsForm1 expected;
    c.expect(expected);
    EXPECT_TRUE(file.Form1() == expected);
  }
}

TEST(SettingsFileRead, CipherTextsAndPresence) {
  struct Case {
    const char* name;
    const char* ini;
    // The initializers give SystemKey, ScheduleStart and ScheduleStep, then their three presence
    // flags in the same order. "schedulestep = 07 " therefore expects "07" third and only the last
    // flag true.
    TCipherSettings expected;
  };
  const Case cases[] = {
      {"no section", "[Form1]\nLeft=1\n", {}},
      {"all three", "[Cipher]\nSystemKey=00112233445566778899\nScheduleStart=5A\nScheduleStep=c3\n",
       {"00112233445566778899", "5A", "c3", true, true, true}},
      {"one of three, other case", "[cipher]\nschedulestep = 07 \n", {"", "", "07", false, false, true}},
      {"present but empty", "[Cipher]\nSystemKey=\n", {"", "", "", true, false, false}},
      {"texts are not judged", "[Cipher]\nSystemKey=not hex\n", {"not hex", "", "", true, false, false}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir.File("s.ini"), c.ini);
    TSettingsFile file(dir.File("s.ini"));
    ASSERT_EQ(file.Load(), "");
    EXPECT_TRUE(file.Cipher() == c.expected);
  }
}

// After a failed load the object holds defaults, not the contents on disk. Both ways of writing
// must refuse from then on, or the defaults would replace settings that could not be read.
TEST(SettingsFileRead, UnreadableFileGivesDefaultsAndIsNeverOverwritten) {
  TempDir dir;
  // A directory where the file should be: it exists but cannot be read.
  const std::string path = dir.File("s.ini");
  ASSERT_TRUE(fs::create_directory(path));
  TSettingsFile file(path);
  EXPECT_NE(file.Load(), "");
  EXPECT_TRUE(file.Existed());
  EXPECT_TRUE(file.Form1() == TSettingsForm1{});
  EXPECT_NE(file.WriteIni(), "");
  EXPECT_NE(file.Save(), "");
  EXPECT_TRUE(fs::is_directory(path));
}

// An object that was never loaded knows nothing of the Cipher section on disk, so a write would
// drop the key. WriteIni has to return an error instead.
TEST(SettingsFileWrite, WithoutLoadTheFileIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  const std::string old = "[Cipher]\nSystemKey=00112233445566778899\n";
  WriteText(path, old);
  TSettingsFile file(path);
  EXPECT_NE(file.WriteIni(), "");
  EXPECT_EQ(ReadText(path), old);
}

// --- list indexes and derived values ----------------------------------------

TEST(ListIndex, OutsideTheListIsNoSelection) {
  struct Case {
    int stored, size, expected;
  };
  const Case cases[] = {
      {0, kNaruchUOListSize, 0},
      {1, kNaruchUOListSize, 1},
      {2, kNaruchUOListSize, -1},
      {-1, kBoxNPovtorListSize, -1},
      {-7, kBoxTimePovtorListSize, -1},
      {7, kNnPortListSize, 7},
      {8, kNnPortListSize, -1},
      {14, kPortArmListSize, 14},
      {15, kPortArmListSize, -1},
      {34, kSurGardComPortNameListSize, 34},
      {35, kSurGardComPortNameListSize, -1},
      {2147483647, kPortArmListSize, -1},
      {0, 0, -1},
  };
  // Valid indexes run from 0 to size - 1, and everything else becomes -1. With 15 entries 14
  // passes and 15 does not; an empty list has no valid index, so even 0 gives -1.
  for (const Case& c : cases) {
    EXPECT_EQ(ListIndex(c.stored, c.size), c.expected) << c.stored << " of " << c.size;
  }
}

// Each index passes the list check before the arithmetic. The expected numbers follow LinkLimit =
// 10 + 3 * index, RepeatCount = index + 2 and RepeatPeriod = 5 * (index + 2). NaruchUO=1 gives 13,
// while NaruchUO=2 is outside its list, becomes -1 and gives 7.
TEST(ApplyToEngine, DerivedValuesFromStoredIndexes) {
  struct Case {
    const char* ini;
    uint16_t linkLimit, repeatCount, repeatPeriod;
  };
  const Case cases[] = {
      {"NaruchUO=0\nBoxNPovtor=0\nBoxTimePovtor=0\n", 10, 2, 10},
      {"NaruchUO=1\nBoxNPovtor=2\nBoxTimePovtor=2\n", 13, 4, 20},
      // Outside its list: no selection, and the formula gets -1.
      {"NaruchUO=2\nBoxNPovtor=3\nBoxTimePovtor=3\n", 7, 1, 5},
      {"NaruchUO=-5\nBoxNPovtor=-1\nBoxTimePovtor=40\n", 7, 1, 5},
      // Not a number: the default index.
      {"NaruchUO=x\nBoxNPovtor=x\nBoxTimePovtor=x\n", 10, 3, 15},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteText(dir.File("s.ini"), std::string("[Form1]\n") + c.ini);
    TSettingsFile file(dir.File("s.ini"));
    ASSERT_EQ(file.Load(), "");
    TEngineSettings engine;
    ApplyToEngine(file.Form1(), engine, false);
    EXPECT_EQ(engine.LinkLimit, c.linkLimit);
    EXPECT_EQ(engine.RepeatCount, c.repeatCount);
    EXPECT_EQ(engine.RepeatPeriod, c.repeatPeriod);
  }
}

// Pointers to members let one loop cover every pair of switch and mirror. The mirror is set to the
// opposite value before the call, so a switch that ApplyToEngine forgets to copy fails in both
// directions.
TEST(ApplyToEngine, SwitchesReachTheirMirrors) {
  struct Case {
    const char* name;
    bool TSettingsForm1::*box;
    std::atomic<bool> TEngineSettings::*mirror;
  };
  const Case cases[] = {
      {"CheckPOVTORTLG", &TSettingsForm1::CheckPOVTORTLG, &TEngineSettings::RepeatOn},
      {"CheckSostAvar", &TSettingsForm1::CheckSostAvar, &TEngineSettings::CheckSostAvar},
      {"CheckMoteKTS", &TSettingsForm1::CheckMoteKTS, &TEngineSettings::CheckMoteKTS},
      {"CheckBoxBalanseGsm", &TSettingsForm1::CheckBoxBalanseGsm,
       &TEngineSettings::CheckBoxBalanseGsm},
      {"CheckBoxMetric", &TSettingsForm1::CheckBoxMetric, &TEngineSettings::interfaceManagement},
  };
  for (const Case& c : cases) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (on ? " on" : " off"));
      TSettingsForm1 f;
      f.*(c.box) = on;
      TEngineSettings engine;
      (engine.*(c.mirror)) = !on;
      ApplyToEngine(f, engine, false);
      EXPECT_EQ((engine.*(c.mirror)).load(), on);
    }
  }
}

// The result is the logical AND of the two boxes: CheckAvarOrimak has no effect while
// CheckBox_Internet is off. The flag starts at the opposite of the expected value, so leaving it
// untouched cannot pass.
TEST(ApplyToEngine, AlarmBlockingNeedsTheInternetCheck) {
  struct Case {
    bool internet, orimak, blocking;
  };
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    TSettingsForm1 f;
    f.CheckBox_Internet = c.internet;
    f.CheckAvarOrimak = c.orimak;
    TEngineSettings engine;
    engine.alarmBlocking = !c.blocking;
    ApplyToEngine(f, engine, false);
    EXPECT_EQ(engine.alarmBlocking.load(), c.blocking) << c.internet << c.orimak;
  }
}

// This flag comes from the argument, not from the settings record, so the file cannot change it.
TEST(ApplyToEngine, InstallerEditionFlag) {
  for (bool installer : {true, false}) {
    TEngineSettings engine;
    engine.installer = !installer;
    ApplyToEngine(TSettingsForm1{}, engine, installer);
    EXPECT_EQ(engine.installer.load(), installer);
  }
}

// --- writing ----------------------------------------------------------------

const char kMixedFile[] =
    "[Help_1]\n"
    "; position of the help window\n"
    "Left=10\n"
    "Top=20\n"
    "Width=500\n"
    "Height=400\n"
    "\n"
    "[Form1]\n"
    "PortArm=4\n"
    "Left=100\n"
    "IpAdrrGSM=10.1.1.3\n"
    "LastTab=2\n"
    "CheckBox3=1\n"
    "Left=111\n"
    "Zoom=1\n"
    "\n"
    "[NetNastr]\n"
    "Left=27\n"
    "OldMacAddr_0=0\n"
    "OldMacAddr_5=255\n"
    "\n"
    "[Cipher]\n"
    "SystemKey=0123456789ABCDEF0123\n"
    "ScheduleStart=5A\n"
    "ScheduleStep=C3\n"
    "\n"
    "[frmMain]\n"
    "Left=1\n"
    "[Test]\n"
    "Top=2\n"
    "[Config]\n"
    "Width=3\n"
    "[Vendor]\n"
    "Zeta=z\n"
    "Alpha=a\n";

// The starting Form1 is out of order, repeats Left, uses the other spelling of the GSM address and
// holds keys the record does not know. Writing must put that section in order while the other
// sections keep their place and their lines.
TEST(SettingsFileWrite, KeepsOtherSectionsAndWritesForm1InOrder) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  WriteText(path, kMixedFile);
  TSettingsFile file(path);
  ASSERT_EQ(file.Load(), "");
  TSettingsForm1 f = file.Form1();
  f.NnPort = 6;
  file.SetForm1(f);
  ASSERT_EQ(file.WriteIni(), "");

  const TSections before = ParseSections(kMixedFile);
  const TSections after = ParseSections(ReadText(path));
  EXPECT_EQ(Headers(after), Headers(before));
  for (const auto& [header, lines] : before) {
    // Form1 is the one section whose lines are meant to change; it is checked separately below.
    if (header == "Form1") continue;
    SCOPED_TRACE(header);
    const auto* written = SectionLines(after, header);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(*written, lines);
  }

  const auto* form1 = SectionLines(after, "Form1");
  ASSERT_NE(form1, nullptr);
  std::vector<std::string> keys;
  for (const auto& line : *form1) keys.push_back(KeyOf(line));
  std::vector<std::string> expectedKeys;
  for (const auto& line : kDefaultForm1Lines) expectedKeys.push_back(KeyOf(line));
  expectedKeys.push_back("LastTab");  // not ours: kept in their order, after ours
  expectedKeys.push_back("Zoom");
  EXPECT_EQ(keys, expectedKeys);

  // Order was settled by the key comparison, so a set is enough here. Left is 100 because the
  // first of its two lines counts, the address moves to the "IpAdrrGsm" spelling, and CheckBox3 is
  // 0 although the file held 1, since that key is not read back.
  std::set<std::string> lines(form1->begin(), form1->end());
  for (const char* line :
       {"Left=100", "PortArm=4", "NnPort=6", "IpAdrrGsm=10.1.1.3", "CheckBox3=0", "LastTab=2"}) {
    EXPECT_TRUE(lines.count(line)) << line;
  }
}

TEST(SettingsFileWrite, CipherSectionSurvivesWhateverItsLayout) {
  const char* ini =
      "[Form1]\nLeft=5\n"
      "[cipher]\n"
      "; installation constants\n"
      "SystemKey =  0123456789abcdef0123\n"
      "ScheduleStep=01\n"
      "Extra=kept\n"
      "ScheduleStep=02\n";
  TempDir dir;
  const std::string path = dir.File("s.ini");
  WriteText(path, ini);
  TSettingsFile first(path);
  ASSERT_EQ(first.Load(), "");
  // The cipher section is read-only through this interface, whatever case the name is given in. A
  // refused write does not make the later WriteIni fail.
  first.WriteString("Cipher", "SystemKey", "FFFFFFFFFFFFFFFFFFFF");  // refused
  first.WriteInt("CIPHER", "ScheduleStart", 1);                      // refused
  ASSERT_EQ(first.WriteIni(), "");

  const TSections after = ParseSections(ReadText(path));
  // Finding the section under "cipher" also shows that its header keeps the spelling it had in the
  // file.
  const auto* lines = SectionLines(after, "cipher");
  ASSERT_NE(lines, nullptr);
  const std::vector<std::string> expected = {"; installation constants",
                                             "SystemKey=0123456789abcdef0123", "ScheduleStep=01",
                                             "ScheduleStep=02", "Extra=kept"};
  // Repeated keys are kept together; every line and value is kept.
  EXPECT_EQ(std::multiset<std::string>(lines->begin(), lines->end()),
            std::multiset<std::string>(expected.begin(), expected.end()));

  TSettingsFile second(path);
  ASSERT_EQ(second.Load(), "");
  EXPECT_TRUE(second.Cipher() == first.Cipher());
  EXPECT_EQ(second.Cipher().SystemKey, "0123456789abcdef0123");
  // With ScheduleStep stored twice, the first value is the one read, before and after the rewrite,
  // although both lines stay in the file.
  EXPECT_EQ(second.Cipher().ScheduleStep, "01");
  EXPECT_FALSE(second.Cipher().hasScheduleStart);
}

// A text is cut at its first line break when written. Otherwise the rest would become lines of its
// own: a Cipher section with a key from one field, and Left=1 from the other. Left reading back as
// its default 27 shows the second did not happen.
TEST(SettingsFileWrite, LineBreakInTextCannotStartASection) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  TSettingsFile file(path);
  ASSERT_EQ(file.Load(), "");
  TSettingsForm1 f;
  f.IpAdrrServ_1 = "10.0.0.1\n[Cipher]\nSystemKey=00000000000000000000";
  f.GateWay1 = "10.0.0.254\r\nLeft=1";
  file.SetForm1(f);
  ASSERT_EQ(file.WriteIni(), "");

  TSettingsFile reread(path);
  ASSERT_EQ(reread.Load(), "");
  EXPECT_EQ(reread.Form1().IpAdrrServ_1, "10.0.0.1");
  EXPECT_EQ(reread.Form1().GateWay1, "10.0.0.254");
  EXPECT_EQ(reread.Form1().Left, 27);
  EXPECT_FALSE(reread.Cipher().hasSystemKey);
}

// Found by fuzzing: a key line before any section that begins with the
// bytes of a UTF-8 signature was written first in the file, read back as the
// signature and a "[Form1]" header, and its keys then set Form1.
TEST(SettingsFileWrite, KeyThatLooksLikeASignatureStaysAKey) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  {
    std::ofstream out(path, std::ios::binary);
    // The leading line break keeps the signature bytes away from the start of the file, so the
    // first load must take that line as an ordinary key. PortArm=0 then lies outside any section,
    // and the real header supplies PortArm=3.
    out << "\n\xEF\xBB\xBF[Form1]x=0\nPortArm=0\n[Form1]\nPortArm=3\n";
  }
  TSettingsFile file(path);
  ASSERT_EQ(file.Load(), "");
  ASSERT_EQ(file.Form1().PortArm, 3);
  ASSERT_EQ(file.WriteIni(), "");

  TSettingsFile reread(path);
  ASSERT_EQ(reread.Load(), "");
  EXPECT_TRUE(reread.Form1() == file.Form1());
  EXPECT_EQ(reread.Form1().PortArm, 3);
}

// Gives every key that is read back a value unlike its default, so a key skipped in either reading
// or writing shows up in a round trip. CheckBox3 is left out because loading ignores it. A new key
// needs a line here to be covered.
TSettingsForm1 AllChanged() {
  TSettingsForm1 f;
  f.Left = -5;
  f.Top = 0;
  f.Width = 1200;
  f.Height = 2000;
  f.NnPort = 7;
  f.PortArm = 14;
  f.NaruchUO = 1;
  f.EditPortServ1 = "5100";
  f.EditPortServ2 = "5101";
  f.EditPortGSM = "5102";
  f.IpAdrrServ_1 = "192.168.1.10";
  f.IpAdrrServ_2 = "10.0.0.2";
  f.IpAdrrGsm = "172.16.0.3";
  f.GateWay1 = "192.168.1.1";
  f.GateWay2 = "10.0.0.1";
  f.GateWayGSM = "172.16.0.1";
  f.CheckBoxMetric = true;
  f.CheckPOVTORTLG = true;
  f.BoxNPovtor = 2;
  f.BoxTimePovtor = 0;
  f.CheckSostAvar = true;
  f.CheckMoteKTS = true;
  f.CheckBox_Internet = false;
  f.CheckAvarOrimak = false;
  f.SetKarta_11 = false;
  f.SetKarta_22 = true;
  f.GSM_Modem = true;
  f.TmpStrPort = "5999";
  f.TmpStrIp = "10.0.4.101";
  f.CheckBoxBalanseGsm = false;
  f.SurGardEn = true;
  f.SurGard_Com_En = true;
  f.ComboBoxSurGard_IP = "10.9.8.7";
  f.SurGard_Port_TCP = "2000";
  f.SurGard_COM_PortName = 34;
  f.SurGard_COM_BaudRate = "115200";
  // Text outside ASCII with a blank inside must come back unchanged.
  f.SurGard_channel_Edit = "Канал 5";
  f.SurGard_line_Edit = "12";
  f.SurGard_timeout_Edit = "500";
  return f;
}

// Every case starts from the mixed file, so the settings have to replace existing Form1 lines
// while other sections are present. Indexes outside their lists and empty texts must survive as
// stored rather than turn back into defaults.
TEST(SettingsFileWrite, WriteThenLoadGivesTheSameSettings) {
  struct Case {
    const char* name;
    TSettingsForm1 form1;
  };
  TSettingsForm1 outOfRange;
  outOfRange.NnPort = 99;
  outOfRange.NaruchUO = -1;
  outOfRange.SurGard_COM_PortName = 35;
  TSettingsForm1 emptyTexts;
  emptyTexts.EditPortServ1 = "";
  emptyTexts.ComboBoxSurGard_IP = "";
  const Case cases[] = {
      {"defaults", TSettingsForm1{}},
      {"every key changed", AllChanged()},
      {"indexes outside their lists", outOfRange},
      {"empty texts", emptyTexts},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("s.ini");
    WriteText(path, kMixedFile);
    TSettingsFile writer(path);
    ASSERT_EQ(writer.Load(), "");
    TSettingsForm1 f = c.form1;
    // Turned on so that the written file holds "CheckBox3=1"; the reader must still report false.
    f.CheckBox3 = true;
    writer.SetForm1(f);
    ASSERT_EQ(writer.WriteIni(), "");
    const std::string written = ReadText(path);

    TSettingsFile reader(path);
    ASSERT_EQ(reader.Load(), "");
    TSettingsForm1 expected = c.form1;
    expected.CheckBox3 = false;  // written, never read back
    EXPECT_TRUE(reader.Form1() == expected);
    EXPECT_TRUE(reader.Cipher() == writer.Cipher());

    // Load -> WriteIni -> Load changes nothing more.
    ASSERT_EQ(reader.WriteIni(), "");
    std::string rewritten = ReadText(path);
    // CheckBox3 is the one key that does not survive a read.
    auto pos = written.find("CheckBox3=1");
    ASSERT_NE(pos, std::string::npos);
    std::string adjusted = written;
    // 11 is the length of "CheckBox3=1". With that one digit changed, the second write must match
    // the first byte for byte, so rewriting does not keep reordering or reformatting the file.
    adjusted.replace(pos, 11, "CheckBox3=0");
    EXPECT_EQ(rewritten, adjusted);
  }
}

// --- write failures ---------------------------------------------------------

// Whether WriteIni and Save each reported an error.
struct WriteOutcome {
  bool writeIniFailed, saveFailed;
};

struct FailureCase {
  const char* name;
  // Runs WriteIni and Save while the directory cannot take the file; nothing
  // when this process cannot be kept from writing that way.
  std::function<std::optional<WriteOutcome>(const std::string& dir, TSettingsFile& file)> write;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it the struct would
// be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Both calls run even when the first fails, so each way of writing is judged on its own.
WriteOutcome WriteBoth(TSettingsFile& file) {
  bool writeIniFailed = !file.WriteIni().empty();
  bool saveFailed = !file.Save().empty();
  return {writeIniFailed, saveFailed};
}

const FailureCase kFailureCases[] = {
    {"read-only directory",
     [](const std::string& dir, TSettingsFile& file) -> std::optional<WriteOutcome> {
       // Read and execute stay, so the old file can still be found and opened, but no entry can be
       // created, renamed or removed in the directory.
       fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
       std::optional<WriteOutcome> outcome;
       // A privileged process passes this check despite the mode bits. The outcome then stays
       // empty and the test is skipped; the next case covers that situation.
       if (::access(dir.c_str(), W_OK) != 0) outcome = WriteBoth(file);  // privileged: writes anyway
       fs::permissions(dir, fs::perms::owner_all);
       return outcome;
     }},
    {"directory of another user",
     [](const std::string& dir, TSettingsFile& file) -> std::optional<WriteOutcome> {
       // The privileged variant of the read-only directory: write as nobody.
       if (::geteuid() != 0) return std::nullopt;
       // mkdtemp makes the directory for its owner alone. Opening it for reading and lookup lets
       // the other user reach the file, so what fails is the write and not the path.
       fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
       // Giving up root cannot be undone in this process, so a child does it. The child works on
       // its own copy of `file`; the parent's object keeps its pending edits for the final write
       // in the test.
       pid_t child = ::fork();
       if (child == 0) {
         // The group goes first, because after setuid the process no longer has the right to
         // change it. _exit ends the child without running the test program's exit handlers or
         // flushing its copied buffers. Status 3 lacks the 16 bit, so the parent reads it as "not
         // tried".
         if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
         // The two results travel in the exit status: 16 says the writes were tried, 1 that
         // WriteIni failed and 2 that Save failed. Both failing gives 19.
         WriteOutcome o = WriteBoth(file);
         ::_exit(16 | (o.writeIniFailed ? 1 : 0) | (o.saveFailed ? 2 : 0));
       }
       int status = 0;
       // The order matters: after a failed fork `child` is -1, which waitpid would take as "any
       // child", and the status can be decoded only after a successful wait.
       if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
           (WEXITSTATUS(status) & 16) == 0) {
         return std::nullopt;
       }
       return WriteOutcome{(WEXITSTATUS(status) & 1) != 0, (WEXITSTATUS(status) & 2) != 0};
     }},
    {"file size limit",
     [](const std::string&, TSettingsFile& file) -> std::optional<WriteOutcome> {
       rlimit saved{};
       if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return std::nullopt;
       rlimit limit = saved;
       // Only the soft limit is lowered; the hard one stays, so the process can raise it back
       // without privilege. At 16 bytes the limit is far below the size of the settings, so
       // writing them has to fail partway.
       limit.rlim_cur = 16;
       // Going past the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
       // lets the write call fail with an error that the settings code can return.
       std::signal(SIGXFSZ, SIG_IGN);
       std::optional<WriteOutcome> outcome;
       if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
         outcome = WriteBoth(file);
         ::setrlimit(RLIMIT_FSIZE, &saved);
       }
       // The limit and the signal belong to the whole process, so both are put back before the
       // test goes on to write files again.
       std::signal(SIGXFSZ, SIG_DFL);
       return outcome;
     }},
};

class SettingsFileWriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SettingsFileWriteFailure, ReturnsErrorAndLeavesOldFileWhole) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  WriteText(path, kMixedFile);
  TSettingsFile file(path);
  ASSERT_EQ(file.Load(), "");
  file.SetForm1(AllChanged());
  // A pending change outside Form1 as well, so the last write shows that a failure loses neither
  // kind of edit.
  file.WriteInt("Help_1", "Left", 999);
  // Taken after the old file is in place and before any write, so a temporary file left by a
  // failed attempt would show as an extra name.
  const auto listing = Listing(dir.Path());

  const std::optional<WriteOutcome> outcome = GetParam().write(dir.Path(), file);
  if (!outcome) GTEST_SKIP() << "cannot make the write fail in this process";

  EXPECT_TRUE(outcome->writeIniFailed);
  EXPECT_TRUE(outcome->saveFailed);
  EXPECT_EQ(ReadText(path), kMixedFile);
  EXPECT_EQ(Listing(dir.Path()), listing);  // no temporary file left behind

  // Once the cause is gone the same object writes what it holds.
  ASSERT_EQ(file.WriteIni(), "");
  TSettingsFile reread(path);
  ASSERT_EQ(reread.Load(), "");
  EXPECT_TRUE(reread.Form1() == AllChanged());
  EXPECT_EQ(reread.ReadInt("Help_1", "Left", 0), 999);
}

INSTANTIATE_TEST_SUITE_P(Causes, SettingsFileWriteFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "read-only directory" becomes "read_only_directory". The cast is
                             // needed because isalnum is undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// --- other windows' sections ------------------------------------------------

TEST(SettingsFileSections, ReadIntFollowsTheIntegerRule) {
  struct Case {
    const char* section;
    const char* key;
    int def, expected;
  };
  const char* ini =
      "[frmMain]\nLeft=120\nTop=abc\nWidth=\n"
      "[NetNastr]\nOldMacAddr_5=255\nLeft=-3\n";
  const Case cases[] = {
      {"frmMain", "Left", 27, 120},      {"FRMMAIN", "left", 27, 120},
      {"frmMain", "Top", 104, 104},      {"frmMain", "Width", 625, 625},
      {"frmMain", "Height", 419, 419},   {"NetNastr", "OldMacAddr_5", 0, 255},
      {"NetNastr", "Left", 27, -3},      {"Test", "Left", 27, 27},
  };
  TempDir dir;
  WriteText(dir.File("s.ini"), ini);
  TSettingsFile file(dir.File("s.ini"));
  ASSERT_EQ(file.Load(), "");
  // The default comes back for a missing section, a missing key, an empty value and text that is
  // no integer. Each default differs from the number stored, if there is one, so the two cannot be
  // confused.
  for (const Case& c : cases) {
    EXPECT_EQ(file.ReadInt(c.section, c.key, c.def), c.expected) << c.section << "/" << c.key;
  }
}

TEST(SettingsFileSections, WritesStayInMemoryUntilSaved) {
  TempDir dir;
  const std::string path = dir.File("s.ini");
  WriteText(path, kMixedFile);
  TSettingsFile file(path);
  ASSERT_EQ(file.Load(), "");

  // Names match in any case, and an existing line keeps the file's spelling: this write ends up as
  // "Top=77" under "[Help_1]".
  file.WriteInt("help_1", "top", 77);        // existing key, other case
  file.WriteInt("Test", "Height", 419);      // new key in an existing section
  file.WriteInt("NewWindow", "Left", 5);     // new section
  file.WriteInt("Bad]Name", "Left", 1);      // refused: cannot be read back
  file.WriteInt("Test", "Bad=Key", 1);       // refused
  // A read sees the pending value at once, while the file on disk still has its old bytes.
  EXPECT_EQ(file.ReadInt("Help_1", "Top", 0), 77);
  EXPECT_EQ(ReadText(path), kMixedFile);

  // Save writes the sections but not a Form1 that WriteIni has not put in.
  TSettingsForm1 f = file.Form1();
  f.Left = 1;
  // SetForm1 changes only the record, and Save does not carry the record into the sections. That
  // is why Left reads back as 100, the first Left line of the old file, and not as 1.
  file.SetForm1(f);
  ASSERT_EQ(file.Save(), "");

  const TSections after = ParseSections(ReadText(path));
  std::vector<std::string> expectedHeaders = Headers(ParseSections(kMixedFile));
  // A section created by a write goes after all the existing ones, and a new key goes after the
  // last line of its section.
  expectedHeaders.push_back("NewWindow");
  EXPECT_EQ(Headers(after), expectedHeaders);
  EXPECT_EQ(*SectionLines(after, "Help_1"),
            (std::vector<std::string>{"; position of the help window", "Left=10", "Top=77",
                                      "Width=500", "Height=400"}));
  EXPECT_EQ(*SectionLines(after, "Test"), (std::vector<std::string>{"Top=2", "Height=419"}));
  EXPECT_EQ(*SectionLines(after, "NewWindow"), (std::vector<std::string>{"Left=5"}));

  TSettingsFile reread(path);
  ASSERT_EQ(reread.Load(), "");
  EXPECT_EQ(reread.Form1().Left, 100);
  EXPECT_EQ(reread.ReadInt("NewWindow", "Left", 0), 5);
}

// --- the same model over bytes in memory --------------------------------------

struct TBytesCase {
  const char* name;
  std::string text;
};

// The last text is 15 bytes longer than 4 MiB. Its filler is one long comment line, so the size is
// what it exercises and not the keys.
const TBytesCase kBytesCases[] = {
    {"Empty", ""},
    {"Form1Values", "[Form1]\nLeft=5\nTop=-3\nNnPort=7\nIpAdrrGSM=10.1.2.3\nCheckSostAvar=2\nBoxNPovtor=x\n"},
    {"OtherSectionsAndCipher",
     "; kept\n[Help_1]\nLeft=10\nTop=11\n[Cipher]\nSystemKey=0123456789ABCDEF1357\nScheduleStart=B7\n"
     "[Form1]\nWidth=700\nUnknownKey=kept\nwidth=900\n"},
    {"CrLfAndBlanks", "[Form1]\r\n  Left = 44 \r\nSurGard_Port_TCP=\r\n\r\n[frmMain]\r\nLeft=3\r\n"},
    {"NoSection", "Left=1\nnot a line at all\n[\n]\n"},
    {"TooLarge", "[Form1]\nLeft=1\n" + std::string(4 * 1024 * 1024, ';')},
};

class SettingsFileBytes : public ::testing::TestWithParam<TBytesCase> {};

// Reading bytes gives what reading a file with those bytes gives, and the
// bytes formatted are exactly what WriteIni writes; no file is touched.
TEST_P(SettingsFileBytes, SameAsTheFile) {
  const TBytesCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("s.ini");
  WriteText(path, c.text);

  TSettingsFile fromFile(path);
  const std::string fileError = fromFile.Load();
  // This path is never created; the listing at the end of the test proves that working on bytes
  // touches no file.
  TSettingsFile fromBytes(dir.File("never.ini"));
  const std::string bytesError = fromBytes.LoadBytes(c.text);
  // Only success or failure has to agree; the wording of the two errors may differ.
  EXPECT_EQ(fileError.empty(), bytesError.empty()) << fileError << " | " << bytesError;
  EXPECT_TRUE(fromBytes.Existed());
  EXPECT_TRUE(fromBytes.Form1() == fromFile.Form1());
  EXPECT_TRUE(fromBytes.Cipher() == fromFile.Cipher());
  EXPECT_EQ(fromBytes.ReadInt("Help_1", "Top", -1), fromFile.ReadInt("Help_1", "Top", -1));
  EXPECT_EQ(fromBytes.ReadString("frmMain", "Left", "-"), fromFile.ReadString("frmMain", "Left", "-"));

  // Both objects get the same edits, here in place through the reference EditForm1 returns and
  // with no SetForm1 call.
  for (TSettingsFile* f : {&fromFile, &fromBytes}) {
    f->EditForm1().Left = 123;
    f->EditForm1().TmpStrIp = "1.2.3.4";
    f->WriteInt("Help_1", "Left", 77);
  }
  // Starts non-empty to show that the call replaces the old contents, and clears them when it
  // refuses.
  std::string bytes = "left over";
  const std::string writeError = fromBytes.WriteIniBytes(bytes);
  EXPECT_EQ(fromFile.WriteIni().empty(), writeError.empty());
  // Formatting is refused exactly when the load was, so text that could not be read is never
  // replaced by defaults.
  EXPECT_EQ(writeError.empty(), bytesError.empty()) << writeError;
  if (writeError.empty()) {
    EXPECT_EQ(bytes, ReadText(path));
    TSettingsFile again("again.ini");
    // Reading the formatted bytes back checks that they stand on their own, edits and cipher texts
    // included.
    ASSERT_EQ(again.LoadBytes(bytes), "");
    EXPECT_EQ(again.Form1().Left, 123);
    EXPECT_EQ(again.ReadInt("Help_1", "Left", 0), 77);
    EXPECT_TRUE(again.Cipher() == fromFile.Cipher());
  } else {
    // Refused like the file: nothing formatted, and the file left as it was.
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(ReadText(path), c.text);
  }
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"s.ini"});
}

INSTANTIATE_TEST_SUITE_P(Texts, SettingsFileBytes, ::testing::ValuesIn(kBytesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The in-memory counterpart of writing without a load: an error comes back and the caller's buffer
// is emptied, so old contents cannot pass for a result.
TEST(SettingsFileBytesWrite, WithoutLoadNothingIsFormatted) {
  TSettingsFile file("s.ini");
  std::string bytes = "left over";
  EXPECT_NE(file.WriteIniBytes(bytes), "");
  EXPECT_EQ(bytes, "");
}

}  // namespace
}  // namespace lorvex
