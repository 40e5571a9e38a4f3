// Fault runs with the real programs: a workstation that goes away and comes
// back, a listener port held by someone else at start, a stranger flooding
// the server, and a kill during a table save.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/ClientRec.h"
#include "tests/shell/qt/ServerProcess.h"
#include "tests/shell/qt/ToolRun.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace lorvex::test;

class FaultRun : public ::testing::Test {
 protected:
  FaultRun() : dir(tmp.path()) {
    port = FreeUdpPort();
    std::ofstream(dir / "lorvex-server.ini")
        << "[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=" << port << "\n";
    server = "127.0.0.1:" + std::to_string(port);
    state = (dir / "devices.state").string();
  }
  std::string Exe() const { return std::string(LORVEX_BIN_DIR) + "/lorvex-server"; }
  std::string Devsim(std::vector<std::string> args, int& status) {
    std::vector<std::string> all{"--server", server, "--state", state};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool("lorvex-devsim", all, status);
  }
  std::string Armsim(std::vector<std::string> args) {
    std::vector<std::string> all{"--port", (dir / "ports" / "COM2").string()};
    all.insert(all.end(), args.begin(), args.end());
    int status = 0;
    std::string out = RunTool("lorvex-armsim", all, status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  TTempDir tmp;
  fs::path dir;
  uint16_t port = 0;
  std::string server, state;
};

TEST_F(FaultRun, EventsWaitForAWorkstationThatWentAwayAndCameBack) {
  Server s(Exe(), dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitForLine("CNCB0 - Успешно открыт."));
  int status = 0;
  std::string reg = Devsim({"--devices", "3", "--first", "1/1/1", "--register-only"}, status);
  ASSERT_EQ(Top(reg, "registered"), 3) << reg;
  // The workstation polls a little, then closes its end.
  Armsim({"--poll", "1", "--count", "5"});
  // Meanwhile the devices report: every event is acknowledged to them.
  std::string traffic =
      Devsim({"--devices", "3", "--first", "1/1/1", "--duration", "3", "--keepalive-period", "1",
              "--events", "2"},
             status);
  EXPECT_EQ(Count(traffic, "ok", "event"), 6) << traffic;
  EXPECT_EQ(Count(traffic, "missing", "total"), 0) << traffic;
  // The workstation opens its end again and gets all of it.
  std::string arm = Armsim({"--poll", "1", "--duration", "3"});
  EXPECT_EQ(Count(arm, "received", "device_event"), 6) << arm;
  EXPECT_EQ(Count(arm, "events", "17"), 3) << arm;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
}

TEST_F(FaultRun, ListenerPortHeldAtStartIsBoundOnceItIsFree) {
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Server s(Exe(), dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitForLine("Ош. Конфликт карты 1 >127.0.0.1:" + std::to_string(port) +
                            ".Парам. не вступили в силу!"));
  ::close(holder);
  // The retry every ten seconds takes the port.
  ASSERT_TRUE(s.WaitForLine("Сетевые настройки OK!", 30000)) << s.Output();
  int status = 0;
  std::string reg = Devsim({"--devices", "1", "--register-only"}, status);
  EXPECT_EQ(Top(reg, "registered"), 1) << reg;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
}

TEST_F(FaultRun, StrangersFloodWhileADeviceKeepsBeingAnswered) {
  Server s(Exe(), dir, {"--register", "all"});
  ASSERT_TRUE(s.WaitReady());
  int status = 0;
  std::string reg = Devsim({"--devices", "1", "--first", "4/4/4", "--register-only"}, status);
  ASSERT_EQ(Top(reg, "registered"), 1) << reg;

  // A stranger sends garbage, envelopes naming the device's cell under
  // no key at all, and plain telegrams of every type, for as long as the
  // device talks.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::mt19937 rng(7);
    uint8_t d[140];
    for (int i = 0; i < 20000 && !stop; ++i) {
      const std::size_t n = 1 + rng() % sizeof d;
      for (auto& b : d) b = static_cast<uint8_t>(rng());
      static constexpr uint8_t kTypes[] = {0xEA, 0xE9, 0xEF, 0xFE, 0x00};
      d[0] = kTypes[i % 5];
      if (d[0] == 0xEA) d[2] = d[3] = 0;  // the device's cell
      ::sendto(fd, d, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
  });
  std::string traffic = Devsim({"--devices", "1", "--first", "4/4/4", "--duration", "4",
                                "--rate", "20", "--events", "3", "--time-requests"},
                               status);
  stop = true;
  flood.join();
  EXPECT_EQ(status, 0) << traffic;
  EXPECT_GE(Count(traffic, "ok", "keepalive"), 40) << traffic;
  EXPECT_EQ(Count(traffic, "missing", "total"), 0) << traffic;
  EXPECT_EQ(Count(traffic, "bad", "total"), 0) << traffic;
  EXPECT_EQ(s.Stop(SIGTERM), 0);
  // Nothing the stranger sent reached the event pane: the built-in
  // key warning, the port, the registration, the device's own new port, the close.
  const std::string pane = s.Output();
  std::size_t lines = std::count(pane.begin(), pane.end(), '\n');
  EXPECT_EQ(lines, 5u) << pane;
  std::istringstream out(pane);
  for (std::string line; std::getline(out, line);) {
    if (line.find("Пульт.N=") != std::string::npos) {
      EXPECT_NE(line.find("4/4/4"), std::string::npos) << line;
    }
  }
}

// A full table of 65,534 cells; the server is killed at different moments of
// the save that shut-down starts. The file is always one whole table: the
// old one (per-interface fields as written here) or the new one (cleared,
// as every load clears them).
TEST_F(FaultRun, KilledDuringASaveLeavesAWholeOldOrNewTable) {
  constexpr std::size_t kCells = 65534;
  const fs::path ndx = dir / "lorvex-server.ndx";
  std::vector<uint8_t> old(kCells * lorvex::rec::kSize, 0);
  for (std::size_t i = 0; i < kCells; ++i)
    std::memset(&old[i * lorvex::rec::kSize + lorvex::rec::kRegsPerInterface], 0xAA, 12);
  int sawOld = 0, sawNew = 0;
  // -1: not killed; the shut-down ends by itself, however long the save
  // takes on a busy machine, and leaves the new table.
  for (int delayMs : {0, 30, 120, 400, -1}) {
    std::ofstream(ndx, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    {
      Server s(Exe(), dir);
      ASSERT_TRUE(s.WaitReady(30000));  // table loaded
      if (delayMs < 0) {
        ASSERT_EQ(s.Stop(SIGTERM, 60000), 0);
      } else {
        s.Signal(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        s.Signal(SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return s.Exited(); }, 30000));
      }
    }
    ASSERT_EQ(fs::file_size(ndx), old.size()) << delayMs;
    std::ifstream in(ndx, std::ios::binary);
    std::vector<uint8_t> got(old.size());
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
    bool allOld = true, allNew = true;
    for (std::size_t i = 0; i < kCells && (allOld || allNew); ++i) {
      const uint8_t* f = &got[i * lorvex::rec::kSize + lorvex::rec::kRegsPerInterface];
      for (int j = 0; j < 12; ++j) {
        allOld = allOld && f[j] == 0xAA;
        allNew = allNew && f[j] == 0;
      }
    }
    EXPECT_TRUE(allOld || allNew) << "killed " << delayMs << " ms into the shut-down";
    sawOld += allOld;
    sawNew += allNew;
  }
  // Early kills find the old table, the shut-down left alone the new one.
  EXPECT_GE(sawOld, 1);
  EXPECT_GE(sawNew, 1);
}

}  // namespace
