// Page "Регистрация": opening and closing registration, the permissions for one deletion and one substitution, and table maintenance.
#pragma once

#include <QObject>
#include <QWidget>

#include "shell/app/FormHost.h"

namespace lorvex {

class TRegistrationTab : public QObject {
  Q_OBJECT

 public:
  TRegistrationTab(IFormHost& host, QWidget* page);

 private:
  IFormHost& host_;
};

}  // namespace lorvex
