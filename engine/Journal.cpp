/*
 * Keeps the fate of each queued frame in an SQLite table and reads it back after a restart. Open
 * locks the file, checks it or starts a new one, loads what is still undelivered and starts the
 * thread; Enter and the calls that follow an id append an Op under mutex_, and Run drains them
 * into CommitGroup. The id from Enter ties the later records to their row, so queue order must be
 * kept up to the disk. After Open has started the thread, db_ belongs to that thread until Close
 * has joined it; History and Knows use connections of their own.
 */
#include "engine/Journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "engine/ClientRec.h"

namespace lorvex {

namespace {

// "LVJR": tells our file from any other SQLite database.
constexpr int32_t kApplicationId = 0x4C564A52;

// IF NOT EXISTS lets InitSchema run this at every open. The state numbers stored here are the
// values of TJournalState and are written as plain digits in the queries below, so renumbering the
// enum would change the meaning of existing files.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // ids are never reused after pruning
    " cell INTEGER NOT NULL,"
    " n1 INTEGER NOT NULL, n2 INTEGER NOT NULL, n3 INTEGER NOT NULL,"
    " kind INTEGER NOT NULL,"
    " state INTEGER NOT NULL,"
    " frame BLOB NOT NULL,"
    " entered INTEGER NOT NULL,"
    " delivered INTEGER NOT NULL DEFAULT 0,"
    " target INTEGER NOT NULL DEFAULT 0,"
    " packet INTEGER NOT NULL DEFAULT 0,"
    " acknowledged INTEGER NOT NULL DEFAULT 0,"
    " retransmissions INTEGER NOT NULL DEFAULT 0,"
    " gave_up INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS entries_state ON entries(state, id);"
    "CREATE INDEX IF NOT EXISTS entries_entered ON entries(entered);"
    "CREATE INDEX IF NOT EXISTS entries_console ON entries(n1, n2, n3, id);";

// ReadEntry fetches these by position, 0 for id up to 14 for gave_up. A column added or moved here
// needs the same change there.
constexpr const char* kColumns =
    "id, cell, n1, n2, n3, kind, state, frame, entered, delivered, target, packet, acknowledged,"
    " retransmissions, gave_up";

// The 64-bit factor keeps the product in range: 90 days are 7,776,000,000 ms, more than 32 bits
// hold.
constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;
constexpr auto kPruneEvery = std::chrono::hours(1);

// RAII for a prepared statement.
class Stmt {
 public:
  // A failed prepare leaves the object false, and callers test it before use; the reason stays in
  // sqlite3_errmsg. Just the first statement of the text is compiled.
  Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  // Finalizing null does nothing. A Stmt must end before sqlite3_close, which refuses to close a
  // connection that still has statements.
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The statement must stand on a row selected with kColumns. State and kind are cast without a
// range check, so an unknown number survives as such.
TJournalEntry ReadEntry(sqlite3_stmt* s) {
  TJournalEntry e;
  e.id = sqlite3_column_int64(s, 0);
  e.cell = static_cast<uint16_t>(sqlite3_column_int(s, 1));
  e.console = {static_cast<uint8_t>(sqlite3_column_int(s, 2)),
               static_cast<uint8_t>(sqlite3_column_int(s, 3)),
               static_cast<uint8_t>(sqlite3_column_int(s, 4))};
  e.kind = static_cast<TJournalKind>(sqlite3_column_int(s, 5));
  e.state = static_cast<TJournalState>(sqlite3_column_int(s, 6));
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s, 7));
  const int size = sqlite3_column_bytes(s, 7);
  // SQLite owns the blob and drops it at the next step, hence the copy. A zero-length blob comes
  // back as null and leaves the frame empty.
  if (blob && size > 0) e.frame.assign(blob, blob + size);
  e.enteredAt = sqlite3_column_int64(s, 8);
  e.deliveredAt = sqlite3_column_int64(s, 9);
  e.target = static_cast<TJournalTarget>(sqlite3_column_int(s, 10));
  e.packet = static_cast<uint8_t>(sqlite3_column_int(s, 11));
  e.acknowledgedAt = sqlite3_column_int64(s, 12);
  e.retransmissions = static_cast<uint32_t>(sqlite3_column_int64(s, 13));
  e.gaveUpAt = sqlite3_column_int64(s, 14);
  return e;
}

// UTC, to the second: 0 gives 19700101-000000. Two calls within one second give the same text,
// which SetAside has to allow for.
std::string StampForName(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

}  // namespace

// Byte 2 shifts the fields after it, by at most 3. With 3 there, the code is byte 8 and the frame
// needs at least 9 bytes; with 0 it is byte 5. The byte just before it is the one the bridge
// passes on as the packet number.
uint8_t TJournalEntry::Code() const {
  if (frame.size() < 3) return 0;
  const std::size_t n = frame[2] <= 3 ? frame[2] : 3;
  return frame.size() > 5 + n ? frame[5 + n] : 0;
}

const char* JournalStateName(TJournalState s) {
  switch (s) {
    case TJournalState::Queued: return "queued";
    case TJournalState::Delivered: return "delivered";
    case TJournalState::Acknowledged: return "acknowledged";
    case TJournalState::GivenUp: return "given-up";
    case TJournalState::Superseded: return "superseded";
    case TJournalState::Converter: return "converter";
  }
  // Reached for a number outside the enum, which ReadEntry can bring in from a file.
  return "unknown";
}

const char* JournalKindName(TJournalKind k) {
  switch (k) {
    case TJournalKind::DeviceEvent: return "event";
    case TJournalKind::LinkLost: return "link-lost";
    case TJournalKind::LinkRestored: return "link-restored";
    case TJournalKind::ServiceNotice: return "service";
    case TJournalKind::Substitution: return "substitution";
  }
  return "unknown";
}

TJournal::TJournal(IReports& reports, TJournalOptions options)
    : reports_(reports), options_(std::move(options)) {}

TJournal::~TJournal() { Close(); }

// Runs on callers' threads as well as the journal thread, so a clock supplied in the options must
// bear calls from several threads.
int64_t TJournal::Now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Works on db_, so it is for Open and the journal thread. Rows are discarded, and the error text
// stays in the connection for the caller to fetch.
bool TJournal::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the file and checks that it is ours, of our version, and whole.
bool TJournal::OpenFile(bool& damaged, std::string& why) {
  damaged = false;
  std::error_code ec;
  // The size counts because TakeFileLock has already created the file: an empty one is new, with
  // nothing to check or set aside.
  const bool existed = std::filesystem::exists(options_.path, ec) &&
                       std::filesystem::file_size(options_.path, ec) > 0;
  if (sqlite3_open_v2(options_.path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. It holds the message and
    // must still be closed, so the text is copied first.
    why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    // Only a file that had content is worth setting aside; for a new one the failure lies
    // elsewhere and a retry would not help.
    damaged = existed;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  if (existed) {
    // A file that is not a database fails here; a damaged one in the check.
    // The statements end before the connection is closed.
    std::string result;
    {
      Stmt check(db_, "PRAGMA quick_check");
      if (!check || sqlite3_step(check.get()) != SQLITE_ROW) {
        result = sqlite3_errmsg(db_);
      } else {
        // The check answers with the single row "ok" or with rows describing problems, of which
        // the first becomes the reason.
        const auto* text = sqlite3_column_text(check.get(), 0);
        result = text ? reinterpret_cast<const char*>(text) : "";
        if (result == "ok") result.clear();
      }
    }
    if (result.empty()) {
      int32_t app = -1, version = -1;
      Stmt a(db_, "PRAGMA application_id");
      if (a && sqlite3_step(a.get()) == SQLITE_ROW) app = sqlite3_column_int(a.get(), 0);
      Stmt v(db_, "PRAGMA user_version");
      if (v && sqlite3_step(v.get()) == SQLITE_ROW) version = sqlite3_column_int(v.get(), 0);
      if (app != kApplicationId || version != kVersion)
        result = "application " + std::to_string(app) + ", version " + std::to_string(version);
    }
    if (!result.empty()) {
      why = result;
      damaged = true;
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    hadHistory_ = true;
  }
  // WAL lets History and Knows read while a group is being written. The synchronous setting is not
  // stored in the file, so it is made at each open; FULL syncs the log at every commit, which is
  // what lets an acknowledgement follow a COMMIT.
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL") || !InitSchema()) {
    why = sqlite3_errmsg(db_);
    damaged = existed;
    sqlite3_close(db_);
    db_ = nullptr;
    // Set just above for a file that passed its checks. Left true, it would make the replay look
    // up frames in a journal that did not open.
    hadHistory_ = false;
    return false;
  }
  return true;
}

bool TJournal::InitSchema() {
  if (!Exec(kSchema)) return false;
  const std::string ids = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";PRAGMA user_version=" + std::to_string(kVersion);
  return Exec(ids.c_str());
}

void TJournal::SetAside(const std::string& why) {
  (void)why;  // the reason stays out of the pane: it may quote file bytes
  // A rename would silently replace an existing target, so a taken name gets -1, then -2 and so
  // on.
  std::string target = options_.path + ".damaged-" + StampForName(Now());
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(target, ec); ++n)
    target = options_.path + ".damaged-" + StampForName(Now()) + "-" + std::to_string(n);
  std::filesystem::rename(options_.path, target, ec);
  if (ec) {
    // If the file cannot be moved it is deleted, so that the path is free for the new journal.
    std::filesystem::remove(options_.path, ec);
  }
  // The write-ahead log and its index belong to the file set aside.
  for (const char* suffix : {"-wal", "-shm"}) {
    // They keep their suffix behind the new name, so SQLite still finds them when the file set
    // aside is opened. Left here, they would lie beside a new database they do not belong to.
    const std::string side = options_.path + suffix;
    if (!std::filesystem::exists(side, ec)) continue;
    std::filesystem::rename(side, target + suffix, ec);
    if (ec) std::filesystem::remove(side, ec);
  }
  setAside_ = target;
  reports_.ReportEvent("Журнал событий " + std::filesystem::path(options_.path).filename().string() +
                       " повреждён или другой версии: отложен как " +
                       std::filesystem::path(target).filename().string() + ", начат новый.");
}

// Does not wait: a lock held elsewhere fails at once. O_CREAT makes an empty file if there is
// none, which SQLite accepts as a new database, and O_CLOEXEC keeps the lock out of programs
// started from here.
bool TJournal::TakeFileLock() {
  // On the second call from Open this descriptor still refers to the renamed file, so its lock
  // does not cover the new one. OpenFile has closed the database by then.
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = ::open(options_.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) return false;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  return true;
}

bool TJournal::Open() {
  if (db_) return true;
  if (!TakeFileLock()) {
    reports_.ReportEvent("Журнал событий не открыт: занят другим экземпляром программы.");
    return false;
  }
  bool damaged = false;
  std::string why;
  if (!OpenFile(damaged, why)) {
    // Not damaged means the file was new or empty, so there is nothing to set aside.
    if (!damaged) {
      reports_.ReportEvent("Журнал событий не открыт: " + why);
      return false;
    }
    SetAside(why);  // the lock goes with the file set aside
    // One retry, now on an empty path. A second failure is final, whatever damaged says.
    if (!TakeFileLock() || !OpenFile(damaged, why)) {
      reports_.ReportEvent("Журнал событий не открыт: " + why);
      return false;
    }
  }

  {
    // The highest id ever given, even if pruned since.
    Stmt max(db_,
             "SELECT MAX(COALESCE((SELECT MAX(id) FROM entries), 0),"
             " COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'entries'), 0))");
    // With entries 1 to 500 all pruned, the first part gives 0 and the sequence still 500, so the
    // next id is 501. Reusing an id would attach late records to the wrong frame.
    if (max && sqlite3_step(max.get()) == SQLITE_ROW) nextId_ = sqlite3_column_int64(max.get(), 0) + 1;
    // States 0 and 1 are Queued and Delivered. Ordering by id restores the order in which the
    // frames entered their queues.
    Stmt pending(db_, std::string("SELECT ") + kColumns +
                          " FROM entries WHERE state IN (0, 1) ORDER BY id");
    while (pending && sqlite3_step(pending.get()) == SQLITE_ROW) pending_.push_back(ReadEntry(pending.get()));
    Stmt given(db_, "SELECT COUNT(*) FROM entries WHERE state = 3");
    if (given && sqlite3_step(given.get()) == SQLITE_ROW)
      givenUpAtOpen_ = static_cast<std::size_t>(sqlite3_column_int64(given.get(), 0));
  }
  // Still on the caller's thread, which is fine because the journal thread starts below. The
  // pending entries are in states that pruning leaves alone.
  PruneLocked();

  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Moving empties pending_, so a second call returns nothing.
std::vector<TJournalEntry> TJournal::TakePending() { return std::move(pending_); }

// Run copies the handler under the same mutex when it collects a group, so a change applies from
// the next group collected.
void TJournal::SetCommitHandler(std::function<void(const std::vector<int64_t>&)> handler) {
  std::lock_guard<std::mutex> g(mutex_);
  onCommit_ = std::move(handler);
}

// The counter grows under the same lock as the queue, so WaitIdle never sees one without the
// other.
void TJournal::Push(Op op) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(op));
    ++queued_;
  }
  wake_.notify_one();
}

int64_t TJournal::Enter(uint16_t cell, const uint8_t console[3], TJournalKind kind,
                        const uint8_t* frame, bool notify) {
  Op op;
  op.type = Op::Enter;
  op.at = Now();
  op.cell = cell;
  op.console = {console[0], console[1], console[2]};
  op.kind = kind;
  op.notify = notify;
  // Byte 1 is the length without the first two bytes: 8 there gives 10 bytes stored. The cap keeps
  // the copy within the caller's slot.
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(frame[1]) + 2, kFrameSlotSize);
  op.frame.assign(frame, frame + size);
  {
    // Number and queue place are taken under one lock, which is why Push is not used: between two
    // locks another thread could slip in and ids would no longer follow queue order. The id is
    // returned before the row exists; later records may use it at once, since they queue behind
    // this one.
    std::lock_guard<std::mutex> g(mutex_);
    op.id = nextId_++;
    const int64_t id = op.id;
    queue_.push_back(std::move(op));
    ++queued_;
    wake_.notify_one();
    return id;
  }
}

void TJournal::Delivered(int64_t id, TJournalTarget target, uint8_t packet) {
  // 0 stands for a frame that has no entry, as the bridge's Taken returns for one it cannot match.
  // The other record calls skip it the same way.
  if (id <= 0) return;
  Op op;
  op.type = Op::Delivered;
  op.id = id;
  op.at = Now();
  op.target = target;
  op.packet = packet;
  Push(std::move(op));
}

void TJournal::Acknowledged(int64_t id) {
  if (id <= 0) return;
  Op op;
  op.type = Op::Acknowledged;
  op.id = id;
  op.at = Now();
  Push(std::move(op));
}

// Carries no time, since the row just has its counter raised; the time of the last delivery comes
// from Delivered.
void TJournal::Retransmitted(int64_t id) {
  if (id <= 0) return;
  Op op;
  op.type = Op::Retransmitted;
  op.id = id;
  Push(std::move(op));
}

void TJournal::GaveUp(int64_t id) {
  if (id <= 0) return;
  Op op;
  op.type = Op::GaveUp;
  op.id = id;
  op.at = Now();
  Push(std::move(op));
}

void TJournal::Superseded(int64_t id) {
  if (id <= 0) return;
  Op op;
  op.type = Op::Superseded;
  op.id = id;
  Push(std::move(op));
}

void TJournal::Prune() {
  Op op;
  op.type = Op::Prune;
  Push(std::move(op));
}

void TJournal::WaitIdle() {
  std::unique_lock<std::mutex> g(mutex_);
  if (!thread_.joinable()) return;
  // Fixes the goal at the moment of the call: with 12 queued and 9 done it waits for 12, even if
  // more arrive meanwhile. Failed groups count as done, so a disk error does not block the caller
  // for good.
  const uint64_t target = queued_;
  idle_.wait(g, [&] { return committed_ >= target || stop_; });
}

void TJournal::Close() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // The thread writes what is still queued before it ends, so the database has to stay open until
  // the join. A second Close finds nothing left to do.
  if (thread_.joinable()) thread_.join();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

uint64_t TJournal::Commits() const {
  std::lock_guard<std::mutex> g(mutex_);
  return commits_;
}

uint64_t TJournal::Records() const {
  std::lock_guard<std::mutex> g(mutex_);
  return records_;
}

void TJournal::Run() {
  // The steady clock keeps the hourly rhythm when the wall clock is set.
  auto lastPrune = std::chrono::steady_clock::now();
  for (;;) {
    std::vector<Op> group;
    std::function<void(const std::vector<int64_t>&)> onCommit;
    bool stopping = false;
    {
      std::unique_lock<std::mutex> g(mutex_);
      // Hourly pruning rides on the wait; no caller waits for it.
      wake_.wait_until(g, lastPrune + kPruneEvery, [&] { return stop_ || !queue_.empty(); });
      // Read under the same lock that empties the queue, so the check at the end of the pass knows
      // whether this group was taken after the stop request.
      stopping = stop_;
      // Everything that queued up while the last group was on its way to
      // the disk goes in one transaction.
      group.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
      queue_.clear();
      onCommit = onCommit_;
    }
    // Tested on each pass and not just on a timeout, so steady traffic cannot put pruning off.
    if (std::chrono::steady_clock::now() - lastPrune >= kPruneEvery) {
      PruneLocked();
      lastPrune = std::chrono::steady_clock::now();
    }
    if (!group.empty()) {
      CommitGroup(group);
      std::vector<int64_t> notify;
      for (const Op& op : group)
        if (op.type == Op::Enter && op.notify) notify.push_back(op.id);
      // Even a failed commit lets the acknowledgements go: the frames are in
      // the queues in memory, and holding the device back would only bring
      // the same events again as repeats.
      if (!notify.empty() && onCommit) onCommit(notify);
      // Counted after the handler has run, so WaitIdle also covers the acknowledgements. The
      // bridge's handler takes the engine's Lock, and a caller waiting here with Lock held would
      // never be released.
      std::lock_guard<std::mutex> g(mutex_);
      committed_ += group.size();
    }
    idle_.notify_all();
    // Records pushed while this group was being written get another pass; with stop_ set the wait
    // returns at once.
    if (stopping) {
      std::lock_guard<std::mutex> g(mutex_);
      if (queue_.empty()) break;
    }
  }
  idle_.notify_all();
}

// One transaction for the group: either all of its records are stored or none. Ops run in queue
// order, so Enter, Delivered and Acknowledged of one id may share a group and leave the row in
// state 2.
bool TJournal::CommitGroup(std::vector<Op>& ops) {
  // Takes the write lock at the start, so a busy database shows here and not halfway through the
  // group.
  bool ok = Exec("BEGIN IMMEDIATE");
  Stmt insert(db_,
              "INSERT INTO entries(id, cell, n1, n2, n3, kind, state, frame, entered)"
              " VALUES(?, ?, ?, ?, ?, ?, 0, ?, ?)");
  // A delivery never moves an entry back from a final state.
  Stmt delivered(db_,
                 "UPDATE entries SET state = ?, delivered = ?, target = ?, packet = ?"
                 " WHERE id = ? AND state IN (0, 1)");
  // An UPDATE that matches no row, because the entry is final or pruned, still succeeds and does
  // not fail the group.
  Stmt acked(db_, "UPDATE entries SET state = 2, acknowledged = ? WHERE id = ? AND state IN (0, 1)");
  Stmt again(db_, "UPDATE entries SET retransmissions = retransmissions + 1 WHERE id = ?");
  Stmt gaveUp(db_, "UPDATE entries SET state = 3, gave_up = ? WHERE id = ? AND state IN (0, 1)");
  Stmt superseded(db_, "UPDATE entries SET state = 4 WHERE id = ? AND state IN (0, 1)");
  ok = ok && insert && delivered && acked && again && gaveUp && superseded;
  bool prune = false;
  for (const Op& op : ops) {
    if (!ok) break;
    sqlite3_stmt* s = nullptr;
    switch (op.type) {
      case Op::Enter:
        s = insert.get();
        sqlite3_bind_int64(s, 1, op.id);
        sqlite3_bind_int(s, 2, op.cell);
        sqlite3_bind_int(s, 3, op.console[0]);
        sqlite3_bind_int(s, 4, op.console[1]);
        sqlite3_bind_int(s, 5, op.console[2]);
        sqlite3_bind_int(s, 6, static_cast<int>(op.kind));
        // SQLite keeps just the pointer. The bytes stay valid because ops outlives the step and
        // the binding is cleared below.
        sqlite3_bind_blob(s, 7, op.frame.data(), static_cast<int>(op.frame.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 8, op.at);
        break;
      case Op::Delivered:
        s = delivered.get();
        // The converter state is final at once: no acknowledgement is expected and pruning may
        // take the entry. For the workstation the row stays open, so a later delivery overwrites
        // time and packet number.
        sqlite3_bind_int(s, 1, static_cast<int>(op.target == TJournalTarget::SurGard
                                                    ? TJournalState::Converter
                                                    : TJournalState::Delivered));
        sqlite3_bind_int64(s, 2, op.at);
        sqlite3_bind_int(s, 3, static_cast<int>(op.target));
        sqlite3_bind_int(s, 4, op.packet);
        sqlite3_bind_int64(s, 5, op.id);
        break;
      case Op::Acknowledged:
        s = acked.get();
        sqlite3_bind_int64(s, 1, op.at);
        sqlite3_bind_int64(s, 2, op.id);
        break;
      case Op::Retransmitted:
        s = again.get();
        sqlite3_bind_int64(s, 1, op.id);
        break;
      case Op::GaveUp:
        s = gaveUp.get();
        sqlite3_bind_int64(s, 1, op.at);
        sqlite3_bind_int64(s, 2, op.id);
        break;
      case Op::Superseded:
        s = superseded.get();
        sqlite3_bind_int64(s, 1, op.id);
        break;
      case Op::Prune:
        prune = true;
        // Continues the for loop, as there is no statement to step. The deletion waits until the
        // transaction has ended.
        continue;
    }
    ok = sqlite3_step(s) == SQLITE_DONE;
    // A statement must be reset before it can be bound again for the next op of its type.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  ok = ok && Exec("COMMIT");
  if (!ok) {
    // Copied first, because ROLLBACK replaces the connection's message.
    const std::string why = sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    // One report per run of failures; the next successful commit arms it again.
    if (!failedReported_) {
      failedReported_ = true;
      reports_.ReportEvent("Ошибка записи журнала событий: " + why);
    }
  } else {
    failedReported_ = false;
    std::lock_guard<std::mutex> g(mutex_);
    ++commits_;
    records_ += ops.size();
  }
  if (prune) PruneLocked();
  return ok;
}

// Only entries that reached their end go: never one still to be delivered,
// and never one given up.
void TJournal::PruneLocked() {
  // Takes no mutex: Open calls it before the thread exists, afterwards the journal thread does.
  // Age counts from when the frame entered, not from its acknowledgement.
  const int64_t cutoff = Now() - options_.maxAgeDays * kMsPerDay;
  Stmt age(db_, "DELETE FROM entries WHERE state IN (2, 4, 5) AND entered < ?");
  if (age) {
    sqlite3_bind_int64(age.get(), 1, cutoff);
    sqlite3_step(age.get());
  }
  // Zero or less switches the count limit off; the age limit has already been applied.
  if (options_.maxEntries <= 0) return;
  int64_t total = 0;
  Stmt count(db_, "SELECT COUNT(*) FROM entries");
  if (count && sqlite3_step(count.get()) == SQLITE_ROW) total = sqlite3_column_int64(count.get(), 0);
  if (total <= options_.maxEntries) return;
  Stmt over(db_,
            "DELETE FROM entries WHERE id IN (SELECT id FROM entries WHERE state IN (2, 4, 5)"
            " ORDER BY id LIMIT ?)");
  if (over) {
    // With 1,000,250 rows and a limit of 1,000,000, up to 250 of the oldest finished entries go.
    // If only 100 are finished, the table stays above the limit.
    sqlite3_bind_int64(over.get(), 1, total - options_.maxEntries);
    sqlite3_step(over.get());
  }
}

// Looks at entries in any state. When the file cannot be read the answer is false, so the replay
// keeps the frame and may send it again instead of losing it.
bool TJournal::Knows(const std::array<uint8_t, 3>& console, const uint8_t* frame) const {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(options_.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  bool found = false;
  {
    Stmt s(db, "SELECT 1 FROM entries WHERE n1 = ? AND n2 = ? AND n3 = ? AND frame = ? LIMIT 1");
    if (s) {
      // The same length rule as in Enter; a blob matches only when length and bytes are both
      // equal.
      const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(frame[1]) + 2, kFrameSlotSize);
      sqlite3_bind_int(s.get(), 1, console[0]);
      sqlite3_bind_int(s.get(), 2, console[1]);
      sqlite3_bind_int(s.get(), 3, console[2]);
      sqlite3_bind_blob(s.get(), 4, frame, static_cast<int>(size), SQLITE_STATIC);
      found = sqlite3_step(s.get()) == SQLITE_ROW;
    }
  }
  sqlite3_close(db);
  return found;
}

bool TJournal::History(const THistoryFilter& filter, std::vector<TJournalEntry>& out,
                       std::string& error) const {
  out.clear();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(options_.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  // Numbered parameters keep their places whichever conditions are added, so the binds below need
  // no counting.
  std::string sql = std::string("SELECT ") + kColumns + " FROM entries WHERE entered >= ?1";
  if (filter.console) sql += " AND n1 = ?2 AND n2 = ?3 AND n3 = ?4";
  if (filter.undeliveredOnly) sql += " AND state IN (0, 1, 3)";
  // Descending, so that LIMIT keeps the newest: of ids 1 to 10 with limit 3 it reads 10, 9, 8, and
  // the reverse at the end returns 8, 9, 10.
  sql += " ORDER BY id DESC";
  if (filter.limit) sql += " LIMIT " + std::to_string(filter.limit);
  bool ok = false;
  {
    Stmt s(db, sql);
    if (s) {
      sqlite3_bind_int64(s.get(), 1, filter.since);
      if (filter.console) {
        sqlite3_bind_int(s.get(), 2, (*filter.console)[0]);
        sqlite3_bind_int(s.get(), 3, (*filter.console)[1]);
        sqlite3_bind_int(s.get(), 4, (*filter.console)[2]);
      }
      int rc;
      while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ReadEntry(s.get()));
      // Any end other than DONE is an error partway; out then still holds the rows read so far,
      // and the caller has to go by the return value.
      ok = rc == SQLITE_DONE;
    }
    if (!ok) error = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  std::reverse(out.begin(), out.end());
  return ok;
}

}  // namespace lorvex
