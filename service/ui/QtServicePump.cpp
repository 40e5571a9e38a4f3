#include "service/ui/QtServicePump.h"

#include <chrono>

#include <QEventLoop>
#include <QTimer>

namespace lorvex::service {

uint64_t TQtServicePump::NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void TQtServicePump::PumpOnce() {
  QEventLoop loop;
  QTimer::singleShot(kStepMs, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace lorvex::service
