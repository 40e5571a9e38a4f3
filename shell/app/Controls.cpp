/*
 * Refills an address list, and its gateway list if one is attached, each time it opens, then puts
 * the earlier choice back before showing it; also filters the keys of a digit field. The two lists
 * are matched by row number, so each line added to one is added to the other.
 */
#include "shell/app/Controls.h"

#include <QKeyEvent>

#include "net/AdapterAddresses.h"

namespace lorvex {

TAddressList::TAddressList(QWidget* parent, QString first) : QComboBox(parent), first_(std::move(first)) {}

void TAddressList::showPopup() {
  emit aboutToRefill();
  const QString current = currentText();
  clear();
  if (gateways_) gateways_->clear();
  if (!first_.isEmpty()) {
    addItem(first_);
    if (gateways_) gateways_->addItem(first_);
  }
  for (const TAdapterAddress& a : ListAdapterAddresses()) {
    const QString address = QString::fromStdString(a.address);
    // Skipping a repeated address before either add keeps the rows of both lists aligned.
    if (findText(address) >= 0) continue;
    addItem(address);
    if (gateways_) gateways_->addItem(QString::fromStdString(a.gateway));
  }
  const int found = findText(current);
  if (found >= 0) {
    setCurrentIndex(found);
  } else if (isEditable()) {
    // Clearing the index also empties the edit line, so the text is restored after it.
    setCurrentIndex(-1);
    setEditText(current);
  } else if (!current.isEmpty()) {
    // An address of another machine (a remote receiver) is kept as a line.
    addItem(current);
    if (gateways_) gateways_->addItem(current);
    setCurrentIndex(count() - 1);
  } else {
    setCurrentIndex(count() > 0 ? 0 : -1);
  }
  QComboBox::showPopup();
}

TDigitEdit::TDigitEdit(QWidget* parent, const char* objectName, int digits)
    : QLineEdit(parent), digits_(digits) {
  setObjectName(objectName);
  setMaximumWidth(90);
}

// With a limit of 3, "123" refuses a fourth digit, but with one character selected 3 - 1 = 2 is
// below the limit and the digit replaces it.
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
