// Runs the server without windows: the same start-up, timers and shut-down
// as the main window, with every event-pane line written to standard output.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "shell/app/ControlHost.h"
#include "shell/app/StopSignals.h"
#include "shell/core/ServerCore.h"

namespace lorvex {

class THeadlessHost : public QObject {
  Q_OBJECT

 public:
  THeadlessHost(const TEdition& edition, TServerPaths paths);
  ~THeadlessHost() override;

  // Start-up as at the window's first showing.
  void Start();
  // Shut-down without the question (SIGTERM, SIGINT).
  void Shutdown();
  TServerCore& Core() { return core_; }

  // SIGTERM and SIGINT end the event loop through Shutdown.
  void InstallSignalHandlers();
  // Writes the queued event-pane lines to standard output.
  void DrainReports();

 private:

  TServerCore core_;
  QTimer timerIGiv_;
  QTimer avtStop_;
  QTimer timerWriteFile_;
  std::vector<ReportEntry> drained_;
  std::unique_ptr<TStopSignals> stopSignals_;
  TControlHost control_{core_};
};

}  // namespace lorvex
