#include "shell/app/MessageBoxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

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

// Drawn offscreen there is nobody to answer a modal box: it would wait for
// ever. The text goes to standard error and the careful answer is taken.
bool NobodyToAnswer(const QString& caption, const QString& text) {
  if (QGuiApplication::platformName() != "offscreen") return false;
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  return true;
}
}  // namespace

bool TMessageBoxes::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  Last() = text;
  if (Hook()) return Hook()(caption, text);
  if (NobodyToAnswer(caption, text)) return false;
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TMessageBoxes::Inform(QWidget* parent, const QString& caption, const QString& text) {
  Last() = text;
  if (Hook()) {
    Hook()(caption, text);
    return;
  }
  if (NobodyToAnswer(caption, text)) return;
  QMessageBox::information(parent, caption, text);
}

void TMessageBoxes::SetHook(YesNoHook hook) { Hook() = std::move(hook); }
QString TMessageBoxes::LastText() { return Last(); }

}  // namespace lorvex
