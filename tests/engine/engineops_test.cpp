// The engine's table operations for the windows, and the indexes beside the
// table kept right across registration, deletion, moves and loading: checked
// through what devices and the workstation see.
#include "engine/Supervision.h"
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

class OpsPort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    written.emplace_back(d, d + n);
    return true;
  }
  std::vector<Bytes> Take() { return std::exchange(written, {}); }
  std::vector<Bytes> written;
};

class EngineOps : public IntakeTest {
 protected:
  void SetUp() override { engine->SetWorkstationPort(&port); }
  std::vector<Bytes> Com(const Bytes& frame) {
    {
      std::lock_guard<std::mutex> g(engine->Lock);
      engine->Link().HandlerCOMRead(frame.data(), frame.size(), false);
      engine->Table().Settle();
    }
    return port.Take();
  }
  // Polls N1 and acknowledges what comes; returns the frame (empty when none).
  Bytes PollAck(uint8_t n1) {
    std::vector<Bytes> w = Com(Framed({0xFE, 0, 0x01, n1, 0x00}));
    if (w.empty()) return {};
    const Bytes f = w[0];
    if (f[1] != 4) Com(Framed({0xFE, 0, 0x01, n1, 0x00, f[4 + f[2]]}));
    return f;
  }
  Bytes Command(const TestDevice& d, uint8_t packet) {
    return Framed({0xFE, 0, 0x03, d.console[0], d.console[1], d.console[2], 0x00, packet, 0x40});
  }
  OpsPort port;
};

TEST_F(EngineOps, IndexesFollowRegistrationDeletionMovesAndLoading) {
  TestDevice a, b, c;
  a.console = {1, 2, 3};
  b.console = {1, 9, 9};
  b.address = "10.0.0.6";
  c.console = {5, 5, 5};
  c.address = "10.0.0.7";
  Register(a);
  Register(b);
  ASSERT_EQ(a.cell, 0);
  ASSERT_EQ(b.cell, 1);
  EXPECT_EQ(engine->FindDevice(1, 9, 9), 1);

  // A deleted cell is the lowest free one again and its number is gone.
  EXPECT_TRUE(engine->DeleteOne(0));
  EXPECT_EQ(engine->FindDevice(1, 2, 3), std::nullopt);
  Register(c);
  EXPECT_EQ(c.cell, 0);
  EXPECT_EQ(engine->FindDevice(5, 5, 5), 0);

  // b moves to another port: same cell, and a command follows it there.
  b.port = 4111;
  sender.sent.clear();
  Deliver(b.Registration(0x87, 0x22, k), b);
  ASSERT_EQ(sender.sent.size(), 1u);
  Bytes answer = b.Open(sender.sent[0].data, k);
  ASSERT_EQ(answer.size(), 11u);
  EXPECT_EQ(answer[8] << 8 | answer[9], 1);
  EXPECT_EQ(engine->CellCount(), 20u);
  sender.sent.clear();
  EXPECT_EQ(Com(Command(b, 0x31)).size(), 1u);  // acknowledged to the workstation
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].port, 4111);

  // Saved, all deleted, loaded again: the numbers are found in their cells.
  ASSERT_TRUE(engine->SaveTable());
  engine->DeleteAll();
  EXPECT_EQ(engine->FindDevice(1, 9, 9), std::nullopt);
  EXPECT_TRUE(engine->DeviceRows().empty());
  EXPECT_EQ(PollAck(1), Bytes{});  // no device of N1 1 any more: no answer
  ASSERT_TRUE(engine->LoadTable());
  EXPECT_EQ(engine->FindDevice(1, 9, 9), 1);
  EXPECT_EQ(engine->FindDevice(5, 5, 5), 0);
  std::vector<DeviceRow> rows = engine->DeviceRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cols[2], "5/5/5");
  EXPECT_EQ(rows[1].cols[3], "1");
  // b registering again is known: answered from its cell, no new cell taken.
  sender.sent.clear();
  Deliver(b.Registration(0x87, 0x23, k), b);
  ASSERT_EQ(sender.sent.size(), 1u);
  answer = b.Open(sender.sent[0].data, k);
  EXPECT_EQ(answer[8] << 8 | answer[9], 1);
  EXPECT_EQ(engine->DeviceRows().size(), 2u);
}

TEST_F(EngineOps, ServiceNoticesDisablingAndPermissionReachTheirCells) {
  TestDevice a;
  Register(a);
  Cell(a.cell).setLinkState(LinkState::Normal);
  engine->Table().Settle();

  struct Case {
    const char* name;
    std::function<bool()> op;
    uint8_t expectedCode;  // of the next poll's frame; 0 = empty answer
  };
  const Case cases[] = {
      {"begin", [&] { return engine->BeginService(a.cell); }, wscode::kServiceBegins},
      {"end", [&] { return engine->EndService(a.cell); }, wscode::kServiceEnds},
      {"nothing", [] { return true; }, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.op()) << c.name;
    Bytes f = PollAck(1);
    ASSERT_FALSE(f.empty()) << c.name;
    if (c.expectedCode) {
      EXPECT_EQ(f[8], c.expectedCode) << c.name;
    } else {
      EXPECT_EQ(f[1], 4) << c.name;
    }
  }
  EXPECT_EQ(engine->Service().DeviceUnderService(), a.cell);

  EXPECT_TRUE(engine->SetDisabled(a.cell, true));
  EXPECT_TRUE(engine->DeviceInfo(a.cell)->disabled);
  EXPECT_EQ(engine->DeviceRows()[0].cols[4], "1");
  EXPECT_TRUE(engine->SetDisabled(a.cell, false));
  EXPECT_EQ(engine->DeviceRows()[0].cols[4], "");
  EXPECT_TRUE(engine->PermitSubstitution(a.cell));
  EXPECT_EQ(Cell(a.cell).u8(rec::kSubstitutionPermitted), 1);

  // Cells beyond the table are refused and change nothing.
  EXPECT_FALSE(engine->BeginService(500));
  EXPECT_FALSE(engine->SetDisabled(500, true));
  EXPECT_FALSE(engine->DeleteOne(500));
  EXPECT_EQ(engine->DeviceInfo(500), std::nullopt);
}

TEST_F(EngineOps, SlicedCopyAndDeletionCoverTablesOfManySlices) {
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    TBuffClient& t = engine->Table();
    for (uint16_t i = 0; i < 1000; ++i) {
      const std::optional<uint16_t> free = t.FindFreeCell();
      ASSERT_TRUE(free);
      TClientRec& r = t.Cell(*free);
      r.setInUse(true);
      r.setConsole(static_cast<uint8_t>(i % 7), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i));
    }
    t.Settle();
  }
  std::vector<uint8_t> whole;
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    whole = engine->Table().Snapshot();
  }
  EXPECT_EQ(engine->TableSnapshot(), whole);
  EXPECT_EQ(engine->DeviceRows().size(), 1000u);
  EXPECT_EQ(engine->FindDevice(5, 999 >> 8, 999 & 0xFF), 999);
  engine->DeleteAll();
  EXPECT_TRUE(engine->DeviceRows().empty());
  EXPECT_EQ(engine->FindDevice(5, 999 >> 8, 999 & 0xFF), std::nullopt);
  engine->ClearUnusedCells();
  EXPECT_EQ(engine->CellCount(), kTableSpareCells);
}

}  // namespace
}  // namespace lorvex::test

namespace lorvex::test {
namespace {

// The supervision pass in slices: every cell in use counted once per pass,
// whatever the number of slices; a pass begun while one runs finishes it.
TEST_F(EngineOps, SupervisionInSlicesCountsEveryCellOncePerPass) {
  constexpr uint16_t kCells = 5000;  // three slices
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    TBuffClient& t = engine->Table();
    for (uint16_t i = 0; i < kCells; ++i) {
      const std::optional<uint16_t> free = t.FindFreeCell();
      ASSERT_TRUE(free);
      t.Cell(*free).setInUse(true);
      t.Cell(*free).setConsole(1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i));
    }
    t.Cell(17).setBusy(true);  // a cell being filled is left alone
    t.Settle();
  }
  TSupervision& s = engine->Supervision();
  auto silences = [&](uint8_t expected, const char* when) {
    std::lock_guard<std::mutex> g(engine->Lock);
    for (uint16_t i = 0; i < kCells; ++i)
      ASSERT_EQ(engine->Table().View(i).silence(), i == 17 ? 0 : expected) << when << " cell " << i;
  };
  int slices = 0;
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    s.BeginPass();
    while (s.PassActive()) {
      s.Slice();
      ++slices;
    }
  }
  EXPECT_EQ(slices, 3);
  silences(1, "one pass");
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    s.BeginPass();
    s.Slice();
    s.BeginPass();  // the first is finished before the second starts
    while (s.PassActive()) s.Slice();
  }
  silences(3, "three passes");
}

}  // namespace
}  // namespace lorvex::test
