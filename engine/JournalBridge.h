// Ties the event journal to the engine: which journal entry each frame of a
// cell's workstation queue is, the device acknowledgements held until their
// events are committed, and the replay of undelivered frames at start.
// Everything but OnCommitted() runs under Lock and never waits for the disk.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ClientRec.h"
#include "engine/Journal.h"

namespace lorvex {

class TEngine;

// Where the device's acknowledgement of a journaled event goes once the
// event is committed.
struct TPendingAck {
  uint16_t cell = 0;
  std::array<uint8_t, 3> console{};
  uint8_t sequence = 0;
  std::string address;
  uint16_t port = 0;
  uint8_t interfaceIndex = 0;
};

// Installs itself as the journal's commit handler; destroy it only after
// the journal is closed (its thread may be sending acknowledgements).
class TJournalBridge {
 public:
  TJournalBridge(TEngine& engine, TJournal& journal);
  ~TJournalBridge();
  TJournalBridge(const TJournalBridge&) = delete;
  TJournalBridge& operator=(const TJournalBridge&) = delete;

  TJournal& Journal() { return journal_; }

  // Under Lock. A frame has just been put into the cell's queue; with `ack`
  // the device's acknowledgement is sent when the entry is committed.
  void Queued(uint16_t cell, const uint8_t* frame, TJournalKind kind, const TPendingAck* ack);
  // Under Lock. The frame just taken from the cell's queue: its entry (0 when
  // it was not journaled). Frames waiting in the journal take the slot freed.
  int64_t Taken(uint16_t cell, const uint8_t* frame);
  // Under Lock. The supervision found the device silent: the alarm enters
  // the journal now, and its delivery is recorded against this entry.
  void AlarmDue(uint16_t cell);
  // Under Lock. A server event prepared by the poll: entered and delivered
  // at once (an alarm already entered when it became due is delivered).
  int64_t EnterDelivered(uint16_t cell, TJournalKind kind, const uint8_t* frame, bool converter);
  void Delivered(int64_t id, bool converter, uint8_t packet);
  void Acknowledged(int64_t id) { journal_.Acknowledged(id); }
  void Retransmitted(int64_t id) { journal_.Retransmitted(id); }
  void Superseded(int64_t id) { journal_.Superseded(id); }
  // Recorded and shown in the event pane.
  void GaveUp(int64_t id, const uint8_t* frame);

  // At start, with the table loaded and before the workers run (takes Lock):
  // committed but undelivered frames go back into their cells' queues in
  // their order; what does not fit waits here. Returns the frames requeued.
  std::size_t Replay();
  // Frames waiting for a free slot of their cell's queue (any cell).
  std::size_t Backlog() const;  // under Lock

  // Journal thread: sends the acknowledgements of committed events.
  void OnCommitted(const std::vector<int64_t>& ids);

 private:
  struct Slot {
    int64_t id = 0;
    std::array<uint8_t, kFrameSlotSize> frame{};
  };
  void Refill(uint16_t cell);
  std::deque<Slot>& QueueOf(uint16_t cell);

  TEngine& engine_;
  TJournal& journal_;
  // Mirror of each cell's queue: the entry of every journaled frame in it.
  std::unordered_map<uint16_t, std::deque<Slot>> queued_;
  // Frames of the replay that found their cell's queue full.
  std::unordered_map<uint16_t, std::deque<Slot>> backlog_;
  std::unordered_map<int64_t, TPendingAck> acks_;
  // Alarms due and not yet sent, by cell.
  std::unordered_map<uint16_t, int64_t> dueAlarms_;
};

}  // namespace lorvex
