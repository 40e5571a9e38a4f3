// The event journal on its own (commit, history, prune, damaged files) and
// tied to the engine: the device's acknowledgement after the commit, the
// workstation's deliveries recorded, and the replay at start.
#include "engine/Journal.h"

#include <sqlite3.h>

#include <fstream>
#include <random>

#include "engine/Frames.h"
#include "engine/JournalBridge.h"
#include "engine/Supervision.h"
#include "engine/WorkstationLink.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 24LL * 3600 * 1000;

Bytes EventFrame(uint8_t n3, uint8_t seq, uint8_t code) {
  return Framed({0xFE, 0, 0x03, 1, 2, n3, 0x01, seq, code});
}

class CollectingReports final : public IReports {
 public:
  void ReportTraffic(std::string_view) override {}
  void ReportEvent(std::string_view t) override {
    std::lock_guard<std::mutex> g(m);
    events.emplace_back(t);
  }
  void ReportDebug(std::string_view) override {}
  void RefreshDeviceRow(uint16_t, const DeviceRow&) override {}
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(events, {});
  }
  std::mutex m;
  std::vector<std::string> events;
};

class JournalStore : public ::testing::Test {
 protected:
  JournalStore() {
    dir = fs::temp_directory_path() / ("lvj-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "s.journal").string();
  }
  ~JournalStore() override { fs::remove_all(dir); }

  std::unique_ptr<TJournal> Make(int64_t maxAgeDays = 90, int64_t maxEntries = 1000000) {
    TJournalOptions o;
    o.path = path;
    o.maxAgeDays = maxAgeDays;
    o.maxEntries = maxEntries;
    o.now = [this] { return now.load(); };
    auto j = std::make_unique<TJournal>(reports, o);
    EXPECT_TRUE(j->Open());
    return j;
  }
  int64_t Enter(TJournal& j, uint8_t n3, uint8_t seq) {
    const uint8_t console[3] = {1, 2, n3};
    Bytes f = EventFrame(n3, seq, 0x20);
    f.resize(kFrameSlotSize);
    return j.Enter(n3, console, TJournalKind::DeviceEvent, f.data(), false);
  }
  std::vector<TJournalEntry> History(const TJournal& j, THistoryFilter f = {}) {
    std::vector<TJournalEntry> out;
    std::string error;
    EXPECT_TRUE(j.History(f, out, error)) << error;
    return out;
  }

  fs::path dir;
  std::string path;
  std::atomic<int64_t> now{100 * kDay};
  CollectingReports reports;
};

TEST_F(JournalStore, EveryStepOfAnEntryIsCommittedAndSurvivesAReopen) {
  auto j = Make();
  EXPECT_FALSE(j->HadHistory());
  const int64_t acked = Enter(*j, 1, 10);
  const int64_t givenUp = Enter(*j, 1, 11);
  const int64_t delivered = Enter(*j, 2, 12);
  const int64_t queued = Enter(*j, 3, 13);
  j->Delivered(acked, TJournalTarget::Workstation, 5);
  j->Acknowledged(acked);
  j->Delivered(givenUp, TJournalTarget::Workstation, 6);
  for (int i = 0; i < 3; ++i) j->Retransmitted(givenUp);
  j->GaveUp(givenUp);
  j->Delivered(delivered, TJournalTarget::Workstation, 7);
  // A late acknowledgement does not revive an entry given up.
  j->Acknowledged(givenUp);
  j->WaitIdle();
  EXPECT_LT(j->Commits(), j->Records());  // grouped, not one commit per record
  j->Close();

  auto again = Make();
  EXPECT_TRUE(again->HadHistory());
  EXPECT_EQ(again->GivenUpAtOpen(), 1u);
  std::vector<TJournalEntry> pending = again->TakePending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, delivered);
  EXPECT_EQ(pending[1].id, queued);
  EXPECT_EQ(pending[1].frame, EventFrame(3, 13, 0x20));

  std::vector<TJournalEntry> all = History(*again);
  ASSERT_EQ(all.size(), 4u);
  struct Expect {
    int64_t id;
    TJournalState state;
    uint8_t packet;
    uint32_t retransmissions;
    bool ackTime, gaveUpTime;
  } expected[] = {
      {acked, TJournalState::Acknowledged, 5, 0, true, false},
      {givenUp, TJournalState::GivenUp, 6, 3, false, true},
      {delivered, TJournalState::Delivered, 7, 0, false, false},
      {queued, TJournalState::Queued, 0, 0, false, false},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].id, expected[i].id);
    EXPECT_EQ(all[i].state, expected[i].state);
    EXPECT_EQ(all[i].packet, expected[i].packet);
    EXPECT_EQ(all[i].retransmissions, expected[i].retransmissions);
    EXPECT_EQ(all[i].acknowledgedAt != 0, expected[i].ackTime);
    EXPECT_EQ(all[i].gaveUpAt != 0, expected[i].gaveUpTime);
    EXPECT_EQ(all[i].enteredAt, 100 * kDay);
    EXPECT_EQ(all[i].Code(), 0x20);
  }
  // New entries carry on the numbering.
  EXPECT_GT(Enter(*again, 1, 14), queued);
}

TEST_F(JournalStore, HistoryFilters) {
  auto j = Make();
  const int64_t a = Enter(*j, 1, 1);
  now += 1000;
  const int64_t b = Enter(*j, 2, 2);
  const int64_t c = Enter(*j, 1, 3);
  j->Delivered(a, TJournalTarget::Workstation, 1);
  j->Acknowledged(a);
  j->WaitIdle();
  struct Case {
    const char* name;
    THistoryFilter filter;
    std::vector<int64_t> ids;
  } cases[] = {
      {"all", {}, {a, b, c}},
      {"one device", {std::array<uint8_t, 3>{1, 2, 1}, 0, false, 0}, {a, c}},
      {"since", {std::nullopt, 100 * kDay + 1000, false, 0}, {b, c}},
      {"undelivered", {std::nullopt, 0, true, 0}, {b, c}},
      {"newest two", {std::nullopt, 0, false, 2}, {b, c}},
      {"device and undelivered", {std::array<uint8_t, 3>{1, 2, 1}, 0, true, 0}, {c}},
  };
  for (const Case& cs : cases) {
    std::vector<int64_t> got;
    for (const TJournalEntry& e : History(*j, cs.filter)) got.push_back(e.id);
    EXPECT_EQ(got, cs.ids) << cs.name;
  }
}

TEST_F(JournalStore, PruneByAgeAndCountKeepsEveryUndeliveredEntry) {
  auto j = Make(/*maxAgeDays*/ 30, /*maxEntries*/ 4);
  // Six old entries in each final and open state, then six new ones.
  std::vector<int64_t> open;
  for (int i = 0; i < 6; ++i) {
    const int64_t id = Enter(*j, 1, static_cast<uint8_t>(i));
    switch (i % 3) {
      case 0:
        j->Delivered(id, TJournalTarget::Workstation, 1);
        j->Acknowledged(id);
        break;
      case 1:
        j->GaveUp(id);
        open.push_back(id);
        break;
      default:
        open.push_back(id);  // still queued
    }
  }
  now += 31 * kDay;
  std::vector<int64_t> fresh;
  for (int i = 0; i < 6; ++i) {
    const int64_t id = Enter(*j, 2, static_cast<uint8_t>(i));
    j->Delivered(id, TJournalTarget::SurGard, 1);  // handed to the converter: done
    fresh.push_back(id);
  }
  j->Prune();
  j->WaitIdle();
  // The old acknowledged ones went by age; of the fresh ones the oldest go
  // until the count is reached, but never an open one.
  std::vector<int64_t> left;
  for (const TJournalEntry& e : History(*j)) left.push_back(e.id);
  std::vector<int64_t> expected = open;
  EXPECT_EQ(left, expected);
}

TEST_F(JournalStore, PruneLeavesWhatIsWithinBothLimits) {
  auto j = Make(30, 1000);
  for (int i = 0; i < 5; ++i) {
    const int64_t id = Enter(*j, 1, static_cast<uint8_t>(i));
    j->Delivered(id, TJournalTarget::Workstation, 1);
    j->Acknowledged(id);
  }
  now += 29 * kDay;
  j->Prune();
  j->WaitIdle();
  EXPECT_EQ(History(*j).size(), 5u);
}

struct DamageCase {
  const char* name;
  std::function<void(const std::string& path)> damage;
};

void SetPragma(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class DamagedJournal : public JournalStore, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedJournal, IsSetAsideAndANewOneStarts) {
  {
    auto j = Make();
    // Enough rows for the file to span several pages.
    for (int i = 0; i < 400; ++i) Enter(*j, 1, static_cast<uint8_t>(i));
    j->WaitIdle();
  }
  GetParam().damage(path);
  reports.Take();
  auto j = Make();
  EXPECT_FALSE(j->HadHistory());
  EXPECT_TRUE(j->TakePending().empty());
  ASSERT_FALSE(j->SetAsidePath().empty());
  EXPECT_TRUE(fs::exists(j->SetAsidePath()));
  std::vector<std::string> lines = reports.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("повреждён или другой версии"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(fs::path(j->SetAsidePath()).filename().string()), std::string::npos);
  // The new journal takes entries as the old one did.
  const int64_t id = Enter(*j, 1, 1);
  j->WaitIdle();
  auto all = History(*j);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, id);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedJournal,
    ::testing::Values(
        DamageCase{"truncated",
                   [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
        DamageCase{"random_bytes",
                   [](const std::string& p) {
                     std::mt19937 rng(7);
                     std::ofstream out(p, std::ios::binary | std::ios::trunc);
                     for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(rng()));
                   }},
        DamageCase{"pages_overwritten",
                   [](const std::string& p) {
                     std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
                     f.seekp(4096 + 100);
                     std::mt19937 rng(9);
                     for (int i = 0; i < 8192; ++i) f.put(static_cast<char>(rng()));
                   }},
        DamageCase{"other_version",
                   [](const std::string& p) { SetPragma(p, "PRAGMA user_version=7"); }},
        DamageCase{"other_database",
                   [](const std::string& p) {
                     fs::remove(p);
                     SetPragma(p, "CREATE TABLE t(x)");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalStore, CommitHandlerSeesItsEntriesOnDisk) {
  auto j = Make();
  std::mutex m;
  std::vector<std::pair<int64_t, std::size_t>> seen;  // id, entries on disk then
  j->SetCommitHandler([&](const std::vector<int64_t>& ids) {
    std::vector<TJournalEntry> out;
    std::string error;
    j->History({}, out, error);
    std::lock_guard<std::mutex> g(m);
    for (int64_t id : ids) seen.emplace_back(id, out.size());
  });
  const uint8_t console[3] = {1, 2, 3};
  Bytes f = EventFrame(3, 1, 0x20);
  f.resize(kFrameSlotSize);
  std::vector<int64_t> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(j->Enter(3, console, TJournalKind::DeviceEvent, f.data(), i % 2 == 0));
  j->WaitIdle();
  std::lock_guard<std::mutex> g(m);
  ASSERT_EQ(seen.size(), 25u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, ids[2 * i]);
    // Every entry up to this one is already readable by another connection.
    EXPECT_GE(seen[i].second, 2 * i + 1);
  }
}

// The journal tied to the engine: a device, a workstation port that records.
class RecordingPort final : public IWorkstationPort {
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

Bytes PollFrame(uint8_t n1) { return Framed({0xFE, 0, 0x01, n1, 0x00}); }
Bytes AckFrame(uint8_t n1, uint8_t packet) { return Framed({0xFE, 0, 0x01, n1, 0x00, packet}); }

class JournalLink : public IntakeTest {
 protected:
  void SetUp() override {
    engine->SetWorkstationPort(&port);
    Register(dev);
    Cell(dev.cell).setLinkState(LinkState::Normal);
    ASSERT_TRUE(engine->SaveTable());
    Attach();
  }
  void TearDown() override { Detach(); }
  void Attach() {
    TJournalOptions o;
    o.path = (dir / "j.journal").string();
    journal = std::make_unique<TJournal>(reports, o);
    ASSERT_TRUE(journal->Open());
    bridge = std::make_unique<TJournalBridge>(*engine, *journal);
    bridge->Replay();
    engine->SetJournal(bridge.get());
  }
  void Detach() {
    if (!journal) return;
    journal->Close();
    engine->SetJournal(nullptr);
    bridge.reset();
    journal.reset();
  }
  // A restart: the old engine is gone without a save; the new one loads
  // the table file and the journal.
  void Restart() {
    Detach();
    engine = std::make_unique<TEngine>(reports, settings, k, (dir / "t.ndx").string(), &clock);
    engine->SetSender(&sender);
    engine->SetWorkstationPort(&port);
    ASSERT_TRUE(engine->LoadTable());
    Attach();
  }
  void Read(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Link().HandlerCOMRead(bytes.data(), bytes.size(), false);
  }
  Bytes Poll() {
    Read(PollFrame(1));
    auto w = port.Take();
    return w.empty() ? Bytes{} : w[0];
  }
  // Polls and acknowledges until the empty answer; the codes of the events.
  std::vector<uint8_t> DrainWorkstation() {
    std::vector<uint8_t> codes;
    for (int i = 0; i < 64; ++i) {
      Bytes f = Poll();
      if (f.empty() || f[1] == 4) break;
      codes.push_back(f[8]);
      Read(AckFrame(1, f[7]));
    }
    return codes;
  }
  std::vector<TJournalEntry> History(THistoryFilter f = {}) {
    journal->WaitIdle();
    std::vector<TJournalEntry> out;
    std::string error;
    EXPECT_TRUE(journal->History(f, out, error)) << error;
    return out;
  }
  // Acknowledgements the device received (function 0x09), by sequence byte.
  std::vector<uint8_t> DeviceAcks() {
    std::vector<uint8_t> seqs;
    for (const Sent& s : sender.sent) {
      Bytes plain = dev.Open(s.data, k);
      if (plain.size() > 7 && plain[3] == kFnEventAck) seqs.push_back(plain[7]);
    }
    sender.sent.clear();
    return seqs;
  }

  RecordingPort port;
  TestDevice dev;
  std::unique_ptr<TJournal> journal;
  std::unique_ptr<TJournalBridge> bridge;
};

TEST_F(JournalLink, DeviceHearsOfItsEventOnlyOnceItIsCommitted) {
  // The commit handler runs on the journal thread and needs Lock: while the
  // test holds it, the event is in the queue and on its way to the disk,
  // but the device has no acknowledgement; a keep-alive is answered at once.
  {
    std::unique_lock<std::mutex> hold(engine->Lock);
    RxSlot slot;
    auto put = [&](const Bytes& d) {
      slot = RxSlot{};
      std::memcpy(slot.data.data(), d.data(), d.size());
      slot.length = static_cast<uint16_t>(d.size());
      std::memcpy(slot.peerAddress.data(), dev.address.data(), dev.address.size());
      slot.peerPort = dev.port;
      engine->Intake().HandleEthernetSlot(slot);
    };
    put(dev.Envelope(dev.Event(0x41, 0x20), k));
    put(dev.Envelope(dev.KeepAlive(5), k));
    ASSERT_EQ(sender.sent.size(), 1u);
    Bytes answer = dev.Open(sender.sent[0].data, k);
    ASSERT_GT(answer.size(), 3u);
    EXPECT_EQ(answer[3], kFnKeepAlive);
    sender.sent.clear();
  }
  journal->WaitIdle();
  // The acknowledgement is enciphered when it is sent, after the keep-alive
  // answer, so the device's counters stay in order.
  EXPECT_EQ(DeviceAcks(), (std::vector<uint8_t>{0x41}));
  auto all = History();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, TJournalState::Queued);
  EXPECT_EQ(all[0].console, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST_F(JournalLink, DeliveryAcknowledgementRetransmissionsAndGiveUpAreRecorded) {
  Deliver(dev.Envelope(dev.Event(1, 0x21), k), dev);
  Deliver(dev.Envelope(dev.Event(2, 0x22), k), dev);
  journal->WaitIdle();
  Bytes first = Poll();
  ASSERT_EQ(first.size(), 10u);
  Read(AckFrame(1, first[7]));
  Bytes second = Poll();
  ASSERT_EQ(second.size(), 10u);
  for (int i = 0; i < 4; ++i) Read(PollFrame(1));  // three repeats, then given up
  port.Take();
  std::vector<std::string> lines = Events();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Событие Пульт.N=1/2/3 не подтверждено АРМ(ом), оставлено в журнале недоставленным."),
            lines.end());
  auto all = History();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].state, TJournalState::Acknowledged);
  EXPECT_EQ(all[0].target, TJournalTarget::Workstation);
  EXPECT_EQ(all[0].packet, first[7]);
  EXPECT_EQ(all[1].state, TJournalState::GivenUp);
  EXPECT_EQ(all[1].retransmissions, 3u);
  auto undelivered = History({std::nullopt, 0, true, 0});
  ASSERT_EQ(undelivered.size(), 1u);
  EXPECT_EQ(undelivered[0].id, all[1].id);
  // A given-up frame is not sent again after a restart; the pane counts it.
  Restart();
  lines = Events();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "В журнале событий не доставлено АРМ(у): 1."), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(DrainWorkstation().empty());
}

class CapturingSink final : public ISurGardSink {
 public:
  void SurGardSend(const uint8_t* frame, std::size_t size) override { frames.emplace_back(frame, frame + size); }
  std::vector<Bytes> frames;
};

TEST_F(JournalLink, AFrameHandedToTheConverterIsDoneWith) {
  CapturingSink sink;
  engine->SetSurGardSink(&sink);
  engine->SurGardRunning = true;
  Deliver(dev.Envelope(dev.Event(1, 0x71), k), dev);
  Read(PollFrame(1));  // the converter polls by itself: any read will do
  ASSERT_EQ(sink.frames.size(), 1u);
  auto all = History();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, TJournalState::Converter);
  EXPECT_EQ(all[0].target, TJournalTarget::SurGard);
  engine->SurGardRunning = false;
  Restart();
  EXPECT_TRUE(DrainWorkstation().empty());
}

TEST_F(JournalLink, AlarmsAndRestorationsAreJournaledAsTheyGoOut) {
  Cell(dev.cell).setLinkState(LinkState::LossFound);
  Bytes alarm = Poll();
  ASSERT_EQ(alarm.size(), 10u);
  EXPECT_EQ(alarm[8], 0x16);
  Read(AckFrame(1, alarm[7]));
  Cell(dev.cell).setLinkState(LinkState::RestoreDue);
  Bytes restored = Poll();
  ASSERT_EQ(restored.size(), 10u);
  // Killed before the workstation acknowledged the restoration: after the
  // restart it is owed again.
  auto all = History();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, TJournalKind::LinkLost);
  EXPECT_EQ(all[0].state, TJournalState::Acknowledged);
  EXPECT_EQ(all[1].kind, TJournalKind::LinkRestored);
  EXPECT_EQ(all[1].state, TJournalState::Delivered);
  Restart();  // the table file has the cell in state 0 as saved at set-up
  EXPECT_EQ(DrainWorkstation(), (std::vector<uint8_t>{0x17}));
}

TEST_F(JournalLink, ReplayRefillsQueuesInOrderAndNeverRedeliversAnAcknowledgedFrame) {
  // Eleven events; the workstation takes three, the fourth is delivered
  // but its acknowledgement is never recorded.
  for (uint8_t s = 1; s <= 8; ++s) Deliver(dev.Envelope(dev.Event(s, 0x30 + s), k), dev);
  journal->WaitIdle();
  EXPECT_EQ(DeviceAcks().size(), 8u);
  for (int i = 0; i < 3; ++i) {
    Bytes f = Poll();
    ASSERT_EQ(f.size(), 10u);
    Read(AckFrame(1, f[7]));
  }
  for (uint8_t s = 9; s <= 11; ++s) Deliver(dev.Envelope(dev.Event(s, 0x30 + s), k), dev);
  ASSERT_EQ(Poll().size(), 10u);  // 0x34 delivered, killed before its acknowledgement
  journal->WaitIdle();
  EXPECT_EQ(DeviceAcks().size(), 3u);

  Restart();  // the table file has empty queues
  // All eight go back into the queue, the delivered one first.
  EXPECT_EQ(bridge->Backlog(), 0u);
  std::vector<uint8_t> expected;
  for (uint8_t s = 4; s <= 11; ++s) expected.push_back(0x30 + s);
  EXPECT_EQ(DrainWorkstation(), expected);
  auto undelivered = History({std::nullopt, 0, true, 0});
  EXPECT_TRUE(undelivered.empty());
  Restart();
  EXPECT_TRUE(DrainWorkstation().empty());
}

TEST_F(JournalLink, AFullQueueTakesTheRestFromTheJournalAsSlotsFree) {
  // Ten frames entered the journal for this cell (a queue of eight was
  // emptied by the workstation in between), none delivered.
  for (uint8_t s = 1; s <= 8; ++s) Deliver(dev.Envelope(dev.Event(s, 0x40 + s), k), dev);
  journal->WaitIdle();
  {
    // Two taken from the queue without the workstation (a delivery lost
    // with the process), then two more events.
    std::lock_guard<std::mutex> g(engine->Lock);
    std::array<uint8_t, kFrameSlotSize> f{};
    engine->Table().GetForWorkstation(dev.cell, f.data());
    engine->Table().GetForWorkstation(dev.cell, f.data());
  }
  for (uint8_t s = 9; s <= 10; ++s) Deliver(dev.Envelope(dev.Event(s, 0x40 + s), k), dev);
  Restart();
  EXPECT_EQ(bridge->Backlog(), 2u);
  std::vector<uint8_t> expected;
  for (uint8_t s = 1; s <= 10; ++s) expected.push_back(0x40 + s);
  EXPECT_EQ(DrainWorkstation(), expected);
  EXPECT_EQ(bridge->Backlog(), 0u);
}

}  // namespace
}  // namespace lorvex::test

namespace lorvex::test {
namespace {

class JournalTableFile : public JournalLink {};

// The table file's queues are older than the journal: what the journal knows
// comes from the journal, what it does not know stays.
TEST_F(JournalTableFile, QueuedFramesOfTheTableFileAreTakenOnceWithTheJournals) {
  // Queued while the journal was off, then saved with the table.
  Detach();
  Deliver(dev.Envelope(dev.Event(1, 0x51), k), dev);
  Attach();
  Deliver(dev.Envelope(dev.Event(2, 0x52), k), dev);
  ASSERT_TRUE(engine->SaveTable());  // both in the file's queue
  Deliver(dev.Envelope(dev.Event(3, 0x53), k), dev);
  Restart();
  EXPECT_EQ(DrainWorkstation(), (std::vector<uint8_t>{0x51, 0x52, 0x53}));
  Restart();
  EXPECT_TRUE(DrainWorkstation().empty());
}

TEST_F(JournalTableFile, AFrameAcknowledgedAfterTheSaveIsNotSentAgain) {
  Deliver(dev.Envelope(dev.Event(1, 0x61), k), dev);
  ASSERT_TRUE(engine->SaveTable());
  EXPECT_EQ(DrainWorkstation(), (std::vector<uint8_t>{0x61}));
  Restart();
  EXPECT_TRUE(DrainWorkstation().empty());
}

}  // namespace
}  // namespace lorvex::test

namespace lorvex::test {
namespace {

TEST_F(JournalStore, IdsAreNotReusedAfterEverythingWasPruned) {
  int64_t last = 0;
  {
    auto j = Make(30, 1000000);
    for (int i = 0; i < 3; ++i) {
      last = Enter(*j, 1, static_cast<uint8_t>(i));
      j->Delivered(last, TJournalTarget::Workstation, 1);
      j->Acknowledged(last);
    }
    now += 31 * kDay;
    j->Prune();
    j->WaitIdle();
    EXPECT_TRUE(History(*j).empty());
  }
  auto j = Make();
  EXPECT_GT(Enter(*j, 1, 9), last);
}

}  // namespace
}  // namespace lorvex::test

namespace lorvex::test {
namespace {

// A second copy of the program on the same data directory: its journal is
// not opened, and the first one's file is neither written nor set aside.
TEST_F(JournalStore, ASecondJournalOnTheSameFileIsRefused) {
  auto first = Make();
  const int64_t id = Enter(*first, 1, 1);
  first->WaitIdle();
  reports.Take();
  TJournalOptions o;
  o.path = path;
  TJournal second(reports, o);
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(reports.Take(),
            (std::vector<std::string>{"Журнал событий не открыт: занят другим экземпляром программы."}));
  EXPECT_TRUE(second.SetAsidePath().empty());
  auto all = History(*first);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, id);
  first->Close();
  EXPECT_TRUE(second.Open());
  EXPECT_TRUE(second.HadHistory());
  EXPECT_EQ(second.TakePending().size(), 1u);
}

}  // namespace
}  // namespace lorvex::test

namespace lorvex::test {
namespace {

// An alarm enters the journal when the supervision finds the device silent,
// so a kill before the workstation polls does not lose it.
TEST_F(JournalLink, AnAlarmDueBeforeAKillIsSentAfterTheRestart) {
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    Cell(dev.cell).setSilence(static_cast<uint8_t>(settings.LinkLimit.load() + 2));
    engine->Supervision().SupervisionPass();
    ASSERT_EQ(Cell(dev.cell).linkState(), LinkState::LossFound);
  }
  auto due = History();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].kind, TJournalKind::LinkLost);
  EXPECT_EQ(due[0].state, TJournalState::Queued);
  Restart();  // the table file has the device in state 0, its silence reset
  EXPECT_EQ(DrainWorkstation(), (std::vector<uint8_t>{0x16}));
  auto all = History();
  ASSERT_EQ(all.size(), 1u);  // the same entry, now acknowledged
  EXPECT_EQ(all[0].id, due[0].id);
  EXPECT_EQ(all[0].state, TJournalState::Acknowledged);
}

}  // namespace
}  // namespace lorvex::test
