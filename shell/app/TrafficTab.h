// Page "Трафик": the traffic view with "Пуск"/"Стоп", its line limit Edit2
// and the traffic filter.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include "shell/app/FormHost.h"

namespace lorvex {

class TTrafficTab : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultTrafficCap = 200;

  TTrafficTab(IFormHost& host, QWidget* page);

  // First showing: the limit becomes 999.
  void FormShow();
  void StartTraffic();  // "Пуск"
  void StopTraffic();   // "Стоп"
  bool Running() const;
  // The CheckFiltr click rule: the filter follows the box, FiltrNPult is
  // rewritten from the filter's number, and switching it off stops the view.
  void ApplyFilterSwitch();
  void AppendLine(const QString& line);

  QPlainTextEdit* MemoTrafic = nullptr;
  QPushButton* SpeedButton1 = nullptr;  // "Пуск"
  QPushButton* SpeedButton4 = nullptr;  // "Стоп"
  QLineEdit* Edit2 = nullptr;
  QPushButton* ButtonClearTrafic = nullptr;

 private:
  void SetTrafficCapFromEdit();

  IFormHost& host_;
  QWidget* page_;
};

}  // namespace lorvex
