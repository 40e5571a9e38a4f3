// File modes of the real server's data directory after a run with umask
// 022: the files holding keys are private, an owner's own mode is kept,
// nothing planted in the directory is written through, and a directory
// another user could change is not used.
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
using lorvex::test::PortTaken;
using lorvex::test::Server;
using lorvex::test::WaitUntil;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string Read(const fs::path& p) {
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

class FileModes : public ::testing::Test {
 protected:
  FileModes() : oldMask(::umask(022)) {
    dir = fs::temp_directory_path() / ("lvx-fm-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = FreeUdpPort();
  }
  ~FileModes() override {
    fs::remove_all(dir);
    ::umask(oldMask);
  }
  void WriteIni(const fs::path& d) {
    std::ofstream(d / "lorvex-server.ini")
        << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port
        << "\n[Cipher]\nSystemKey=00112233445566778899\n";
  }
  static std::string Exe() { return std::string(LORVEX_BIN_DIR) + "/lorvex-server"; }

  mode_t oldMask;
  fs::path dir;
  uint16_t port = 0;
};

TEST_F(FileModes, KeysArePrivateAndAnOwnersModeIsKept) {
  WriteIni(dir);
  ::chmod((dir / "lorvex-server.ini").c_str(), 0640);  // the owner's choice
  // What a local user might plant at the old fixed temporary names.
  std::ofstream(dir / "victim") << "untouched";
  fs::create_symlink(dir / "victim", dir / "lorvex-server.ini.tmp");
  fs::create_symlink(dir / "victim", dir / "lorvex-server.ndx.tmp");
  {
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт.")) << s.Output();
    EXPECT_EQ(ModeOf(dir / "ports"), 0700u);
    EXPECT_EQ(ModeOf(dir / "ports" / "CNCB0.lock"), 0600u);
    // The workstation's end of the pair: the server's user only.
    EXPECT_EQ(ModeOf(fs::read_symlink(dir / "ports" / "COM2")), 0600u);
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
  EXPECT_EQ(ModeOf(dir / "lorvex-server.ini"), 0640u);
  EXPECT_EQ(ModeOf(dir / "lorvex-server.ndx"), 0600u);
  EXPECT_NE(Read(dir / "lorvex-server.ini").find("EditPortServ2=5001"), std::string::npos);
  EXPECT_EQ(Read(dir / "victim"), "untouched");
  EXPECT_TRUE(fs::is_symlink(dir / "lorvex-server.ini.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "lorvex-server.ndx.tmp"));
  // No temporary file left behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 6);  // ini, ndx, ports, victim, two planted links
}

TEST_F(FileModes, DirectoriesOthersCanChangeAreRefused) {
  // The data directory itself: the server does not start.
  const fs::path open = dir / "open";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  WriteIni(open);
  {
    Server s(Exe(), open);
    ASSERT_TRUE(WaitUntil([&] { return s.Exited(); }, 10000));
    EXPECT_EQ(s.ExitStatus(), 2);
    EXPECT_FALSE(PortTaken(port));
  }
  // A ports/ folder others can write: the workstation port stays closed.
  WriteIni(dir);
  fs::create_directories(dir / "ports");
  ::chmod((dir / "ports").c_str(), 0777);
  {
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine("CNCB0 - не открыт.")) << s.Output();
    EXPECT_FALSE(fs::exists(dir / "ports" / "COM2"));
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
  // One that belongs to another user (only root can make one).
  if (::geteuid() == 0) {
    ::chmod((dir / "ports").c_str(), 0700);
    ASSERT_EQ(::chown((dir / "ports").c_str(), 65534, 65534), 0);
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine("CNCB0 - не открыт.")) << s.Output();
    EXPECT_FALSE(fs::exists(dir / "ports" / "COM2"));
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
}

}  // namespace
