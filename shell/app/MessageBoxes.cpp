#include "shell/app/MessageBoxes.h"

#include <QMessageBox>

namespace lorvex {

namespace {
TMessageBoxes::YesNoHook& Hook() {
  static TMessageBoxes::YesNoHook hook;
  return hook;
}
QString& Last() {
  static QString last;
  return last;
}
}  // namespace

bool TMessageBoxes::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  Last() = text;
  if (Hook()) return Hook()(caption, text);
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TMessageBoxes::Inform(QWidget* parent, const QString& caption, const QString& text) {
  Last() = text;
  if (Hook()) {
    Hook()(caption, text);
    return;
  }
  QMessageBox::information(parent, caption, text);
}

void TMessageBoxes::SetHook(YesNoHook hook) { Hook() = std::move(hook); }
QString TMessageBoxes::LastText() { return Last(); }

}  // namespace lorvex
