#include "engine/ReportQueue.h"

#include <chrono>

namespace lorvex {

std::string FormatTimeStamp(const std::tm& local) {
  return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
         std::to_string(local.tm_sec);
}

std::string TimeStampNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return FormatTimeStamp(local);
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
  ReportEntry e;
  e.kind = ReportEntry::Kind::Event;
  e.text = stamp_();
  e.text += ' ';
  e.text.append(text);
  Push(std::move(e));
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
  {
    std::lock_guard<std::mutex> g(mutex_);
    out.swap(pending_);
    pendingTraffic_ = 0;
    dropped = droppedTraffic_;
    droppedTraffic_ = 0;
  }
  if (dropped) {
    ReportEntry note;
    note.kind = ReportEntry::Kind::Traffic;
    note.text = "(пропущено строк трафика: " + std::to_string(dropped) + ")";
    out.push_back(std::move(note));
  }
}

}  // namespace lorvex
