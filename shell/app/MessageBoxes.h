// The one seam for the main window's Yes/No and information boxes, so that
// tests can answer them without a modal dialog.
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace lorvex {

// Caption of the program's own questions and messages.
inline constexpr const char* kProgramCaption = "Приложение-\"Сервер-Лорвекс\".";

class TMessageBoxes {
 public:
  using YesNoHook = std::function<bool(const QString& caption, const QString& text)>;
  static bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);
  static void Inform(QWidget* parent, const QString& caption, const QString& text);
  // Tests install a hook that answers instead of the operator; an empty
  // hook restores the real boxes. On the offscreen platform, where nobody
  // could answer, a box without a hook writes its text to standard error
  // and answers No.
  static void SetHook(YesNoHook hook);
  // The texts of the last boxes, for tests.
  static QString LastText();
};

}  // namespace lorvex
