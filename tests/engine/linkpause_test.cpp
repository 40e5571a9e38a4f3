// The workstation link's retransmission pause must not hold Lock: while the
// serial side waits, the Ethernet worker keeps taking telegrams.
#include <condition_variable>
#include <thread>

#include "engine/EthernThread.h"
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

// A clock whose pause blocks until the test lets it go.
class GateClock final : public IClock {
 public:
  TimePoint Now() const override { return {}; }
  void SleepFor(std::chrono::milliseconds d) override {
    std::unique_lock<std::mutex> g(m_);
    ++entered_;
    slept_ += d;
    cv_.notify_all();
    cv_.wait(g, [this] { return open_; });
  }
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  std::chrono::milliseconds Slept() {
    std::lock_guard<std::mutex> g(m_);
    return slept_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
  std::chrono::milliseconds slept_{0};
};

class Port final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    std::lock_guard<std::mutex> g(m);
    written.emplace_back(d, d + n);
    return true;
  }
  std::vector<Bytes> Take() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(written, {});
  }
  std::mutex m;
  std::vector<Bytes> written;
};

class LinkPause : public IntakeTest {
 protected:
  LinkPause() {
    engine = std::make_unique<TEngine>(reports, settings, k, (dir / "t.ndx").string(), &gate);
    engine->SetSender(&sender);
    engine->SetWorkstationPort(&port);
  }
  ~LinkPause() override { engine.reset(); }  // before the clock and port it uses
  void Read(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Link().HandlerCOMRead(bytes.data(), bytes.size(), false);
  }
  GateClock gate;
  Port port;
};

TEST_F(LinkPause, EthernetWorkerTakesTelegramsWhileTheRetransmissionWaits) {
  TestDevice dev;
  Register(dev);
  Cell(dev.cell).setLinkState(LinkState::LossFound);
  const Bytes poll = Framed({0xFE, 0, 0x01, 1, 0x00});
  Read(poll);
  std::vector<Bytes> w = port.Take();
  ASSERT_EQ(w.size(), 1u);
  const Bytes alarm = w[0];
  ASSERT_TRUE(engine->Link().AwaitingAck());

  // A poll instead of the acknowledgement: the link pauses, then repeats.
  std::thread serial([&] { Read(poll); });
  TEthernThread worker(*engine);
  struct Cleanup {
    GateClock& g;
    std::thread& t;
    TEthernThread& w;
    ~Cleanup() {
      w.Stop();
      g.Open();
      if (t.joinable()) t.join();
    }
  } cleanup{gate, serial, worker};
  ASSERT_TRUE(gate.WaitEntered(1));

  worker.Start();
  const Bytes keepAlive = dev.Envelope(dev.KeepAlive(7), k);
  engine->Ring().Write(keepAlive.data(), keepAlive.size(), dev.address, dev.port, dev.iface);
  // The worker reads a slot only with Lock held: an empty ring proves it got it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!engine->Ring().Empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(engine->Ring().Empty());
  worker.Stop();
  EXPECT_EQ(sender.sent.size(), 1u);  // the keep-alive was answered
  EXPECT_TRUE(port.Take().empty());   // nothing repeated before the pause ends

  gate.Open();
  serial.join();
  EXPECT_EQ(port.Take(), (std::vector<Bytes>{alarm}));
  EXPECT_EQ(gate.Slept(), std::chrono::milliseconds(300));
  EXPECT_EQ(engine->Link().RetransmitPauseMs(), 300u);
  EXPECT_TRUE(engine->Link().AwaitingAck());
}

}  // namespace
}  // namespace lorvex::test
