// File modes of the real server's data directory after a run with umask
// 022: the files holding keys are private, an owner's own mode is kept,
// nothing planted in the directory is written through, and a directory
// another user could change is not used.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/shell/qt/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using lorvex::test::FreeUdpPort;
using lorvex::test::PortBound;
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
  const std::set<std::string> expected = {"lorvex-server.ini",     "lorvex-server.ndx",
                                          "lorvex-server.journal", "ports",
                                          "victim",                "lorvex-server.ini.tmp",
                                          "lorvex-server.ndx.tmp", lorvex::test::kCommandLogName};
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(expected.count(e.path().filename().string())) << e.path();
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
    EXPECT_FALSE(PortBound(port));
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

namespace {

// The owner of /proc/<pid>/environ: the process's own user while it may dump
// core, root once it has made itself undumpable.
uid_t ProcOwner(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st) != 0) return 1;
  return st.st_uid;
}

TEST_F(FileModes, NoCoreDumpUnlessAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
  constexpr uid_t kNobody = 65534;
  WriteIni(dir);
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((dir / "lorvex-server.ini").c_str(), kNobody, kNobody), 0);
  struct Case {
    std::vector<std::string> extra;
    uid_t owner;
  } cases[] = {{{}, 0}, {{"--allow-core-dump"}, kNobody}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "default" : "allowed");
    std::vector<std::string> args{Exe(), "--headless", "--dir", dir.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The port is bound once the server runs with its final setting.
    const bool up = WaitUntil([&] { return PortBound(port); });
    const uid_t owner = ProcOwner(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(owner, c.owner);
  }
}

}  // namespace

namespace {

TEST_F(FileModes, WorkstationGroupOpensTheFarEndToThatGroupOnly) {
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  struct Case {
    std::string group;
    bool opens;
  } cases[] = {{own->gr_name, true}, {"no-such-group-lvx", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    WriteIni(dir);
    std::ofstream(dir / "lorvex-server.ini", std::ios::app)
        << "[Security]\nWorkstationGroup=" << c.group << "\n";
    Server s(Exe(), dir);
    ASSERT_TRUE(s.WaitForLine(c.opens ? "CNCB0 - Успешно открыт." : "CNCB0 - не открыт."))
        << s.Output();
    if (c.opens) {
      const fs::path farEnd = fs::read_symlink(dir / "ports" / "COM2");
      struct stat st {};
      ASSERT_EQ(::stat(farEnd.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0660u);
      EXPECT_EQ(st.st_gid, ::getegid());
    } else {
      EXPECT_FALSE(fs::exists(dir / "ports" / "COM2"));
    }
    EXPECT_EQ(s.Stop(SIGTERM), 0);
  }
}

}  // namespace
