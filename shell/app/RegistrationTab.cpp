#include "shell/app/RegistrationTab.h"

#include <QVBoxLayout>

namespace lorvex {

TRegistrationTab::TRegistrationTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  new QVBoxLayout(page);
}

}  // namespace lorvex
