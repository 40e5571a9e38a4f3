/*
 * Passes SIGTERM and SIGINT from the handler to the event loop as one byte through a socket pair,
 * because a handler may only make async-signal-safe calls such as write.
 */
#include "shell/app/StopSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace lorvex {

namespace {
int gSignalFd[2] = {-1, -1};

void OnSignal(int sig) {
  unsigned char c = static_cast<unsigned char>(sig);
  ssize_t ignored = ::write(gSignalFd[1], &c, 1);
  (void)ignored;
}
}  // namespace

TStopSignals::TStopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), onStop_(std::move(onStop)) {
  // On failure the handlers are not installed and both signals keep their earlier disposition.
  if (gSignalFd[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFd) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(gSignalFd[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char c = 0;
    ssize_t ignored = ::read(gSignalFd[0], &c, 1);
    (void)ignored;
    // Later signals still write a byte, but nothing reads it.
    notifier_->setEnabled(false);
    if (onStop_) onStop_();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace lorvex
