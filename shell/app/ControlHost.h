// The control socket of a running server: requests run on this object's
// thread (the window thread, or the headless host's event thread), and a
// service wait pumps that thread's events in short nested loops so the
// server keeps running.
#pragma once

#include <QObject>
#include <memory>

#include "service/ServiceExchange.h"
#include "service/ui/QtServicePump.h"
#include "shell/core/ControlCommands.h"
#include "shell/core/ControlServer.h"

namespace lorvex {

class TServerCore;

class TControlHost final : public QObject,
                           public control::IControlExecutor,
                           public service::IServicePump {
  Q_OBJECT

 public:
  explicit TControlHost(TServerCore& core, QObject* parent = nullptr);
  ~TControlHost() override;

  // Binds "control.sock"; what went wrong goes to the event pane.
  void Start();
  // No more requests; a running service command is aborted.
  void Stop();

  void Post(std::function<void()> work) override;
  uint64_t NowMs() override;
  void PumpOnce() override;

 private:
  TServerCore& core_;
  service::TQtServicePump pump_;
  control::TControlCommands commands_;
  std::unique_ptr<control::TControlServer> server_;
};

}  // namespace lorvex
