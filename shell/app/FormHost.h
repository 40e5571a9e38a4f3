// What the pages of the main window need from the window itself. The pages
// (TTrafficTab, TServiceTab, ...) are built into the window's tabs and talk
// to each other only through the window's signals and this interface.
#pragma once

#include <string>

#include <QString>

#include "shell/core/ServerCore.h"
#include "shell/settings/SettingsFile.h"

class QWidget;

namespace lorvex {

class IFormHost {
 public:
  virtual ~IFormHost() = default;

  virtual TServerCore& Core() = 0;
  // The settings the controls edit; WriteIni writes the file from it and the
  // engine mirrors follow it.
  virtual TSettingsForm1& Model() = 0;
  // Writes the settings file from the model. A failure is shown to the
  // operator and the old file stays whole; returns false then.
  virtual bool WriteIni() = 0;

  // Diagnostic text into the event pane, in debug mode only.
  virtual void Okno(const QString& text) = 0;
  // One line into the event pane now, on the window's thread.
  virtual void EventLine(const QString& text) = 0;

  // "Стоп" of the traffic view pressed.
  virtual void StopTraffic() = 0;
  // Rebuilds the device grid from the table.
  virtual void RefreshGrid() = 0;

  // Parent for message boxes.
  virtual QWidget* DialogParent() = 0;
};

}  // namespace lorvex
