#include "shell/app/HeadlessHost.h"

#include <cstdio>

#include <QCoreApplication>

namespace lorvex {

THeadlessHost::THeadlessHost(const TEdition& edition, TServerPaths paths)
    : core_(edition, std::move(paths)) {
  core_.Create();
  core_.Reports().SetOnPending([this] {
    QMetaObject::invokeMethod(this, &THeadlessHost::DrainReports, Qt::QueuedConnection);
  });
  timerIGiv_.setInterval(1000);
  connect(&timerIGiv_, &QTimer::timeout, this, [this] { core_.OnTimerIGiv(); });
  avtStop_.setInterval(1000);
  connect(&avtStop_, &QTimer::timeout, this, [this] { core_.OnAvtStop(); });
  timerWriteFile_.setInterval(10000);
  connect(&timerWriteFile_, &QTimer::timeout, this, [this] { core_.OnTimerWriteFile(); });
}

THeadlessHost::~THeadlessHost() {
  core_.Reports().SetOnPending({});
  Shutdown();
}

void THeadlessHost::Start() {
  core_.Start();
  // Without windows the binding's message boxes become event-pane lines.
  for (const std::string& m : core_.NetMessagesAtStart()) core_.Reports().ReportEvent(m);
  control_.Start();
  avtStop_.start();
  timerWriteFile_.start();
  timerIGiv_.start();
  // Another copy holding the workstation port ends this one, without
  // saving the table it may not own.
  QTimer::singleShot(2000, this, [this] {
    if (!core_.OnTimerProxi()) return;
    Shutdown();
    QCoreApplication::exit(1);
  });
  DrainReports();
}

void THeadlessHost::Shutdown() {
  control_.Stop();
  timerIGiv_.stop();
  avtStop_.stop();
  timerWriteFile_.stop();
  core_.Shutdown();
  DrainReports();
}

void THeadlessHost::DrainReports() {
  core_.Reports().Drain(drained_);
  for (const ReportEntry& e : drained_) {
    if (e.kind != ReportEntry::Kind::Event) continue;
    std::fwrite(e.text.data(), 1, e.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // a supervisor or a pipe sees each line at once
  }
  drained_.clear();
}

void THeadlessHost::InstallSignalHandlers() {
  stopSignals_ = std::make_unique<TStopSignals>([this] {
    Shutdown();
    QCoreApplication::quit();
  });
}

}  // namespace lorvex
