#include "shell/app/ControlHost.h"

#include <QPointer>

#include "shell/core/ServerCore.h"

namespace lorvex {

TControlHost::TControlHost(TServerCore& core, QObject* parent)
    : QObject(parent), core_(core), commands_(core, *this) {}

TControlHost::~TControlHost() { Stop(); }

void TControlHost::Start() {
  if (server_) return;
  server_ = std::make_unique<control::TControlServer>(
      core_.Paths().dataDir, *this,
      [this](const control::TControlRequest& r,
             const std::shared_ptr<control::TControlConnection>& c) { commands_.Handle(r, *c); });
  const std::string error = server_->Start();
  if (!error.empty()) {
    core_.Reports().ReportEvent("Управляющий сокет не открыт: " + error);
    server_.reset();
  }
}

void TControlHost::Stop() {
  if (!server_) return;
  server_->Stop();
  server_.reset();
  if (core_.ServiceSession().Holder().value_or("") == service::kHolderControl)
    core_.Engine().Service().ServiceAbort.store(true, std::memory_order_release);
}

void TControlHost::Post(std::function<void()> work) {
  QPointer<TControlHost> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, work = std::move(work)] {
        if (self) work();
      },
      Qt::QueuedConnection);
}

uint64_t TControlHost::NowMs() { return pump_.NowMs(); }

void TControlHost::PumpOnce() { pump_.PumpOnce(); }

}  // namespace lorvex
