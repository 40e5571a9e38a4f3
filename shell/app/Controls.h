// Small controls shared by the pages of the main window.
#pragma once

#include <QComboBox>
#include <QLineEdit>

namespace lorvex {

// A drop-down list of addresses refilled each time it opens: `first` (when
// not empty) and then the machine's own addresses, each once. With a
// gateway list attached, that list is refilled alongside with the gateway of
// each line's adapter (the address itself when the adapter has none), line
// for line. The text shown before opening stays unless a line is chosen.
class TAddressList : public QComboBox {
  Q_OBJECT

 public:
  explicit TAddressList(QWidget* parent, QString first = QString());
  void SetGatewayList(QComboBox* gateways) { gateways_ = gateways; }
  void showPopup() override;

 signals:
  // Emitted before the list is refilled, so that an owner can react to the
  // operator opening it.
  void aboutToRefill();

 private:
  QString first_;
  QComboBox* gateways_ = nullptr;
};

// A field that takes digits and Backspace only, at most `digits` of them.
// Enter is swallowed and reported through enterPressed(); every other key
// is swallowed. Text set by the program is not checked.
class TDigitEdit : public QLineEdit {
  Q_OBJECT

 public:
  TDigitEdit(QWidget* parent, const char* objectName, int digits);
  int Digits() const { return digits_; }

 signals:
  void enterPressed();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int digits_;
};

}  // namespace lorvex
