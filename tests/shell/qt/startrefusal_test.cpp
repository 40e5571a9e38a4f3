// The real server refuses to start on settings it cannot trust: a section
// "Cipher" it cannot read, or a settings file that is not a readable regular
// file. Without the section it starts on the built-in key and says so.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/shell/qt/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::Mode;
using lorvex::test::PortBound;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

class StartRefusal : public ::testing::Test {
 protected:
  StartRefusal() {
    dir = fs::temp_directory_path() / ("lvx-sr-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = FreeUdpPort();
  }
  ~StartRefusal() override { fs::remove_all(dir); }
  fs::path Ini() const { return dir / "lorvex-server.ini"; }
  std::string Form1() const {
    return "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" +
           std::to_string(port) + "\n";
  }
  static std::string Exe() { return std::string(LORVEX_BIN_DIR) + "/lorvex-server"; }

  fs::path dir;
  uint16_t port = 0;
};

TEST_F(StartRefusal, UnreadableCipherSettingsStopTheStart) {
  struct Case {
    const char* name;
    std::string cipher;  // section text; empty: the settings path is made otherwise
    void (*make)(const fs::path& ini);
    const char* says;
  } cases[] = {
      {"key one digit short", "[Cipher]\nSystemKey=0011223344556677889\n", nullptr, "[Cipher]"},
      {"key not hex", "[Cipher]\nSystemKey=00112233445566778899ZZ\n", nullptr, "[Cipher]"},
      {"start not hex", "[Cipher]\nSystemKey=00112233445566778899\nScheduleStart=G1\n", nullptr,
       "[Cipher]"},
      {"settings path is a directory", "", [](const fs::path& p) { fs::create_directory(p); },
       "not a regular file"},
      {"settings path is a FIFO", "", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (Mode mode : {Mode::Headless, Mode::WindowOffscreen}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::Headless ? " headless" : " window"));
      fs::remove_all(Ini());
      if (c.make) {
        c.make(Ini());
      } else {
        std::ofstream(Ini()) << Form1() << c.cipher;
      }
      const auto before = fs::status(Ini()).type();
      Server s(Exe(), dir, {}, mode);
      ASSERT_TRUE(WaitUntil([&] { return s.Exited(); }, 10000));
      EXPECT_EQ(s.ExitStatus(), 2);
      if (mode == Mode::Headless) {
        s.WaitForLine("\x01", 200);  // what it wrote before it ended
        EXPECT_NE(s.Output().find(c.says), std::string::npos) << s.Output();
      }
      EXPECT_FALSE(PortBound(port));
      EXPECT_EQ(fs::status(Ini()).type(), before);  // nothing written in its place
      EXPECT_FALSE(fs::exists(dir / "lorvex-server.ndx"));
    }
  }
}

TEST_F(StartRefusal, MissingSectionStartsOnTheBuiltInKeyWithAWarningEachStart) {
  std::ofstream(Ini()) << Form1();
  for (int start = 0; start < 2; ++start) {
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine("встроенный ключ")) << s.Output();
    ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }));
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
}

TEST_F(StartRefusal, TableFileThatIsAFifoIsRefusedWithoutHanging) {
  std::ofstream(Ini()) << Form1() << "[Cipher]\nSystemKey=00112233445566778899\n";
  ASSERT_EQ(::mkfifo((dir / "lorvex-server.ndx").c_str(), 0600), 0);
  Server s(Exe(), dir);
  ASSERT_TRUE(s.WaitForLine("не является обычным файлом")) << s.Output();
  ASSERT_TRUE(WaitUntil([&] { return PortBound(port); }));
  EXPECT_EQ(s.Stop(SIGTERM), 0);
}

}  // namespace
