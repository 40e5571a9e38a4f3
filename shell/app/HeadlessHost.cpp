#include "shell/app/HeadlessHost.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

namespace lorvex {

namespace {
int gSignalFd[2] = {-1, -1};

void OnSignal(int sig) {
  unsigned char c = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(gSignalFd[1], &c, 1);
  (void)ignored;
}
}  // namespace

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
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFd) != 0) return;
  signalNotifier_ = std::make_unique<QSocketNotifier>(gSignalFd[0], QSocketNotifier::Read);
  connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char c = 0;
    ssize_t ignored = ::read(gSignalFd[0], &c, 1);
    (void)ignored;
    signalNotifier_->setEnabled(false);
    Shutdown();
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace lorvex
