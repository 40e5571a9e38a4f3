// The ordered report queue between the engine and whoever shows the reports
// (the main window, or standard output when headless). Senders never wait for
// the reader: a report is filtered by the pane rules, time-stamped and queued
// under a short lock of its own. Traffic lines beyond kMaxPendingTraffic
// unread ones are dropped and counted. An event-pane line equal to the one
// queued just before it, still unread, is merged into it with a count; beyond
// kMaxPendingEvents unread lines further ones are dropped, and the drain says
// how many, so no line is lost without a word and a flood cannot fill memory.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineSettings.h"
#include "engine/Reports.h"

namespace lorvex {

// "H:M:S" of local time, without leading zeros.
std::string FormatTimeStamp(const std::tm& local);
std::string TimeStampNow();

struct ReportEntry {
  enum class Kind : uint8_t { Traffic, Event, DeviceRow };
  Kind kind = Kind::Event;
  std::string text;  // Traffic / Event: the line as the pane shows it
  uint16_t cell = 0;
  DeviceRow row;
};

class TReportQueue final : public IReports {
 public:
  static constexpr std::size_t kMaxPendingTraffic = 20000;
  static constexpr std::size_t kMaxPendingEvents = 10000;
  static constexpr std::size_t kMaxPendingRows = 20000;

  explicit TReportQueue(const TEngineSettings& settings) : settings_(settings) {}

  // Called (outside the queue's lock) when the queue turns from empty to not
  // empty, so the reader can schedule a drain on its own thread; called at
  // once when entries are already waiting.
  void SetOnPending(std::function<void()> fn);

  void ReportTraffic(std::string_view text) override;
  void ReportEvent(std::string_view text) override;
  void ReportDebug(std::string_view text) override;
  void RefreshDeviceRow(uint16_t cell, const DeviceRow& row) override;

  // Takes every queued entry, oldest first, then a note about dropped
  // traffic lines when there were any.
  void Drain(std::vector<ReportEntry>& out);

  // Clock seam for tests.
  void SetClock(std::function<std::string()> stamp) { stamp_ = std::move(stamp); }

 private:
  void Push(ReportEntry&& e);
  void PushEventLine(std::string_view text);

  const TEngineSettings& settings_;
  std::mutex mutex_;
  std::vector<ReportEntry> pending_;
  std::size_t pendingTraffic_ = 0;
  uint64_t droppedTraffic_ = 0;
  std::size_t pendingEvents_ = 0;
  std::size_t pendingRows_ = 0;
  uint64_t droppedEvents_ = 0;
  // The last event line queued and not yet drained, for merging repeats.
  std::size_t lastEventIndex_ = 0;
  bool lastEventPending_ = false;
  std::string lastEventText_;   // without its time stamp
  std::string lastEventStamp_;
  uint64_t lastEventRepeats_ = 0;
  std::function<void()> onPending_;
  std::function<std::string()> stamp_ = TimeStampNow;
};

}  // namespace lorvex
