#include "engine/ReportQueue.h"

#include <charconv>
#include <chrono>

namespace lorvex {

std::string FormatTimeStamp(const std::tm& local) {
  // Every traffic line starts with one: digits straight into the text,
  // which stays within the string's own room.
  char text[40];
  char* p = text;
  // Each number leaves room for the separator after it.
  const auto number = [&](int v) { p = std::to_chars(p, text + sizeof text - 1, v).ptr; };
  number(local.tm_hour);
  *p++ = ':';
  number(local.tm_min);
  *p++ = ':';
  number(local.tm_sec);
  return std::string(text, p);
}

std::string TimeStampNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The local time is worked out once per second and thread, not per line.
  thread_local std::time_t last = static_cast<std::time_t>(-1);
  thread_local std::string lastText;
  if (now != last || lastText.empty()) {
    std::tm local{};
    localtime_r(&now, &local);
    lastText = FormatTimeStamp(local);
    last = now;
  }
  return lastText;
}

void TReportQueue::SetOnPending(std::function<void()> fn) {
  bool pending;
  {
    std::lock_guard<std::mutex> g(mutex_);
    onPending_ = fn;
    pending = !pending_.empty();
  }
  // Lines queued before the reader came (start-up warnings) would otherwise
  // wait for a notice that never comes: it is given on empty to not empty.
  if (pending && fn) fn();
}

void TReportQueue::Push(ReportEntry&& e) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (e.kind == ReportEntry::Kind::Traffic) {
      if (pendingTraffic_ >= kMaxPendingTraffic) {
        ++droppedTraffic_;
        return;
      }
      ++pendingTraffic_;
    } else if (e.kind == ReportEntry::Kind::DeviceRow) {
      // Rows are refreshed again by the next change or a rebuild of the grid.
      if (pendingRows_ >= kMaxPendingRows) return;
      ++pendingRows_;
    }
    bool wasEmpty = pending_.empty();
    pending_.push_back(std::move(e));
    if (wasEmpty) notify = onPending_;
  }
  if (notify) notify();
}

void TReportQueue::ReportTraffic(std::string_view text) {
  ReportEntry e;
  e.kind = ReportEntry::Kind::Traffic;
  e.text.assign(text);
  Push(std::move(e));
}

void TReportQueue::PushEventLine(std::string_view text) {
  std::string stamp = stamp_();
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (lastEventPending_ && lastEventText_ == text) {
      // The same line again while the first is unread: one line with a count.
      ++lastEventRepeats_;
      pending_[lastEventIndex_].text = lastEventStamp_ + ' ' + lastEventText_ + " (всего: " +
                                       std::to_string(lastEventRepeats_ + 1) + ", последняя в " +
                                       stamp + ")";
      return;
    }
    if (pendingEvents_ >= kMaxPendingEvents) {
      ++droppedEvents_;
      lastEventPending_ = false;
      return;
    }
    ++pendingEvents_;
    ReportEntry e;
    e.kind = ReportEntry::Kind::Event;
    e.text = stamp + ' ';
    e.text.append(text);
    lastEventIndex_ = pending_.size();
    lastEventPending_ = true;
    lastEventText_.assign(text);
    lastEventStamp_ = std::move(stamp);
    lastEventRepeats_ = 0;
    bool wasEmpty = pending_.empty();
    pending_.push_back(std::move(e));
    if (wasEmpty) notify = onPending_;
  }
  if (notify) notify();
}

void TReportQueue::ReportEvent(std::string_view text) {
  if (settings_.eventPaneStopped.load(std::memory_order_relaxed)) return;
  PushEventLine(text);
}

void TReportQueue::ReportDebug(std::string_view text) {
  bool show = settings_.registrationEnabled.load(std::memory_order_relaxed) ||
              (settings_.debugMode.load(std::memory_order_relaxed) &&
               !settings_.eventPaneStopped.load(std::memory_order_relaxed));
  if (show) PushEventLine(text);
}

void TReportQueue::RefreshDeviceRow(uint16_t cell, const DeviceRow& row) {
  ReportEntry e;
  e.kind = ReportEntry::Kind::DeviceRow;
  e.cell = cell;
  e.row = row;
  Push(std::move(e));
}

void TReportQueue::Drain(std::vector<ReportEntry>& out) {
  out.clear();
  uint64_t dropped = 0;
  uint64_t droppedEvents = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    out.swap(pending_);
    pendingTraffic_ = 0;
    pendingRows_ = 0;
    pendingEvents_ = 0;
    lastEventPending_ = false;
    dropped = droppedTraffic_;
    droppedTraffic_ = 0;
    droppedEvents = droppedEvents_;
    droppedEvents_ = 0;
  }
  if (droppedEvents) {
    ReportEntry note;
    note.kind = ReportEntry::Kind::Event;
    note.text = stamp_() + " (строк окна событий пропущено: " + std::to_string(droppedEvents) + ")";
    out.push_back(std::move(note));
  }
  if (dropped) {
    ReportEntry note;
    note.kind = ReportEntry::Kind::Traffic;
    note.text = "(пропущено строк трафика: " + std::to_string(dropped) + ")";
    out.push_back(std::move(note));
  }
}

}  // namespace lorvex
