// The Ethernet worker's sends: made while it handles a burst, they leave in
// batches outside the handler, in the order they were made, and a refused
// one is still reported; sends of other threads go out at once.
#include "tests/support/TempDir.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "engine/ReportQueue.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

using test::WaitUntil;

// Each slot asks for data[0] datagrams, numbered from data[1] << 8 | data[2];
// a datagram numbered 0xFFxx goes to port 60000 + xx, which the sender refuses.
class SendingHandler final : public IEthernetHandler {
 public:
  explicit SendingHandler(TEngine*& engine) : engine_(engine) {}
  void HandleEthernetSlot(const RxSlot& s) override {
    inHandler = true;
    const int first = s.data[1] << 8 | s.data[2];
    for (int i = 0; i < s.data[0]; ++i) {
      const int n = first + i;
      const uint8_t d[2] = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      engine_->SendToDevice(s.interfaceIndex, "127.0.0.1", (n >> 8) == 0xFF ? 60000 + (n & 0xFF) : 4000, d, 2);
    }
    inHandler = false;
  }
  void CheckRegOneNumber() override {}
  std::atomic<bool> inHandler{false};

 private:
  TEngine*& engine_;
};

class RecordingSender final : public IDatagramSender {
 public:
  explicit RecordingSender(SendingHandler& h) : handler_(h) {}
  bool Send(uint8_t, std::string_view, uint16_t port, const uint8_t* d, std::size_t n) override {
    std::lock_guard<std::mutex> g(m);
    ++singles;
    return Take(port, d, n);
  }
  void SendBatch(const TOutDatagram* items, std::size_t count, bool* ok) override {
    std::lock_guard<std::mutex> g(m);
    ++batches;
    if (count > 1) ++multiBatches;
    if (handler_.inHandler) inHandlerBatches.push_back(count);
    for (std::size_t i = 0; i < count; ++i)
      ok[i] = Take(items[i].port, items[i].data.data(), items[i].size);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(m);
    return numbers.size();
  }

  std::mutex m;
  std::vector<int> numbers;  // every datagram offered, refused ones too
  int singles = 0, batches = 0, multiBatches = 0;
  std::vector<std::size_t> inHandlerBatches;

 private:
  bool Take(uint16_t port, const uint8_t* d, std::size_t n) {
    if (n == 2) numbers.push_back(d[0] << 8 | d[1]);
    return port < 60000;
  }
  SendingHandler& handler_;
};

class WorkerSends : public ::testing::Test {
 protected:
  WorkerSends() : reports(settings), handler(raw), sender(handler) {
    settings.debugMode = true;
    engine = std::make_unique<TEngine>(reports, settings, TCipherConstants::Defaults(),
                                       (tmp.path() / "t.ndx").string());
    raw = engine.get();
    engine->SetEthernetHandler(&handler);
    engine->SetSender(&sender);
  }
  ~WorkerSends() override { engine.reset(); }
  void Slot(uint8_t count, int first) {
    const uint8_t d[3] = {count, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)};
    engine->Ring().Write(d, 3, "127.0.0.1", 4000, 0);
  }
  std::vector<std::string> EventLines() {
    std::vector<ReportEntry> out;
    reports.Drain(out);
    std::vector<std::string> lines;
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text.substr(e.text.find(' ') + 1));
    return lines;
  }

  lorvex::test::TTempDir tmp;
  TEngineSettings settings;
  TReportQueue reports;
  TEngine* raw = nullptr;
  SendingHandler handler;
  RecordingSender sender;
  std::unique_ptr<TEngine> engine;
};

TEST_F(WorkerSends, ABurstLeavesInOrderOutsideTheHandler) {
  std::vector<int> expected;
  {
    // The burst waits in the ring until the worker gets Lock.
    std::lock_guard<std::mutex> hold(engine->Lock);
    engine->StartWorkers();
    for (int s = 0; s < 100; ++s) {
      Slot(2, 2 * s);
      expected.push_back(2 * s);
      expected.push_back(2 * s + 1);
    }
    // One slot makes more than a batch holds: the batch leaves in between,
    // still in order.
    Slot(TSendBatch::kCapacity + 6, 1000);
    for (int i = 0; i < static_cast<int>(TSendBatch::kCapacity) + 6; ++i)
      expected.push_back(1000 + i);
    Slot(3, 0xFF00);
    for (int i = 0; i < 3; ++i) expected.push_back(0xFF00 + i);
  }
  ASSERT_TRUE(WaitUntil([&] { return sender.Count() == expected.size(); }));
  engine->StopWorkers();
  std::lock_guard<std::mutex> g(sender.m);
  EXPECT_EQ(sender.numbers, expected);
  EXPECT_EQ(sender.singles, 0);
  EXPECT_GT(sender.multiBatches, 0);
  // Only the oversized slot sent from inside the handler, a full batch.
  EXPECT_EQ(sender.inHandlerBatches, std::vector<std::size_t>{TSendBatch::kCapacity});
  EXPECT_EQ(EventLines(), (std::vector<std::string>{"Узел 127.0.0.1:60000 недоступен.",
                                                    "Узел 127.0.0.1:60001 недоступен.",
                                                    "Узел 127.0.0.1:60002 недоступен."}));
}

TEST_F(WorkerSends, OtherThreadsSendAtOnceAndHearOfAFailure) {
  engine->StartWorkers();
  const uint8_t d[2] = {0x12, 0x34};
  EXPECT_TRUE(engine->SendToDevice(1, "127.0.0.1", 4000, d, 2));
  EXPECT_FALSE(engine->SendToDevice(1, "127.0.0.1", 60000, d, 2));
  EXPECT_FALSE(engine->SendToDevice(3, "127.0.0.1", 4000, d, 2));
  std::lock_guard<std::mutex> g(sender.m);
  EXPECT_EQ(sender.singles, 2);
  EXPECT_EQ(sender.batches, 0);
  EXPECT_EQ(sender.numbers, (std::vector<int>{0x1234, 0x1234}));
  EXPECT_EQ(EventLines(), (std::vector<std::string>{"Узел 127.0.0.1:60000 недоступен.",
                                                    "Узел 127.0.0.1:4000 недоступен."}));
}

}  // namespace
}  // namespace lorvex
