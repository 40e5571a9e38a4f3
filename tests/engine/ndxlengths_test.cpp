// Stored lengths of a loaded .ndx are checked on load and before use: a
// record whose queued frame claims 0xFF bytes never makes the link send
// bytes from beyond its slot.
#include <gmock/gmock.h>

#include <fstream>

#include "engine/NdxFile.h"
#include "engine/RecordCheck.h"
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CountingPort final : public IWorkstationPort {
 public:
  bool InUse() const override { return true; }
  void Purge() override {}
  std::size_t Read(uint8_t*, std::size_t) override { return 0; }
  bool Write(const uint8_t* d, std::size_t n) override {
    written.emplace_back(d, d + n);
    return true;
  }
  std::vector<Bytes> written;
};

// A device in use with one queued event (console 1/2/3, packet 5).
TClientRec DeviceWithQueuedEvent() {
  TClientRec r;
  r.setInUse(true);
  r.setConsole(1, 2, 3);
  r.setPeerAddress("127.0.0.1");
  r.setPeerPort(4000);
  Bytes ev = Framed({0xFE, 0, 0x03, 1, 2, 3, 0x01, 5, 0x20});
  std::memcpy(r.wsQueueSlot(0), ev.data(), ev.size());
  r.setU8(rec::kWsQueueWrite, 1);
  return r;
}

struct Damage {
  const char* name;
  void (*apply)(TClientRec&);
};

const Damage kDamages[] = {
    {"queued frame 0xFF", [](TClientRec& r) { r.wsQueueSlot(0)[1] = 0xFF; }},
    {"queued frame 127", [](TClientRec& r) { r.wsQueueSlot(0)[1] = 127; }},
    {"queued frame 0", [](TClientRec& r) { r.wsQueueSlot(0)[1] = 0; }},
    {"read index 9", [](TClientRec& r) { r.setU8(rec::kWsQueueRead, 9); }},
    {"full flag 7", [](TClientRec& r) { r.setU8(rec::kWsQueueFull, 7); }},
    {"address length 200", [](TClientRec& r) { r.setU8(rec::kPeerAddress, 200); }},
    {"kept command 0xFF",
     [](TClientRec& r) {
       r.setU8(rec::kRepeatsLeft + 3, 2);
       r.repeatSlot(3)[1] = 0xFF;
     }},
};

class NdxLengths : public IntakeTest {
 protected:
  void WriteNdx(const std::vector<TClientRec>& records) {
    std::ofstream f(dir / "t.ndx", std::ios::binary | std::ios::trunc);
    for (const TClientRec& r : records)
      f.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.kSize));
    ASSERT_TRUE(f.good());
  }
  Bytes Poll(uint8_t n1) {
    Bytes poll = Framed({0xFE, 0, 0x01, n1, 0x00});
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Link().HandlerCOMRead(poll.data(), poll.size(), false);
    if (port.written.empty()) return {};
    Bytes last = port.written.back();
    port.written.clear();
    return last;
  }
  CountingPort port;
};

TEST_F(NdxLengths, DamagedRecordIsClearedOnLoadWithOneLineNamingItsCell) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    TClientRec damaged = DeviceWithQueuedEvent();
    d.apply(damaged);
    WriteNdx({DeviceWithQueuedEvent(), damaged});
    EXPECT_TRUE(engine->LoadTable());
    std::vector<std::string> lines = Events();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Ячейка 1 "));
    std::lock_guard<std::mutex> g(engine->Lock);
    EXPECT_TRUE(engine->Table().Cell(0).inUse());
    EXPECT_FALSE(engine->Table().Cell(1).inUse());
    EXPECT_EQ(engine->Table().Snapshot().size(), 2 * TClientRec::kSize);
  }
}

TEST_F(NdxLengths, PollOfTheLoadedTableSendsOnlyWholeFrames) {
  engine->SetWorkstationPort(&port);
  TClientRec damaged = DeviceWithQueuedEvent();
  damaged.wsQueueSlot(0)[1] = 0xFF;
  WriteNdx({damaged, DeviceWithQueuedEvent()});
  engine->LoadTable();
  Events();
  // Cell 0 was cleared, cell 1 passes its event on.
  Bytes sent = Poll(1);
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[8], 0x20);
  for (const Bytes& w : port.written) EXPECT_LE(w.size(), kFrameSlotSize);
}

TEST_F(NdxLengths, FrameDamagedAfterLoadIsDroppedBeforeItIsSent) {
  engine->SetWorkstationPort(&port);
  WriteNdx({DeviceWithQueuedEvent()});
  engine->LoadTable();
  {
    // A second frame behind the first, then the first spoilt in memory.
    std::lock_guard<std::mutex> g(engine->Lock);
    TClientRec& c = engine->Table().Cell(0);
    Bytes ev = Framed({0xFE, 0, 0x03, 1, 2, 3, 0x01, 6, 0x21});
    std::memcpy(c.wsQueueSlot(1), ev.data(), ev.size());
    c.setU8(rec::kWsQueueWrite, 2);
    c.wsQueueSlot(0)[1] = 0xFF;
  }
  Bytes sent = Poll(1);
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[8], 0x21);
  EXPECT_THAT(Events(), ElementsAre(ClearedFrameText(0)));
}

}  // namespace
}  // namespace lorvex::test
