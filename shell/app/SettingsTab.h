// Page "Настройки": network interfaces, the workstation port pair, link-loss delay, command repeat and the options, locked until "  Вкл. Редактирование" is ticked.
#pragma once

#include <QObject>
#include <QWidget>

#include "shell/app/FormHost.h"

namespace lorvex {

class TSettingsTab : public QObject {
  Q_OBJECT

 public:
  TSettingsTab(IFormHost& host, QWidget* page);

  // "  Вкл. Редактирование" ticked.
  bool Editing() const { return false; }
  // The page is being left: the lock closes, which saves and applies.
  void Leave() {}

 private:
  IFormHost& host_;
};

}  // namespace lorvex
