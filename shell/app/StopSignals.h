// SIGTERM and SIGINT turned into a call on the event loop's thread: the
// handler only writes to a socket pair, the loop runs the stop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace lorvex {

class TStopSignals : public QObject {
  Q_OBJECT

 public:
  // `onStop` runs once, on the thread of the event loop, at the first signal.
  explicit TStopSignals(std::function<void()> onStop, QObject* parent = nullptr);

 private:
  std::function<void()> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lorvex
