// The engine's workers against fake handlers and ports.
#include "tests/support/TempDir.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/ReportQueue.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

using test::WaitUntil;


// Runs the engine's real workers against recording fakes and checks what reaches them. Frames
// enter through the ring, the fake port or an injected frame, ticks and requests through engine
// calls, and the workers pass them on to one handler that plays all three interfaces. The calls
// arrive on worker threads, so the lists are guarded by m and the counters are atomic, and the
// tests wait on them with WaitUntil. Handlers, ports and settings are attached before
// StartWorkers.
class RecordingHandler final : public IEthernetHandler, public ILinkTicks, public ISerialHandler {
 public:
  void HandleEthernetSlot(const RxSlot& s) override {
    std::lock_guard<std::mutex> g(m);
    // High byte first, as the ring test writes it: 0x00 0xFE gives 254 and 0x01 0x2C gives 300, so
    // a frame beyond 255 cannot pass for a low number.
    numbers.push_back(s.data[0] << 8 | s.data[1]);
  }
  void SupervisionPass() override { ++supervision; }
  void RepeatPass() override { ++repeat; }
  void CheckRegOneNumber() override { ++regOne; }
  void OnSerialWorkerStart() override { ++serialStarts; }
  void HandlerCOMRead(const uint8_t* d, std::size_t n, bool) override {
    std::lock_guard<std::mutex> g(m);
    com.emplace_back(d, d + n);
  }
  std::size_t Handled() {
    std::lock_guard<std::mutex> g(m);
    return numbers.size();
  }
  std::size_t ComReads() {
    std::lock_guard<std::mutex> g(m);
    return com.size();
  }

  std::mutex m;
  std::vector<int> numbers;
  std::vector<std::vector<uint8_t>> com;
  std::atomic<int> supervision{0}, repeat{0}, regOne{0}, serialStarts{0};
};

class FakePort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override { ++purges; }
  std::size_t Read(uint8_t* buffer, std::size_t max) override {
    std::unique_lock<std::mutex> g(m);
    // Waits at most 5 ms and then returns 0, so an idle port gives the serial worker back its turn
    // instead of holding it until bytes come.
    cv.wait_for(g, std::chrono::milliseconds(5), [&] { return !input.empty(); });
    if (input.empty()) return 0;
    std::vector<uint8_t> chunk = std::move(input.front());
    input.pop_front();
    // One call hands out one fed chunk at most. The chunk has already left the queue, so bytes
    // beyond max are dropped, not kept for the next read.
    std::size_t n = std::min(max, chunk.size());
    std::copy_n(chunk.begin(), n, buffer);
    return n;
  }
  bool Write(const uint8_t*, std::size_t) override { return true; }
  void Feed(std::vector<uint8_t> bytes) {
    {
      std::lock_guard<std::mutex> g(m);
      input.push_back(std::move(bytes));
    }
    cv.notify_one();
  }
  std::atomic<int> purges{0};
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> input;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : reports(settings) {
    dir = tmp.path();
    engine = std::make_unique<TEngine>(reports, settings, TCipherConstants::Defaults(),
                                       (dir / "t.ndx").string());
    engine->SetEthernetHandler(&handler);
    engine->SetSerialHandler(&handler);
    engine->SetLinkTicks(&handler);
  }
  ~EngineTest() override {
    // The engine goes before the directory is removed, so no worker or table access is left
    // running while its files disappear.
    engine.reset();
    std::filesystem::remove_all(dir);
  }
  // Takes everything queued, so a second call sees only newer lines. Each event loses its text up
  // to the first space; with no space, find gives npos, npos + 1 wraps to 0 and the whole text
  // stays.
  std::vector<std::string> EventLines() {
    std::vector<ReportEntry> out;
    reports.Drain(out);
    std::vector<std::string> lines;
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text.substr(e.text.find(' ') + 1));
    return lines;
  }

  lorvex::test::TTempDir tmp;  // short name: parametrised test names hold "/"
  std::filesystem::path dir;
  TEngineSettings settings;
  TReportQueue reports;
  RecordingHandler handler;
  FakePort port;  // outlives the workers, which the engine stops first
  std::unique_ptr<TEngine> engine;
};

TEST_F(EngineTest, WorkerHeldUpByLockHandlesTheFirst255InOrderAndLosesTheRest) {
  engine->StartWorkers();
  {
    // Holding Lock keeps the worker from handling anything while 300 frames are written. The same
    // thread calls Write, so Write must not take this non-recursive mutex itself.
    std::lock_guard<std::mutex> hold(engine->Lock);
    for (int i = 0; i < 300; ++i) {
      uint8_t d[2] = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      engine->Ring().Write(d, 2, "127.0.0.1", 1, 0);
    }
  }
  // The empty ring matters as much as the count: 255 handled with a frame still waiting would mean
  // that more than 255 had been kept.
  ASSERT_TRUE(WaitUntil([&] { return handler.Handled() == 255 && engine->Ring().Empty(); }));
  std::lock_guard<std::mutex> g(handler.m);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(handler.numbers[i], i);
}

TEST_F(EngineTest, SupervisionRunsEveryEleventhTickAndRepeatsEveryTick) {
  engine->StartWorkers();
  for (int tick = 1; tick <= 22; ++tick) {
    engine->TimerIGivTick();
    // Each tick is waited out before the next, so two ticks cannot merge into one pass. The
    // equality also fails if a tick gives two repeats.
    ASSERT_TRUE(WaitUntil([&] { return handler.repeat == tick; })) << tick;
  }
  // Ticks 11 and 22 are the ones that count. The value is read right after the 22nd repeat, which
  // relies on a tick's supervision running before its repeat.
  EXPECT_EQ(handler.supervision, 2);
  EXPECT_EQ(engine->IGivSecond(), 22);
}

TEST_F(EngineTest, DuplicateNumberCheckRunsOncePerRequest) {
  engine->StartWorkers();
  engine->RequestRegOneNumberCheck();
  ASSERT_TRUE(WaitUntil([&] { return handler.regOne == 1; }));
  // Time for an unwanted second check to show, as a request that was not cleared would run again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handler.regOne, 1);
}

TEST_F(EngineTest, SerialWorkerPurgesReadsAndTakesInjectedFrames) {
  engine->SetWorkstationPort(&port);
  engine->StartWorkers();
  ASSERT_TRUE(WaitUntil([&] { return handler.serialStarts == 1; }));
  // Read as soon as the start notice is seen, so the purge has to come before OnSerialWorkerStart.
  EXPECT_EQ(port.purges, 1);
  port.Feed({0xFE, 0x02, 0x01, 0x00});
  // The first read is waited for before the injection, which fixes the order of com[0] and com[1]
  // below.
  ASSERT_TRUE(WaitUntil([&] { return handler.ComReads() == 1; }));
  const uint8_t injected[] = {0xFE, 0x03, 0x05, 0x06, 0x07, 0xAA, 0xBB};
  engine->InjectWorkstationFrame(injected);
  ASSERT_TRUE(WaitUntil([&] { return handler.ComReads() == 2; }));
  std::lock_guard<std::mutex> g(handler.m);
  EXPECT_EQ(handler.com[0], (std::vector<uint8_t>{0xFE, 0x02, 0x01, 0x00}));
  // The length byte + 2 bytes of the injected frame, no more.
  EXPECT_EQ(handler.com[1], (std::vector<uint8_t>{0xFE, 0x03, 0x05, 0x06, 0x07}));
}

TEST_F(EngineTest, InstallerEditionLeavesTheWorkstationPortAlone) {
  settings.installer = true;
  engine->SetWorkstationPort(&port);
  engine->StartWorkers();
  port.Feed({0xFE, 0x02, 0x01, 0x00});
  ASSERT_TRUE(WaitUntil([&] { return handler.serialStarts == 1; }));
  // Several of the port's 5 ms waits long, so a worker that did read the port would have taken the
  // fed frame by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(port.purges, 0);
  EXPECT_EQ(handler.ComReads(), 0u);
}

TEST_F(EngineTest, StopWorkersEndsBothLoops) {
  engine->StartWorkers();
  EXPECT_TRUE(engine->WorkersRunning());
  engine->StopWorkers();
  EXPECT_FALSE(engine->WorkersRunning());
}

TEST_F(EngineTest, FailedSendIsADebugLine) {
  // The failure is reported through the debug path; with this switch on, it comes out as an
  // ordinary event line.
  settings.debugMode = true;
  const uint8_t d[1] = {1};
  EXPECT_FALSE(engine->SendToDevice(0, "10.1.2.3", 5000, d, 1));  // no sender at all
  EXPECT_EQ(EventLines(), (std::vector<std::string>{"Узел 10.1.2.3:5000 недоступен."}));
}

TEST_F(EngineTest, SavedTableLoadsBackWithPerInterfaceFieldsCleared) {
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    TClientRec& c = engine->Table().Cell(3);
    c.setInUse(true);
    c.setConsole(1, 2, 3);
    c.setPeerAddress("10.0.0.5");
    // Nonzero values, so that the zeros read back below can come only from the clearing and not
    // from a field that was never set.
    c.setU8(rec::kRegsPerInterface, 7);
    c.setU8(rec::kEchoFlagsPerInterface + 2, 1);
  }
  ASSERT_TRUE(engine->SaveTable());
  // A second engine on the same file starts without the first one's memory, so what it shows has
  // come from disk.
  TEngine other(reports, settings, TCipherConstants::Defaults(), (dir / "t.ndx").string());
  ASSERT_TRUE(other.LoadTable());
  std::lock_guard<std::mutex> g(other.Lock);
  ASSERT_EQ(other.Table().Count(), 20u);
  const TClientRec& c = other.Table().Cell(3);
  EXPECT_TRUE(c.inUse());
  EXPECT_EQ(c.peerAddress(), "10.0.0.5");
  EXPECT_EQ(c.u8(rec::kRegsPerInterface), 0);
  EXPECT_EQ(c.u8(rec::kEchoFlagsPerInterface + 2), 0);
}

}  // namespace
}  // namespace lorvex
