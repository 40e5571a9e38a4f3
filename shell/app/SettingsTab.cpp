#include "shell/app/SettingsTab.h"

#include <QVBoxLayout>

namespace lorvex {

TSettingsTab::TSettingsTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  new QVBoxLayout(page);
}

}  // namespace lorvex
