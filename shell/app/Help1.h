// The help window "Справка": a fixed text on the settings and registration
// tabs. Its position is kept in section "Help_1" of the settings file.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

#include "shell/settings/SettingsFile.h"

namespace lorvex {

class THelp_1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultLeft = 27;
  static constexpr int kDefaultTop = 104;
  static constexpr int kDefaultWidth = 820;
  static constexpr int kDefaultHeight = 419;

  // Reads the position from the settings file. With a parent the window is
  // still a window of its own, freed with its parent.
  explicit THelp_1(TSettingsFile& settings, QWidget* parent = nullptr);

  // The text, line by line.
  static QStringList Lines();

  QPlainTextEdit* MemoHelp = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  TSettingsFile& settings_;
};

}  // namespace lorvex
