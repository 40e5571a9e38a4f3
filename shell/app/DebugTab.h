// Page "Отладка": the display switches, debug mode and the hidden edition switches.
#pragma once

#include <QObject>
#include <QWidget>

#include "shell/app/FormHost.h"

namespace lorvex {

class TDebugTab : public QObject {
  Q_OBJECT

 public:
  TDebugTab(IFormHost& host, QWidget* page);

 private:
  IFormHost& host_;
};

}  // namespace lorvex
