// The workstation port over real pseudo-terminals, with the workstation
// played by the test through the link the port publishes in ports/.
#include "net/WorkstationPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/net/PtyTestSupport.h"

namespace lorvex {
namespace {

using test::kAwkwardFrame;
using test::ReadFromPort;
using test::TBytes;
using test::TTempDataDir;
using test::TWorkstationEnd;
using test::WaitChild;

TEST(WorkstationPort, PublishesThePartnerReadyForTheLinkAndCarriesBytesBothWays) {
  TTempDataDir dir;
  TWorkstationPort port;
  ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
  EXPECT_TRUE(port.InUse());
  EXPECT_EQ(port.Name(), "CNCB0");
  EXPECT_EQ(port.PartnerPath(), dir.Port("COM2"));
  EXPECT_EQ(dir.Links(), std::set<std::string>{"COM2"});

  // A workstation that does not set the port up itself finds 19200 8N1 raw.
  TWorkstationEnd ws(dir.Port("COM2"), false);
  ASSERT_TRUE(ws.IsOpen());
  termios t{};
  ASSERT_EQ(::tcgetattr(ws.Fd(), &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), B19200);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  ASSERT_TRUE(ws.Write(kAwkwardFrame));
  EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
  ASSERT_TRUE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
  EXPECT_EQ(ws.ReadBytes(kAwkwardFrame.size()), kAwkwardFrame);

  // A read never returns more than asked for; the rest waits for the next.
  ASSERT_TRUE(ws.Write(kAwkwardFrame));
  uint8_t buf[5];
  std::size_t first = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (first == 0 && test::MsLeft(end) > 0) first = port.Read(buf, sizeof buf);
  EXPECT_EQ(first, sizeof buf);
  EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size() - sizeof buf),
            TBytes(kAwkwardFrame.begin() + sizeof buf, kAwkwardFrame.end()));
}

// One read gathers bytes that follow each other within 10 ms, and ends when
// 10 ms pass without one.
TEST(WorkstationPort, ReadEndsTenMillisecondsAfterTheLastByte) {
  struct TCase {
    const char* name;
    int gapMs;
    std::vector<std::size_t> reads;
  };
  const TCase kCases[] = {
      {"pieces 3 ms apart make one read", 3, {8}},
      {"pieces 30 ms apart make two reads", 30, {4, 4}},
  };
  // The gap is the input here; a loaded machine can stretch it, so a case
  // gets a few runs and must come out right in one of them.
  constexpr int kRuns = 5;
  TTempDataDir dir;
  TWorkstationPort port;
  ASSERT_EQ(port.Open("CNCB3", dir.Path(), "COM4"), "");
  TWorkstationEnd ws(dir.Port("COM4"));
  ASSERT_TRUE(ws.IsOpen());
  const TBytes frame = {0xFE, 0x06, 0x01, 0x05, 0x00, 0x11, 0x22, 0x33};

  for (const TCase& c : kCases) {
    std::vector<std::size_t> reads;
    for (int run = 0; run < kRuns && reads != c.reads; ++run) {
      reads.clear();
      std::thread writer([&] {
        ws.Write(TBytes(frame.begin(), frame.begin() + 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        ws.Write(TBytes(frame.begin() + 4, frame.end()));
      });
      TBytes got;
      uint8_t buf[64];
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (got.size() < frame.size() && test::MsLeft(end) > 0) {
        std::size_t n = port.Read(buf, sizeof buf);
        if (n == 0) continue;
        reads.push_back(n);
        got.insert(got.end(), buf, buf + n);
      }
      writer.join();
      EXPECT_EQ(got, frame) << c.name;
    }
    EXPECT_EQ(reads, c.reads) << c.name;
  }
}

// Another program on the same data directory cannot take a pair that is
// held, nor publish the held pair's partner name, and leaves the holder's
// link alone; once the holder lets go, however it does, the pair is free.
TEST(WorkstationPort, AHeldPairIsRefusedToAnotherProgramUntilItIsLetGo) {
  enum class TLetGo { kClose, kKilled };
  struct TCase {
    const char* name;
    TLetGo letGo;
  };
  const TCase kCases[] = {{"holder closes", TLetGo::kClose}, {"holder is killed", TLetGo::kKilled}};

  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TTempDataDir dir;
    int toHolder[2], fromHolder[2];
    ASSERT_EQ(::pipe(toHolder), 0);
    ASSERT_EQ(::pipe(fromHolder), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      TWorkstationPort p;
      char opened = p.Open("CNCB0", dir.Path(), "COM2").empty() ? 'y' : 'n';
      (void)!::write(fromHolder[1], &opened, 1);
      char command = 0;
      (void)!::read(toHolder[0], &command, 1);
      if (command == 'c') p.Close();
      ::_exit(0);
    }
    ::close(toHolder[0]);
    ::close(fromHolder[1]);
    char opened = 0;
    pollfd pf{fromHolder[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pf, 1, 5000), 1);
    ASSERT_EQ(::read(fromHolder[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');
    const std::string holdersTarget = dir.LinkTarget("COM2");
    ASSERT_FALSE(holdersTarget.empty());

    TWorkstationPort port;
    EXPECT_NE(port.Open("CNCB0", dir.Path(), "COM2"), "");
    EXPECT_NE(port.Open("CNCB0", dir.Path(), "COM5"), "");
    EXPECT_NE(port.Open("CNCB1", dir.Path(), "COM2"), "");
    EXPECT_FALSE(port.InUse());
    EXPECT_EQ(dir.Links(), std::set<std::string>{"COM2"});
    EXPECT_EQ(dir.LinkTarget("COM2"), holdersTarget);

    if (c.letGo == TLetGo::kClose) {
      const char command = 'c';
      ASSERT_EQ(::write(toHolder[1], &command, 1), 1);
      EXPECT_EQ(WaitChild(holder), 0);
    } else {
      ::kill(holder, SIGKILL);
      WaitChild(holder);
    }
    ::close(toHolder[1]);
    ::close(fromHolder[0]);

    ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
    TWorkstationEnd ws(dir.Port("COM2"));
    ASSERT_TRUE(ws.IsOpen());
    ASSERT_TRUE(ws.Write(kAwkwardFrame));
    EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
    ASSERT_TRUE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
    EXPECT_EQ(ws.ReadBytes(kAwkwardFrame.size()), kAwkwardFrame);
  }
}

TEST(WorkstationPort, TheWorkstationMayCloseAndReopenItsEnd) {
  TTempDataDir dir;
  TWorkstationPort port;
  ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
  {
    TWorkstationEnd ws(dir.Port("COM2"));
    ASSERT_TRUE(ws.Write(kAwkwardFrame));
    ASSERT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
  }

  // Nobody at the far end: reads time out, and writes preceded by a purge,
  // as the link writes, keep going through far more than the pair can hold.
  uint8_t buf[64];
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
  EXPECT_TRUE(port.InUse());
  const TBytes stale(64, 0x55);
  for (int i = 0; i < 2000; ++i) {
    port.Purge();
    ASSERT_TRUE(port.Write(stale.data(), stale.size())) << "write " << i;
  }

  TWorkstationEnd ws(dir.Port("COM2"));
  ASSERT_TRUE(ws.IsOpen());
  port.Purge();
  ASSERT_TRUE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
  EXPECT_EQ(ws.ReadBytes(kAwkwardFrame.size()), kAwkwardFrame);
  ASSERT_TRUE(ws.Write(kAwkwardFrame));
  EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
}

TEST(WorkstationPort, CloseRemovesTheLinkEvenWhileTheWorkerReads) {
  TTempDataDir dir;
  TWorkstationPort port;
  ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
  TWorkstationEnd ws(dir.Port("COM2"));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread worker([&] {
    uint8_t buf[64];
    while (!stop.load()) {
      port.Read(buf, sizeof buf);
      ++reads;
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (reads.load() < 2 && test::MsLeft(end) > 0) std::this_thread::yield();

  port.Close();
  EXPECT_FALSE(port.InUse());
  EXPECT_TRUE(dir.Links().empty());
  EXPECT_FALSE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
  stop.store(true);
  worker.join();

  // The pair is free again, under another name too.
  ASSERT_EQ(port.Open("CNCB0", dir.Path(), "COM3"), "");
  EXPECT_EQ(dir.Links(), std::set<std::string>{"COM3"});
  port.Close();
  EXPECT_TRUE(dir.Links().empty());
}

TEST(WorkstationPort, RefusesWhatItCannotServe) {
  struct TCase {
    const char* port;
    const char* partner;
  };
  const TCase kCases[] = {
      {"CNCB8", "COM2"},    {"CNCA0", "COM2"},     {"cncb0", "COM2"},    {"COM2", "COM2"},
      {"", "COM2"},         {"CNCB0 ", "COM2"},    {"CNCB0", "COM0"},    {"CNCB0", "COM256"},
      {"CNCB0", "COM02"},   {"CNCB0", "../COM2"},  {"CNCB0", "COM2/x"},  {"CNCB0", ""},
      {"CNCB0", "com2"},    {"/nonexistent/ttyX", ""}, {"/dev/null", ""},
  };
  TTempDataDir dir;
  for (const TCase& c : kCases) {
    TWorkstationPort port;
    EXPECT_NE(port.Open(c.port, dir.Path(), c.partner), "") << c.port << " " << c.partner;
    EXPECT_FALSE(port.InUse());
    EXPECT_TRUE(dir.Links().empty()) << c.port << " " << c.partner;
  }
  // A refused name leaves the pair free.
  TWorkstationPort port;
  EXPECT_EQ(port.Open("CNCB0", dir.Path(), "COM2"), "");
}

TEST(WorkstationPort, OpensASerialDeviceByItsPath) {
  TTempDataDir dir;
  // The test holds the cable's other side: a pseudo-terminal's master.
  int cable = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(cable, 0);
  ASSERT_EQ(::grantpt(cable), 0);
  ASSERT_EQ(::unlockpt(cable), 0);
  const std::string device = ::ptsname(cable);

  TWorkstationPort port;
  ASSERT_EQ(port.Open(device, dir.Path(), ""), "");
  EXPECT_TRUE(port.InUse());
  EXPECT_EQ(port.PartnerPath(), "");
  EXPECT_TRUE(dir.Links().empty());

  ASSERT_TRUE(TWorkstationEnd::WriteFd(cable, kAwkwardFrame));
  EXPECT_EQ(ReadFromPort(port, kAwkwardFrame.size()), kAwkwardFrame);
  ASSERT_TRUE(port.Write(kAwkwardFrame.data(), kAwkwardFrame.size()));
  EXPECT_EQ(TWorkstationEnd::ReadFd(cable, kAwkwardFrame.size(), 3000), kAwkwardFrame);

  // The device is ours alone, also under another of its names.
  const std::string alias = dir.Path() + "/alias";
  ASSERT_EQ(::symlink(device.c_str(), alias.c_str()), 0);
  TWorkstationPort second;
  EXPECT_NE(second.Open(device, dir.Path(), ""), "");
  EXPECT_NE(second.Open(alias, dir.Path(), ""), "");
  port.Close();
  EXPECT_EQ(second.Open(alias, dir.Path(), ""), "");
  second.Close();
  ::close(cable);
}

TEST(WorkstationPort, ListIndexesNameThePorts) {
  struct TCase {
    int index;
    const char* port;
    const char* partner;
  };
  const TCase kCases[] = {{-1, "", ""},           {0, "CNCB0", "COM1"}, {1, "CNCB1", "COM2"},
                          {7, "CNCB7", "COM8"},   {8, "", "COM9"},      {14, "", "COM15"},
                          {15, "", ""}};
  for (const TCase& c : kCases) {
    EXPECT_EQ(TWorkstationPort::PortNameForIndex(c.index), c.port) << c.index;
    EXPECT_EQ(TWorkstationPort::PartnerNameForIndex(c.index), c.partner) << c.index;
  }
}

}  // namespace
}  // namespace lorvex
