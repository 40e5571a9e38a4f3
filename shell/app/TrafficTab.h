// Page "Трафик": the traffic view with "Пуск"/"Стоп", its line limit Edit2
// and the traffic filter.
#pragma once

#include <cstdint>

#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include "shell/app/FormHost.h"

class QKeyEvent;

namespace lorvex {

class TTrafficTab : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultTrafficCap = 200;
  static constexpr int kTrafficCapDigits = 5;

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
  // "Установить фильтр трафика" of the device grid: the filter gets the
  // row's cell and console number; it is not switched on.
  void SetFilterFromDevice(uint16_t cell, uint8_t n1, uint8_t n2, uint8_t n3);
  // "Автом. стоп" of the debug page: whether "Пуск" starts the auto stop.
  void SetAutoStop(bool on) { autoStop_ = on; }

  QPlainTextEdit* MemoTrafic = nullptr;
  QPushButton* SpeedButton1 = nullptr;  // "Пуск"
  QPushButton* SpeedButton4 = nullptr;  // "Стоп"
  QLineEdit* Edit2 = nullptr;
  QPushButton* ButtonClearTrafic = nullptr;
  QCheckBox* CheckFiltr = nullptr;  // "Вкл.фильтр"
  QLineEdit* FiltrNPult = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetTrafficCapFromEdit();
  // Key rules; true when the key is swallowed.
  bool Edit2Key(QKeyEvent* e);
  bool FiltrNPultKey(QKeyEvent* e);
  // Any touch of the number field stops the view and the filter.
  void FilterEdited();
  // Leaving the number field stores the parts it holds.
  void FiltrNPultExit();
  void ShowFilterNumber();

  IFormHost& host_;
  QWidget* page_;
  bool autoStop_ = true;
};

}  // namespace lorvex
