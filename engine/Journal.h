// The event journal: every frame that enters a cell's workstation queue is
// written to an SQLite file (WAL, synchronous=FULL) before the device is
// acknowledged, and what became of it (delivered, acknowledged, sent again,
// given up) is recorded against it. Callers only queue records; a journal
// thread commits them in groups, so no caller ever waits for the disk.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Reports.h"

struct sqlite3;

namespace lorvex {

// What a journal entry is.
enum class TJournalKind : uint8_t {
  DeviceEvent = 1,   // a device's event telegram
  LinkLost = 2,      // server event 0x16
  LinkRestored = 3,  // server event 0x17
  ServiceNotice = 4, // server events 0x2E / 0x2F
  Substitution = 5,  // server event 0x10
};

// Where an entry stands. Queued and Delivered entries go back into their
// cells' queues at start; GivenUp stays undelivered but is not sent again.
enum class TJournalState : uint8_t {
  Queued = 0,        // in the cell's queue, not yet passed on
  Delivered = 1,     // written to the workstation, acknowledgement awaited
  Acknowledged = 2,  // the workstation acknowledged its packet number
  GivenUp = 3,       // no acknowledgement after three retransmissions
  Superseded = 4,    // dropped as a repeat of the event passed on last, or sent again as a new entry
  Converter = 5,     // handed to the SurGard converter
};

enum class TJournalTarget : uint8_t { None = 0, Workstation = 1, SurGard = 2 };

// One entry as History() and the replay return it. Times are milliseconds
// since 1970-01-01 UTC, 0 when the step has not happened.
struct TJournalEntry {
  int64_t id = 0;                 // increasing in the order the frames entered their queues
  uint16_t cell = 0;              // GlNumStruct of the device's cell
  std::array<uint8_t, 3> console{};  // N1, N2, N3
  TJournalKind kind = TJournalKind::DeviceEvent;
  TJournalState state = TJournalState::Queued;
  std::vector<uint8_t> frame;     // the frame as it entered the queue (L + 2 bytes)
  int64_t enteredAt = 0;
  int64_t deliveredAt = 0;        // the last delivery
  TJournalTarget target = TJournalTarget::None;
  uint8_t packet = 0;             // workstation packet number of the last delivery
  int64_t acknowledgedAt = 0;
  uint32_t retransmissions = 0;
  int64_t gaveUpAt = 0;
  uint8_t Code() const;           // event code of the frame, 0 if it is too short
};

struct THistoryFilter {
  std::optional<std::array<uint8_t, 3>> console;  // one device
  int64_t since = 0;                              // entered at or after, ms UTC
  bool undeliveredOnly = false;                   // Queued, Delivered, GivenUp
  std::size_t limit = 0;                          // newest this many, 0 = all
};

struct TJournalOptions {
  std::string path;
  int64_t maxAgeDays = 90;         // acknowledged entries older than this are pruned
  int64_t maxEntries = 1000000;    // beyond this, the oldest acknowledged ones go
  // Wall clock in ms UTC; the system clock when empty.
  std::function<int64_t()> now;
};

class TJournal {
 public:
  static constexpr int kVersion = 1;

  TJournal(IReports& reports, TJournalOptions options);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Opens the file (or starts one), sets aside a damaged file or one of
  // another version and starts the journal thread. False when no journal
  // could be had at all (the event pane says why).
  bool Open();
  // True when Open() found an existing journal (not a new file).
  bool HadHistory() const { return hadHistory_; }
  // What Open() set aside, empty when nothing.
  const std::string& SetAsidePath() const { return setAside_; }

  // Entries still to be delivered (Queued, Delivered), oldest first, read
  // at Open(). Taken once, by the replay at start.
  std::vector<TJournalEntry> TakePending();
  // Given-up entries found at Open().
  std::size_t GivenUpAtOpen() const { return givenUpAtOpen_; }

  // Called when a group that held entries entered with notify=true has
  // been committed (on the journal thread, with no journal lock held).
  void SetCommitHandler(std::function<void(const std::vector<int64_t>&)> handler);

  // Record operations: they queue and return at once; any thread.
  int64_t Enter(uint16_t cell, const uint8_t console[3], TJournalKind kind, const uint8_t* frame,
                bool notify);
  void Delivered(int64_t id, TJournalTarget target, uint8_t packet);
  void Acknowledged(int64_t id);
  void Retransmitted(int64_t id);
  void GaveUp(int64_t id);
  void Superseded(int64_t id);
  // Removes old acknowledged entries now (otherwise at open and hourly).
  void Prune();

  // Blocks until everything queued so far is committed. Never under Lock.
  void WaitIdle();
  // Commits what is queued and ends the thread.
  void Close();

  // The journal as it stands on disk, newest last. Opens a reading
  // connection of its own, so any thread may call it (never under Lock).
  // False with `error` set when the file cannot be read.
  bool History(const THistoryFilter& filter, std::vector<TJournalEntry>& out,
               std::string& error) const;

  // Whether any entry of the device holds exactly this frame (its L + 2
  // bytes). Reads the file; for the replay at start.
  bool Knows(const std::array<uint8_t, 3>& console, const uint8_t* frame) const;

  const std::string& Path() const { return options_.path; }
  uint64_t Commits() const;      // groups committed since Open()
  uint64_t Records() const;      // records committed since Open()

 private:
  struct Op {
    enum Type : uint8_t { Enter, Delivered, Acknowledged, Retransmitted, GaveUp, Superseded, Prune };
    Type type = Enter;
    int64_t id = 0;
    int64_t at = 0;
    uint16_t cell = 0;
    std::array<uint8_t, 3> console{};
    TJournalKind kind = TJournalKind::DeviceEvent;
    TJournalTarget target = TJournalTarget::None;
    uint8_t packet = 0;
    bool notify = false;
    std::vector<uint8_t> frame;
  };

  int64_t Now() const;
  bool OpenFile(bool& damaged, std::string& why);
  bool InitSchema();
  void SetAside(const std::string& why);
  void Push(Op op);
  void Run();
  bool CommitGroup(std::vector<Op>& ops);
  void PruneLocked();
  bool Exec(const char* sql);
  bool TakeFileLock();

  IReports& reports_;
  TJournalOptions options_;
  sqlite3* db_ = nullptr;
  // flock() on the file: a second copy of the program on the same data
  // directory must neither write this journal nor set it aside. Closed only
  // after the database, since closing any descriptor of the file would drop
  // SQLite's own record locks.
  int lockFd_ = -1;
  bool hadHistory_ = false;
  std::string setAside_;
  std::vector<TJournalEntry> pending_;
  std::size_t givenUpAtOpen_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Op> queue_;
  uint64_t queued_ = 0;     // ops pushed
  uint64_t committed_ = 0;  // ops done (committed or failed)
  uint64_t commits_ = 0;
  uint64_t records_ = 0;
  bool stop_ = false;
  bool failedReported_ = false;
  int64_t nextId_ = 1;
  std::function<void(const std::vector<int64_t>&)> onCommit_;
  std::thread thread_;
};

// Text of a state and a kind for listings.
const char* JournalStateName(TJournalState s);
const char* JournalKindName(TJournalKind k);

}  // namespace lorvex
