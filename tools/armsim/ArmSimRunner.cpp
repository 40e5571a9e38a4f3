#include "tools/armsim/ArmSimRunner.h"

#include <algorithm>
#include <ctime>

namespace lorvex::armsim {
namespace {

bool CountsAsEvent(TFrameKind kind) {
  return kind == TFrameKind::ServerEvent || kind == TFrameKind::DeviceEvent ||
         kind == TFrameKind::InternetNotice;
}

// The server answers 0x65 to a switched-off device, 0x68 and 0x69 with one
// of these, under the command's own packet number.
bool AnswersCommand(uint8_t code) { return code == 0x07 || code == 0x08; }

}  // namespace

// options and stop are kept as references, so both must outlive the runner.
TArmSimRunner::TArmSimRunner(const TArmSimOptions& options, const volatile std::sig_atomic_t& stop,
                             int wakeFd, std::FILE* trace)
    : options_(options), stop_(stop), wakeFd_(wakeFd), trace_(trace) {}

std::string TArmSimRunner::Setup() {
  noAckLeft_ = options_.noAckCount;
  return link_.Open(options_.port);
}

std::string TArmSimRunner::Run(TArmSimStats& stats) {
  const auto start = TClock::now();
  const auto end = options_.duration > 0
                       ? start + std::chrono::duration_cast<TClock::duration>(
                                     std::chrono::duration<double>(options_.duration))
                       : TClock::time_point::max();
  const auto answerTimeout = std::chrono::milliseconds(options_.answerTimeoutMs);
  const auto commandTime = [&](std::size_t i) {
    return start + std::chrono::duration_cast<TClock::duration>(
                       std::chrono::duration<double>(options_.commands[i].at));
  };
  // Tested only between waits, so a wait for an answer already under way may run past the end by
  // up to answerTimeoutMs.
  auto timeUp = [&] { return TClock::now() >= end; };
  std::size_t nextCommand = 0;
  std::size_t pollIndex = 0;

  while (!Stopped() && !timeUp()) {
    // Only the next command is looked at, so the list must be sorted by time: one due at 2 s
    // placed behind one due at 5 s would wait until 5 s. Commands already due go out one after
    // another, each with its own wait for a frame.
    while (!Stopped() && nextCommand < options_.commands.size() &&
           TClock::now() >= commandTime(nextCommand)) {
      SendCommand(options_.commands[nextCommand++]);
      Pump(TClock::now() + answerTimeout, true);
    }
    if (Stopped() || timeUp()) break;
    // Catches a count of 0 before the first poll; the same test after the poll spares the pause
    // once the last one is done.
    if (options_.count && stats_.polls >= *options_.count) break;

    // With polls 1, 4, 7 the index runs 0, 1, 2, 3 and the remainder picks 1, 4, 7, 1. The list
    // must not be empty, or the remainder would divide by zero.
    Send(BuildPoll(options_.polls[pollIndex++ % options_.polls.size()]));
    ++stats_.polls;
    // A valid frame of whatever kind counts as the answer; a bad one does not. A wait cut off by a
    // signal or a link error is not held against the server.
    if (!Pump(TClock::now() + answerTimeout, true) && !Stopped()) ++stats_.noAnswer;
    if (options_.count && stats_.polls >= *options_.count) break;

    // The pause ends early for a command that falls due within it.
    auto pauseEnd = std::min(TClock::now() + std::chrono::milliseconds(options_.intervalMs), end);
    if (nextCommand < options_.commands.size())
      pauseEnd = std::min(pauseEnd, commandTime(nextCommand));
    // The pause keeps reading, so a late frame is still handled and acknowledged without waiting
    // for the next poll.
    Pump(pauseEnd, false);
  }

  // Whatever is still held is a frame that will never be finished.
  reader_.GiveUp();
  TLinkItem item;
  while (reader_.Pop(item)) Handle(item);

  stats_.seconds = std::chrono::duration<double>(TClock::now() - start).count();
  stats = stats_;
  return failure_;
}

void TArmSimRunner::Send(const std::vector<uint8_t>& frame) {
  // Traced before the write, so a frame whose write fails still shows up as the last one tried.
  Trace("->", frame, Describe(ReadFrame(frame, false)));
  if (std::string error = link_.Write(frame); !error.empty()) failure_ = error;
}

void TArmSimRunner::SendCommand(const TScheduledCommand& command) {
  // The number wraps from 255 to 0. It is the key by which MatchCommand later finds the command,
  // so it is queued in pending_ before the frame goes out.
  const uint8_t packet = nextCommandPacket_++;
  pending_.push_back({command.console, packet});
  ++stats_.commandsSent;
  Send(BuildCommand(command.console, 0, packet, command.code, command.data));
}

bool TArmSimRunner::Pump(TClock::time_point deadline, bool untilFrame) {
  const auto giveUpAfter = std::chrono::milliseconds(options_.answerTimeoutMs);
  bool gotFrame = false;
  std::vector<uint8_t> bytes;
  for (;;) {
    // Whatever is already decoded is handled before the deadline is tested, even when several
    // frames came in one read. Handle stands first in the || because the other order would skip it
    // once gotFrame is true.
    TLinkItem item;
    while (reader_.Pop(item)) gotFrame = Handle(item) || gotFrame;
    if (Stopped() || (untilFrame && gotFrame)) return gotFrame;
    const auto now = TClock::now();
    if (now >= deadline) return gotFrame;
    auto wakeAt = deadline;
    // An unfinished frame is dropped after answerTimeoutMs without a new byte. It may outlast one
    // call of Pump, which is why lastByte_ is a member and not a local.
    if (reader_.Holding()) {
      const auto giveUpAt = lastByte_ + giveUpAfter;
      if (now >= giveUpAt) {
        reader_.GiveUp();
        continue;
      }
      wakeAt = std::min(wakeAt, giveUpAt);
    }
    // Rounded up, so that a wait never ends just before its deadline.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    bytes.clear();
    std::string error;
    // The wait is capped at one hour so that it fits an int; a longer one simply goes round the
    // loop again.
    switch (
        link_.Read(bytes, static_cast<int>(std::min<int64_t>(waitMs, 3600000)), wakeFd_, error)) {
      case TReadResult::Data:
        lastByte_ = TClock::now();
        reader_.Feed(bytes);
        break;
      case TReadResult::Failed:
        failure_ = error;
        return gotFrame;
      // Nothing to do here: the top of the loop tests the stop flag, the deadline and the held
      // bytes anew.
      case TReadResult::TimedOut:
      case TReadResult::Woken:
        break;
    }
  }
}

// Returns true only for a valid frame, so line noise is counted and traced but never ends a wait
// for an answer.
bool TArmSimRunner::Handle(const TLinkItem& item) {
  const std::string size = std::to_string(item.bytes.size()) + " bytes";
  switch (item.kind) {
    case TItemKind::Frame:
      HandleFrame(item.bytes, ReadFrame(item.bytes, true));
      return true;
    case TItemKind::BadCrc:
      ++stats_.badCrc;
      Trace("<-", item.bytes, "bad frame: wrong check byte (" + size + ")");
      return false;
    case TItemKind::Garbage:
      ++stats_.garbage;
      Trace("<-", item.bytes, "bad frame: garbage (" + size + ")");
      return false;
    case TItemKind::Incomplete:
      ++stats_.incomplete;
      Trace("<-", item.bytes, "bad frame: cut short (" + size + ")");
      return false;
  }
  return false;
}

void TArmSimRunner::HandleFrame(const std::vector<uint8_t>& frame, const TFrameView& view) {
  ++stats_.received[static_cast<std::size_t>(view.kind)];
  if (!AwaitsAck(view)) {
    Trace("<-", frame, Describe(view));
    MatchCommand(view);
    return;
  }
  // The server keeps one frame at a time for acknowledgement, so a
  // retransmission is always a copy of the last one.
  const bool again = frame == lastAwaiting_;
  std::string note;
  if (again && !lastAcknowledged_) {
    ++stats_.retransmissions;
    note = " (retransmission)";
  } else if (again) {
    ++stats_.repeatedAfterAck;
    note = " (repeated after acknowledgement)";
  } else {
    lastAwaiting_ = frame;
    lastAcknowledged_ = false;
    if (CountsAsEvent(view.kind)) ++stats_.events[view.code];
  }
  const bool leave = LeaveUnacknowledged(view, again);
  if (leave) {
    ++stats_.leftUnacknowledged;
    note += " - left unacknowledged";
  }
  Trace("<-", frame, Describe(view) + note);
  if (!again) MatchCommand(view);
  if (!leave) {
    Send(BuildAck(view.console[0], view.packet));
    ++stats_.acksSent;
    lastAcknowledged_ = true;
  }
}

bool TArmSimRunner::LeaveUnacknowledged(const TFrameView& view, bool again) {
  if (!again && options_.noAckEvery && ++newKept_ % options_.noAckEvery == 0) return true;
  if (!view.hasCode || !options_.noAck.contains(view.code)) return false;
  if (noAckLeft_) {
    if (*noAckLeft_ == 0) return false;
    --*noAckLeft_;
  }
  return true;
}

void TArmSimRunner::MatchCommand(const TFrameView& view) {
  // Takes the oldest match off the queue, so each command is counted as acknowledged or as
  // answered by an event, never both. CommandsUnanswered relies on that for its subtraction.
  auto take = [&](auto matches, uint64_t& counter) {
    const auto it = std::find_if(pending_.begin(), pending_.end(), matches);
    if (it == pending_.end()) return;
    pending_.erase(it);
    ++counter;
  };
  if (view.kind == TFrameKind::CommandAck) {
    take(
        [&](const TPendingCommand& c) {
          // An acknowledgement carries only the first console number, so a command to 1/2/3 with
          // packet 5 is matched by 1 and 5 alone. The event below carries all three.
          return c.console[0] == view.console[0] && c.packet == view.packet;
        },
        stats_.commandsAcknowledged);
  } else if (view.kind == TFrameKind::ServerEvent && AnswersCommand(view.code)) {
    take(
        [&](const TPendingCommand& c) {
          return c.console == view.console && c.packet == view.packet;
        },
        stats_.commandsAnsweredByEvent);
  }
}

void TArmSimRunner::Trace(const char* direction, const std::vector<uint8_t>& bytes,
                          const std::string& text) {
  if (options_.quiet || !trace_) return;
  // Wall clock time, for reading beside other logs; the deadlines use the steady clock, which
  // clock changes do not move.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  std::fprintf(trace_, "%02d:%02d:%02d.%03ld %s %s  %s\n", t.tm_hour, t.tm_min, t.tm_sec,
               ts.tv_nsec / 1000000, direction, HexBytes(bytes).c_str(), text.c_str());
}

}  // namespace lorvex::armsim
