#include "engine/JournalBridge.h"

#include <cstring>
#include <mutex>

#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/Intake.h"

namespace lorvex {

TJournalBridge::TJournalBridge(TEngine& engine, TJournal& journal) : engine_(engine), journal_(journal) {
  journal_.SetCommitHandler([this](const std::vector<int64_t>& ids) { OnCommitted(ids); });
}

TJournalBridge::~TJournalBridge() { journal_.SetCommitHandler(nullptr); }

std::deque<TJournalBridge::Slot>& TJournalBridge::QueueOf(uint16_t cell) { return queued_[cell]; }

void TJournalBridge::Queued(uint16_t cell, const uint8_t* frame, TJournalKind kind,
                            const TPendingAck* ack) {
  const TClientRec& c = engine_.Table().Cell(cell);
  const uint8_t console[3] = {c.n1(), c.n2(), c.n3()};
  Slot s;
  std::memcpy(s.frame.data(), frame, kFrameSlotSize);
  s.id = journal_.Enter(cell, console, kind, frame, ack != nullptr);
  if (ack) acks_[s.id] = *ack;
  QueueOf(cell).push_back(s);
}

int64_t TJournalBridge::Taken(uint16_t cell, const uint8_t* frame) {
  int64_t id = 0;
  auto it = queued_.find(cell);
  if (it != queued_.end()) {
    std::deque<Slot>& q = it->second;
    // The queue is a ring taken in order, so the frame is the first of the
    // mirror that matches; frames not journaled (converter keep-alives) are
    // not in the mirror, and earlier ones that no longer match were lost to
    // a table operation (delete, load from file).
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (std::memcmp(q[i].frame.data(), frame, kFrameSlotSize) != 0) continue;
      id = q[i].id;
      q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      break;
    }
    if (q.empty()) queued_.erase(it);
  }
  Refill(cell);
  return id;
}

void TJournalBridge::Refill(uint16_t cell) {
  auto it = backlog_.find(cell);
  if (it == backlog_.end()) return;
  TBuffClient& table = engine_.Table();
  std::deque<Slot>& waiting = it->second;
  while (!waiting.empty() && cell < table.Count() &&
         table.Cell(cell).u8(rec::kWsQueueFull) == 0) {
    if (!table.PutToWorkstation(cell, waiting.front().frame.data())) break;
    QueueOf(cell).push_back(waiting.front());
    waiting.pop_front();
  }
  if (waiting.empty()) backlog_.erase(it);
}

void TJournalBridge::AlarmDue(uint16_t cell) {
  const TClientRec& c = engine_.Table().Cell(cell);
  const uint8_t console[3] = {c.n1(), c.n2(), c.n3()};
  std::array<uint8_t, kFrameSlotSize> f{};
  BuildServerEvent(f.data(), console, 0x00, 0x00, 0x16);
  dueAlarms_[cell] = journal_.Enter(cell, console, TJournalKind::LinkLost, f.data(), false);
}

int64_t TJournalBridge::EnterDelivered(uint16_t cell, TJournalKind kind, const uint8_t* frame,
                                       bool converter) {
  const TClientRec& c = engine_.Table().Cell(cell);
  const uint8_t console[3] = {c.n1(), c.n2(), c.n3()};
  int64_t id = 0;
  if (auto due = dueAlarms_.find(cell); kind == TJournalKind::LinkLost && due != dueAlarms_.end()) {
    id = due->second;
    dueAlarms_.erase(due);
  } else {
    id = journal_.Enter(cell, console, kind, frame, false);
  }
  const std::size_t n = frame[2] <= 3 ? frame[2] : 3;
  Delivered(id, converter, frame[4 + n]);
  return id;
}

void TJournalBridge::Delivered(int64_t id, bool converter, uint8_t packet) {
  journal_.Delivered(id, converter ? TJournalTarget::SurGard : TJournalTarget::Workstation, packet);
}

void TJournalBridge::GaveUp(int64_t id, const uint8_t* frame) {
  if (id <= 0) return;
  journal_.GaveUp(id);
  engine_.Reports().ReportEvent("Событие Пульт.N=" + ConsoleText(frame + 3) +
                                " не подтверждено АРМ(ом), оставлено в журнале недоставленным.");
}

std::size_t TJournalBridge::Backlog() const {
  std::size_t n = 0;
  for (const auto& [cell, q] : backlog_) n += q.size();
  return n;
}

std::size_t TJournalBridge::Replay() {
  std::vector<TJournalEntry> pending = journal_.TakePending();
  // The queues in the table file are older than the journal: a frame the
  // journal knows comes back from the journal (or not at all, once it was
  // acknowledged); one it does not know (queued while the journal was off)
  // stays, ahead of the journal's. The workers do not run yet, so the
  // queues stay as read while the journal is asked outside Lock.
  struct FileQueue {
    uint16_t cell;
    std::array<uint8_t, 3> console;
    std::vector<std::array<uint8_t, kFrameSlotSize>> frames;
  };
  std::vector<FileQueue> fileQueues;
  {
    std::lock_guard<std::mutex> g(engine_.Lock);
    TBuffClient& table = engine_.Table();
    for (std::size_t i = 0; i < table.Count(); ++i) {
      const uint16_t index = static_cast<uint16_t>(i);
      TClientRec& c = table.Cell(index);
      const bool full = c.u8(rec::kWsQueueFull) != 0;
      if (!full && c.u8(rec::kWsQueueRead) == c.u8(rec::kWsQueueWrite)) continue;
      FileQueue q{index, {c.n1(), c.n2(), c.n3()}, {}};
      std::array<uint8_t, kFrameSlotSize> f{};
      while (table.GetForWorkstation(index, f.data())) q.frames.push_back(f);
      fileQueues.push_back(std::move(q));
    }
  }
  for (FileQueue& q : fileQueues) {
    std::erase_if(q.frames, [&](const std::array<uint8_t, kFrameSlotSize>& f) {
      return journal_.HadHistory() && journal_.Knows(q.console, f.data());
    });
  }

  std::lock_guard<std::mutex> g(engine_.Lock);
  TBuffClient& table = engine_.Table();
  for (const FileQueue& q : fileQueues) {
    const uint16_t index = q.cell;
    // Taken into the journal now, so that a later start knows them too.
    for (const auto& k : q.frames) {
      if (!table.PutToWorkstation(index, k.data())) break;
      const bool substitution = k[1] == 8 && k[8] == 0x10;
      Queued(index, k.data(), substitution ? TJournalKind::Substitution : TJournalKind::DeviceEvent, nullptr);
    }
  }
  std::size_t requeued = 0, orphaned = 0;
  std::unordered_map<uint16_t, bool> firstOfCell;
  for (const TJournalEntry& e : pending) {
    const bool cellHolds = e.cell < table.Count() && table.Cell(e.cell).inUse() &&
                           table.Cell(e.cell).n1() == e.console[0] &&
                           table.Cell(e.cell).n2() == e.console[1] &&
                           table.Cell(e.cell).n3() == e.console[2];
    if (!cellHolds || e.frame.size() < 6) {
      ++orphaned;  // the device is gone: the entry stays undelivered in the journal
      continue;
    }
    TClientRec& c = table.Cell(e.cell);
    switch (e.kind) {
      case TJournalKind::LinkLost:
        if (e.state == TJournalState::Queued) {
          // Due but never sent: due again, as the same entry.
          c.setLinkState(LinkState::LossFound);
          dueAlarms_[e.cell] = e.id;
          ++requeued;
          continue;
        }
        [[fallthrough]];
      case TJournalKind::LinkRestored:
      case TJournalKind::ServiceNotice:
        // Built again from the cell's state at the next poll, as a new entry.
        if (e.kind == TJournalKind::LinkLost && c.linkState() == LinkState::AlarmReported)
          c.setLinkState(LinkState::LossFound);
        if (e.kind == TJournalKind::LinkRestored && c.linkState() == LinkState::Normal)
          c.setLinkState(LinkState::RestoreDue);
        if (e.kind == TJournalKind::ServiceNotice && c.u8(rec::kServiceNotice) == 0)
          c.setU8(rec::kServiceNotice, e.Code() == 0x2E ? 1 : 2);
        journal_.Superseded(e.id);
        ++requeued;
        continue;
      case TJournalKind::DeviceEvent:
      case TJournalKind::Substitution:
        break;
    }
    Slot s;
    s.id = e.id;
    std::memcpy(s.frame.data(), e.frame.data(), std::min(e.frame.size(), kFrameSlotSize));
    if (e.kind == TJournalKind::DeviceEvent && !firstOfCell[e.cell]) {
      // A table saved after the delivery but before its acknowledgement would
      // make the frame look like a repeat of itself.
      const std::size_t n = s.frame[2] <= 3 ? s.frame[2] : 3;
      if (s.frame[4 + n] == c.u8(rec::kLastForwardedSeq))
        c.setU8(rec::kLastForwardedSeq, static_cast<uint8_t>(s.frame[4 + n] - 1));
    }
    firstOfCell[e.cell] = true;
    backlog_[e.cell].push_back(s);
    ++requeued;
  }
  std::vector<uint16_t> cells;
  for (const auto& [cell, q] : backlog_) cells.push_back(cell);
  for (uint16_t cell : cells) Refill(cell);  // Refill drops what it emptied
  if (requeued)
    engine_.Reports().ReportEvent("Из журнала событий возвращено в очереди: " + std::to_string(requeued) + ".");
  if (orphaned)
    engine_.Reports().ReportEvent("В журнале событий для удалённых приборов: " + std::to_string(orphaned) + ".");
  if (journal_.GivenUpAtOpen())
    engine_.Reports().ReportEvent("В журнале событий не доставлено АРМ(у): " +
                                  std::to_string(journal_.GivenUpAtOpen()) + ".");
  return requeued;
}

void TJournalBridge::OnCommitted(const std::vector<int64_t>& ids) {
  // Lock is taken for one acknowledgement at a time, as for one datagram.
  for (int64_t id : ids) {
    std::lock_guard<std::mutex> g(engine_.Lock);
    TBuffClient& table = engine_.Table();
    auto it = acks_.find(id);
    if (it == acks_.end()) continue;
    const TPendingAck a = it->second;
    acks_.erase(it);
    // The device may have been deleted or replaced meanwhile.
    if (a.cell >= table.Count()) continue;
    const TClientRec& c = table.Cell(a.cell);
    if (!c.inUse() || c.n1() != a.console[0] || c.n2() != a.console[1] || c.n3() != a.console[2])
      continue;
    std::array<uint8_t, kFrameSlotSize> answer{};
    BuildEventAck(answer.data(), a.console.data(), a.sequence);
    engine_.Intake().SendAnswer(a.cell, answer.data(), a.address, a.port, a.interfaceIndex);
  }
}

}  // namespace lorvex
