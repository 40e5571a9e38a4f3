#include "shell/app/DebugTab.h"

#include <QVBoxLayout>

namespace lorvex {

TDebugTab::TDebugTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  new QVBoxLayout(page);
}

}  // namespace lorvex
