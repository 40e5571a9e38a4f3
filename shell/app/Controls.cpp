#include "shell/app/Controls.h"

#include <QKeyEvent>

#include "net/AdapterAddresses.h"

namespace lorvex {

TAddressList::TAddressList(QWidget* parent, QString first) : QComboBox(parent), first_(std::move(first)) {}

void TAddressList::showPopup() {
  emit aboutToRefill();
  const QString current = currentText();
  clear();
  if (!first_.isEmpty()) addItem(first_);
  for (const TAdapterAddress& a : ListAdapterAddresses()) {
    const QString address = QString::fromStdString(a.address);
    if (findText(address) < 0) addItem(address);
  }
  setCurrentIndex(std::max(0, findText(current)));
  QComboBox::showPopup();
}

TDigitEdit::TDigitEdit(QWidget* parent, const char* objectName, int digits)
    : QLineEdit(parent), digits_(digits) {
  setObjectName(objectName);
  setMaximumWidth(90);
}

void TDigitEdit::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    emit enterPressed();
    return;
  }
  if (key == Qt::Key_Backspace) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  const QString text = e->text();
  const bool digit = text.size() == 1 && text[0] >= '0' && text[0] <= '9';
  if (!digit) return;
  // A selection the digit replaces does not count against the limit.
  if (this->text().size() - selectedText().size() >= digits_) return;
  QLineEdit::keyPressEvent(e);
}

}  // namespace lorvex
