/*
 * Answers the workstation's serial frames while the engine's Lock is held. HandlerCOMRead puts a
 * read into rx_; HandleFrame first settles a frame still awaiting acknowledgement, then lets Poll
 * or Command build an answer in tx_, which WriteTx hands to the port or the converter. For a frame
 * that awaits acknowledgement, currentPacket_, lastN1_ and inFlight_ hold what the later match and
 * the journal need. Forward keeps a command in its cell before sending it, and RepeatPass sends it
 * again or reports that it was not executed.
 */
#include "engine/WorkstationLink.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/HexText.h"
#include "engine/Intake.h"
#include "engine/LockStats.h"
#include "engine/JournalBridge.h"
#include "engine/ReportQueue.h"
#include "engine/Supervision.h"

namespace lorvex {

namespace {

constexpr uint8_t kCodeSwitchOffCheck = 0x65;  // answered 0x08 while switched off
constexpr uint8_t kCodeSwitchOn = 0x68;
constexpr uint8_t kCodeSwitchOff = 0x69;
constexpr std::size_t kMaxFramesPerRead = 3;

bool ValidWorkstationFrame(const uint8_t* f) {
  // The length byte counts what follows the first two bytes, so 4 means a frame of 6. The size is
  // tested before FrameValid, which therefore gets no span reaching beyond the slot.
  const std::size_t size = static_cast<std::size_t>(f[1]) + 2;
  return f[0] == kTypeEvent && size <= kFrameSlotSize && FrameValid({f, size});
}

// Zeroes what a read left after the frames taken, up to three zeros in a row.
void ClearLeftover(uint8_t* buf, std::size_t from) {
  int zeros = 0;
  for (std::size_t i = from; i < kFrameSlotSize && zeros < 3; ++i) {
    if (buf[i] == 0) {
      ++zeros;
    } else {
      // A non-zero byte restarts the count, so one or two zeros within the leftover do not end the
      // clearing.
      zeros = 0;
      buf[i] = 0;
    }
  }
}

}  // namespace

void TWorkstationLink::HandlerCOMRead(const uint8_t* data, std::size_t size, bool injected) {
  // Cleared first, so that bytes of a longer earlier read cannot pass for a frame behind this one.
  rx_.fill(0);
  std::memcpy(rx_.data(), data, std::min(size, rx_.size()));
  if (engine_.SurGardRunning.load()) {
    // A receiver that stopped answering: the frames wait in their cells.
    if (ISurGardSink* sink = engine_.SurGardSink(); sink && sink->SurGardFull()) return;
    // The converter has no workstation: poll ourselves.
    static constexpr uint8_t kOwnPoll[] = {0xFE, 0x04, 0x01, 0x01, 0x00, 0x65};
    rx_.fill(0);
    std::memcpy(rx_.data(), kOwnPoll, sizeof kOwnPoll);
    // Nobody acknowledges the converter's frames; left set, the flag would make HandleFrame take
    // our own poll for a missing acknowledgement.
    awaitingAck_.store(false);
  }
  for (std::size_t handled = 0;;) {
    HandleFrame(injected);
    // Only the first frame of a read can be the injected one.
    injected = false;
    if (++handled == kMaxFramesPerRead) break;
    // The next frame of the same read, when one follows whole.
    bool moved = false;
    for (;;) {
      const std::size_t next = static_cast<std::size_t>(rx_[1]) + 2;
      // Each offset is tested before the byte at it is read, and the frame must end within the
      // slot. After a frame with length byte 4 the next one is looked for at offset 6.
      if (next >= kFrameSlotSize || rx_[next] != kTypeEvent ||
          next + 1 >= kFrameSlotSize ||
          next + static_cast<std::size_t>(rx_[next + 1]) + 2 > kFrameSlotSize) {
        ClearLeftover(rx_.data(), next < kFrameSlotSize ? next : kFrameSlotSize);
        break;
      }
      const std::size_t len = static_cast<std::size_t>(rx_[next + 1]) + 2;
      std::memmove(rx_.data(), rx_.data() + next, len);
      std::memset(rx_.data() + len, 0, kFrameSlotSize - len);
      // While a frame waits for its acknowledgement only acknowledgements count.
      if (awaitingAck_.load() && rx_[1] != 5) continue;
      moved = true;
      break;
    }
    if (!moved) break;
  }
}

// Sorts by the length byte: 4 is a poll, above 5 a command, and 5 an acknowledgement, which gets
// no answer.
void TWorkstationLink::HandleFrame(bool injected) {
  TraceCom(rx_.data(), true);
  if (!ValidWorkstationFrame(rx_.data())) return;

  // Our own injected requests are no answer of the workstation's: they
  // neither acknowledge the frame it owes us nor count as the later frame
  // that makes us send it again, or a request could be lost to a pause.
  if (awaitingAck_.load() && !injected) {
    TJournalBridge* journal = engine_.Journal();
    // Both N1 and packet number must match. Any other valid frame from the workstation counts as a
    // missing acknowledgement: the first three such frames each cause a retransmission, the fourth
    // gives the frame up.
    if (rx_[1] == 5 && rx_[2] == 1 && rx_[3] == lastN1_ && rx_[5] == currentPacket_) {
      awaitingAck_.store(false);
      retries_ = 0;
      if (journal) journal->Acknowledged(inFlight_);
      inFlight_ = 0;
    } else if (retries_ < kRetransmissions) {
      PauseOutsideLock();
      ++retries_;
      if (journal) journal->Retransmitted(inFlight_);
      WriteTx(txKind_);
      // The frame that caused the retransmission is not itself answered.
      return;
    } else {
      // After giving up, the frame just received is still handled below as a poll or command.
      retries_ = 0;
      awaitingAck_.store(false);
      if (journal) journal->GaveUp(inFlight_, tx_.data());
      inFlight_ = 0;
    }
  }

  Prepared prepared = Prepared::None;
  const uint8_t l = rx_[1];
  if (l == 4) {
    prepared = Poll();
  } else if (l > 5) {
    prepared = Command(injected);
  }
  if (prepared != Prepared::None) WriteTx(prepared);
}

void TWorkstationLink::PauseOutsideLock() {
  // The workstation gets its retransmission after the same pause, but the
  // Ethernet worker and the windows must not wait 300 ms for it. Nothing of
  // the link's own state is touched by anyone else meanwhile: only the
  // serial worker runs the handler.
  const auto released = std::chrono::steady_clock::now();
  // Lock must be held on entry. A caller must not keep a cell reference across the pause, as other
  // threads may change the table meanwhile.
  engine_.Lock.unlock();
  clock_.SleepFor(kRetransmitPause);
  engine_.Lock.lock();
  // This time includes the wait to get Lock back, while pauseMs_ adds only the fixed pause.
  TLockHoldTimer::Released(std::chrono::steady_clock::now() - released);
  pauseMs_.fetch_add(kRetransmitPause.count(), std::memory_order_relaxed);
}

// Picks one frame per poll: within the first pending cell a lost link goes before a restoration,
// then a service notice, then a queued event. What is left waits for later polls.
TWorkstationLink::Prepared TWorkstationLink::Poll() {
  TBuffClient& table = engine_.Table();
  const bool converter = engine_.SurGardRunning.load();
  const uint8_t n1 = rx_[3];
  Prepared prepared = Prepared::None;
  TJournalBridge* journal = engine_.Journal();
  int64_t entry = 0;
  // Alarms, restorations and notices are built here from the cell's state;
  // the journal learns of them as they go out.
  auto journalServerEvent = [&](uint16_t cell, TJournalKind kind) {
    if (journal) entry = journal->EnterDelivered(cell, kind, tx_.data(), converter);
  };
  auto prepareEmpty = [&] {
    std::memset(tx_.data(), 0, tx_.size());
    const uint8_t empty[] = {0xFE, 0x04, 0x01, n1, 0x00};
    std::memcpy(tx_.data(), empty, sizeof empty);
    FinishFrame(tx_.data());
    prepared = Prepared::EmptyAnswer;
  };
  // The first cell (of this N1, or of all while the converter runs) that
  // has something; cells before it have nothing and, without the converter,
  // leave the empty answer prepared.
  std::optional<uint16_t> first;
  if (converter) {
    first = table.FirstPending();
  } else {
    first = table.FirstPendingOfN1(n1);
    const std::set<uint16_t>& ofN1 = table.CellsOfN1(n1);
    // With cells 3 and 7 under this N1 and only 7 pending, the empty answer is prepared first and
    // then replaced by what cell 7 yields. An N1 without cells gets no empty answer.
    if (!ofN1.empty() && (!first || *ofN1.begin() < *first)) prepareEmpty();
  }
  // Runs at most once, since first is reset after the body; the loop form lets each case leave by
  // break.
  for (; first; first.reset()) {
    const uint16_t index = *first;
    TClientRec& c = table.Cell(index);
    const uint8_t console[3] = {c.n1(), c.n2(), c.n3()};
    if (c.linkState() == LinkState::LossFound) {
      // Moved on before the frame goes out, so that the next poll does not build the same alarm
      // from this state again.
      c.setLinkState(LinkState::AlarmReported);
      PrepareServerEvent(console, NextPacket(index), wscode::kLinkLost);
      journalServerEvent(index, TJournalKind::LinkLost);
      engine_.RequestTableSave();
      prepared = Prepared::AwaitsAck;
      break;
    }
    if (c.linkState() == LinkState::RestoreDue) {
      c.setLinkState(LinkState::Normal);
      PrepareServerEvent(console, NextPacket(index), wscode::kLinkRestored);
      journalServerEvent(index, TJournalKind::LinkRestored);
      engine_.RequestTableSave();
      prepared = Prepared::AwaitsAck;
      break;
    }
    const uint8_t notice = c.u8(rec::kServiceNotice);
    if (notice == 1 || notice == 2) {
      PrepareServerEvent(console, NextPacket(index),
                         notice == 1 ? wscode::kServiceBegins : wscode::kServiceEnds);
      journalServerEvent(index, TJournalKind::ServiceNotice);
      c.setU8(rec::kServiceNotice, 0);
      prepared = Prepared::AwaitsAck;
      break;
    }
    std::array<uint8_t, kFrameSlotSize> f{};
    if (table.GetForWorkstation(index, f.data())) {
      const int64_t taken = journal ? journal->Taken(index, f.data()) : 0;
      // The number bytes shift the fields behind them: with three, the group byte is at 6, the
      // packet number at 7 and the code at 8; with one, they are at 4, 5 and 6. The cap keeps the
      // offsets in range.
      const std::size_t n = f[2] <= 3 ? f[2] : 3;
      // Has to happen before FinishFrame runs on the frame below.
      if (!converter) f[3 + n] = 0;  // the converter needs the group byte
      const uint8_t code = f[5 + n];
      // These frames skip the repeat test and leave kLastForwardedSeq alone, so they cannot be
      // dropped as repeats or make a device event look like one.
      const bool ownFrame = (f[1] == 8 && code == wscode::kSubstitution) ||
                            (converter && code >= 0xD2 && code <= 0xD5);
      if (ownFrame) {
        f[4 + n] = NextPacket(index);
        FinishFrame(f.data());
      } else if (!ZamenaNNppARM(index, f.data())) {
        if (journal) journal->Superseded(taken);
        // An empty answer prepared earlier still stands in tx_, because the event was read into f;
        // without one this poll goes unanswered.
        break;  // a repeat: the scan ends with nothing from this cell
      }
      tx_ = f;
      if (journal) journal->Delivered(taken, converter, f[4 + n]);
      entry = taken;
      prepared = Prepared::AwaitsAck;
      break;
    }
    if (!converter) prepareEmpty();
  }

  if (prepared == Prepared::AwaitsAck) {
    // The converter acknowledges nothing here: its hand-over ends the entry.
    inFlight_ = converter ? 0 : entry;
    // Read back from the finished frame, so the values HandleFrame compares are those the
    // workstation was sent.
    const std::size_t n = tx_[2] <= 3 ? tx_[2] : 3;
    currentPacket_ = tx_[4 + n];
    lastN1_ = tx_[3];
    awaitingAck_.store(true);
  } else if (prepared == Prepared::EmptyAnswer) {
    TInternetState& inet = engine_.Internet();
    uint8_t state = 0;
    // Internet notices go out only in place of an empty answer, so pending cells come first. The
    // exchange takes the flag, so one change is told once; if both flags are set, the loss waits
    // for a later empty answer.
    if (inet.restoredPending.exchange(false)) {
      engine_.Reports().ReportEvent("\"Глобальная сеть OK!\"");
      state = 1;
    } else if (inet.lostPending.exchange(false)) {
      engine_.Reports().ReportEvent("\"Нет Глобальной сети!\"");
      state = 2;
    }
    if (state) {
      // The notice belongs to no cell, so it takes the number after the last one awaited, with 255
      // followed by 0.
      currentPacket_ = static_cast<uint8_t>(currentPacket_ + 1);
      std::memset(tx_.data(), 0, tx_.size());
      const uint8_t notice[] = {0xFE, 0x08, 0x01, n1, 0x00, currentPacket_,
                                wscode::kInternet, state, 0x00};
      std::memcpy(tx_.data(), notice, sizeof notice);
      FinishFrame(tx_.data());
      lastN1_ = n1;
      awaitingAck_.store(true);
      inFlight_ = 0;
      prepared = Prepared::AwaitsAck;
    }
  }
  return prepared;
}

TWorkstationLink::Prepared TWorkstationLink::Command(bool injected) {
  Prepared prepared = Prepared::None;
  // Prepared before the command is examined, so that forwarding and an unknown number both end
  // with this acknowledgement. An injected request has no sender waiting for one.
  if (!injected) {
    std::memset(tx_.data(), 0, tx_.size());
    const uint8_t ack[] = {0xFE, 0x05, 0x01, rx_[3], 0x00, rx_[7]};
    std::memcpy(tx_.data(), ack, sizeof ack);
    FinishFrame(tx_.data());
    prepared = Prepared::CommandAck;
  }
  if (rx_[2] != 3) return prepared;
  TBuffClient& table = engine_.Table();
  if (std::optional<uint16_t> found = table.FindConsole(rx_[3], rx_[4], rx_[5])) {
    const uint16_t index = *found;
    TClientRec& c = table.Cell(index);
    const uint8_t console[3] = {rx_[3], rx_[4], rx_[5]};
    const uint8_t packet = rx_[7];
    const uint8_t code = rx_[8];
    const bool shortCommand = rx_[1] == 8;
    // For a device that is not switched off this code falls through to Forward like an ordinary
    // command.
    if (shortCommand && code == kCodeSwitchOffCheck && c.disabled()) {
      PrepareServerEvent(console, packet, wscode::kSwitchedOff);
    } else if (shortCommand && code == kCodeSwitchOn) {
      PrepareServerEvent(console, packet, wscode::kSwitchedOn);
      c.setDisabled(false);
      engine_.Reports().RefreshDeviceRow(index, MakeDeviceRow(c, index));
      engine_.Intake().DopFunc().DopRequest(index, DopRequestKind::SwitchOn);
    } else if (shortCommand && code == kCodeSwitchOff) {
      PrepareServerEvent(console, packet, wscode::kSwitchedOff);
      c.setDisabled(true);
      engine_.Reports().RefreshDeviceRow(index, MakeDeviceRow(c, index));
      engine_.Intake().DopFunc().DopRequest(index, DopRequestKind::SwitchOff);
    } else {
      Forward(index);
      return prepared;
    }
    // The server event replaces the plain acknowledgement in tx_ and carries the command's own
    // packet number, which the workstation must now acknowledge.
    currentPacket_ = packet;
    lastN1_ = rx_[3];
    awaitingAck_.store(true);
    inFlight_ = 0;
    return Prepared::AwaitsAck;
  }
  return prepared;  // nobody holds that number: acknowledged and dropped
}

void TWorkstationLink::Forward(uint16_t index) {
  TClientRec& c = engine_.Table().Cell(index);
  std::array<uint8_t, kFrameSlotSize> f = rx_;
  // The device would take the packet number of its last event for a repeat.
  if (f[7] == c.u8(rec::kLastForwardedSeq)) f[7] = static_cast<uint8_t>(f[7] + 2);
  f[0] = kTypeEnvelope;
  FinishFrame(f.data());
  // Kept after FinishFrame, so RepeatPass later sends the frame with the same packet number as the
  // first time.
  engine_.Table().PutRepeat(index, f.data());
  engine_.Intake().SendAnswer(index, f.data(), c.peerAddress(), c.peerPort(), c.interfaceIndex());
}

// The frame must still bear the device's own number, so this may run only once per frame. Only the
// last number is remembered: of 6, 7, 7 the third is dropped, but of 6, 7, 6 all pass.
bool TWorkstationLink::ZamenaNNppARM(uint16_t cell, uint8_t* frame) {
  TClientRec& c = engine_.Table().Cell(cell);
  const std::size_t n = frame[2] <= 3 ? frame[2] : 3;
  const std::size_t packetAt = 4 + n;
  if (frame[packetAt] == c.u8(rec::kLastForwardedSeq)) return false;
  c.setU8(rec::kLastForwardedSeq, frame[packetAt]);
  frame[packetAt] = NextPacket(cell);
  // The code must be changed before FinishFrame, which closes the frame over its final bytes.
  if (engine_.Settings().CheckMoteKTS.load() && n == 3 && frame[5 + n] == 0x09) frame[5 + n] = 0x01;
  FinishFrame(frame);
  return true;
}

// Server events and device events of a cell share this counter, which wraps from 255 to 0.
uint8_t TWorkstationLink::NextPacket(uint16_t cell) {
  TClientRec& c = engine_.Table().Cell(cell);
  const uint8_t next = static_cast<uint8_t>(c.u8(rec::kWsPacketNumber) + 1);
  c.setU8(rec::kWsPacketNumber, next);
  return next;
}

void TWorkstationLink::PrepareServerEvent(const uint8_t console[3], uint8_t packet, uint8_t code) {
  BuildServerEvent(tx_.data(), console, 0x00, packet, code);
}

void TWorkstationLink::WriteTx(Prepared kind) {
  // Remembered so that a retransmission passes the same tests as the first sending.
  txKind_ = kind;
  const bool awaitsNoAck = kind == Prepared::EmptyAnswer || kind == Prepared::CommandAck;
  // While alarms are blocked the workstation hears no empty answers or command acknowledgements;
  // frames that await an acknowledgement still go out.
  if (awaitsNoAck && engine_.Supervision().AlarmsBlocked()) return;
  const std::size_t size = static_cast<std::size_t>(tx_[1]) + 2;
  if (size > tx_.size()) return;  // never bytes from beyond the frame
  IWorkstationPort* port = engine_.WorkstationPort();
  if (engine_.SurGardRunning.load()) {
    // The converter takes the frame instead of the port.
    if (ISurGardSink* sink = engine_.SurGardSink()) sink->SurGardSend(tx_.data(), size);
    TraceCom(tx_.data(), false);
    return;
  }
  if (!port || !port->InUse() || engine_.Settings().installer.load()) return;
  port->Purge();
  port->Write(tx_.data(), size);
  TraceCom(tx_.data(), false);
}

void TWorkstationLink::TraceCom(const uint8_t* frame, bool fromWorkstation) {
  const TEngineSettings& s = engine_.Settings();
  if (!s.trafficRunning.load() || !s.CheckOutCom.load()) return;
  // Length 4 covers both the polls and our empty answers.
  if (s.CheckBoxCOMpust.load() && frame[1] == 4) return;
  // HandleFrame traces before it validates, so the length byte may claim more than the slot holds.
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(frame[1]) + 2, kFrameSlotSize);
  std::string line = TimeStampNow();
  line.reserve(line.size() + 8 + size * 3);
  line += fromWorkstation ? " (COM)W:" : " (COM)R:";
  AppendHexBytes(line, frame, size);
  engine_.Reports().ReportTraffic(line);
}

void TWorkstationLink::RepeatPass() {
  const TEngineSettings& s = engine_.Settings();
  if (!s.RepeatOn.load()) return;
  const uint16_t period = s.RepeatPeriod.load();
  TBuffClient& table = engine_.Table();
  // Only the cells with kept commands: the index knows them.
  for (const uint16_t index : table.RepeatCells()) {
    TClientRec& c = table.Cell(index);
    if (!c.u8(rec::kRepeatPending)) continue;
    bool busy = false;
    for (std::size_t slot = 0; slot < kQueueSlots; ++slot) {
      uint8_t left = c.u8(rec::kRepeatsLeft + slot);
      if (left == 0) continue;
      const uint8_t ticks = c.u8(rec::kRepeatTicks + slot);
      // With period 5, five passes count the ticks up to 5 and the sixth acts, so a repeat comes
      // every period + 1 passes.
      if (ticks < period) {
        c.setU8(rec::kRepeatTicks + slot, static_cast<uint8_t>(ticks + 1));
      } else {
        c.setU8(rec::kRepeatTicks + slot, 0);
        c.setU8(rec::kRepeatsLeft + slot, --left);
        const uint8_t* kept = c.repeatSlot(slot);
        // Three left means two more sendings: 3 to 2 and 2 to 1 send, while 1 to 0 only reports
        // the failure.
        if (left > 0) {
          std::array<uint8_t, kFrameSlotSize> copy{};
          // The copy keeps the stored command intact for the next repeat, whatever SendAnswer does
          // to its buffer.
          std::memcpy(copy.data(), kept, copy.size());
          engine_.Intake().SendAnswer(index, copy.data(), c.peerAddress(), c.peerPort(),
                                      c.interfaceIndex());
        } else {
          engine_.Reports().ReportEvent("Запрос Пульт.N=" + ConsoleText(kept + 3) + " - не Выполнен.");
        }
      }
      // Read again after the countdown, so a slot that has just run out no longer keeps the cell
      // pending.
      if (c.u8(rec::kRepeatsLeft + slot) > 0) busy = true;
    }
    if (!busy) c.setU8(rec::kRepeatPending, 0);
  }
}

}  // namespace lorvex
