// Page "Отладка": the display switches, debug mode and the hidden edition switches.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include "shell/app/FormHost.h"

namespace lorvex {

class TDebugTab : public QObject {
  Q_OBJECT

 public:
  TDebugTab(IFormHost& host, QWidget* page);

  // First showing: the installer edition clears and hides Zavod (Xaldei
  // wins over Zavod).
  void ApplyEdition();
  bool AutoStop() const { return CheckStop->isChecked(); }

  QCheckBox* CheckOutEthern = nullptr;   // "Вывод телеграмм Ethernet"
  QCheckBox* CheckCryptTlg = nullptr;    // "Вывод шифрованных телеграмм"
  QCheckBox* CheckOutCom = nullptr;      // "Вывод телеграмм Com"
  QCheckBox* CheckBoxCOMpust = nullptr;  // "Циклический опрос Выкл."
  QCheckBox* Otladka = nullptr;          // "Режим отладки Прогр.Обеспеч."
  QCheckBox* CheckStop = nullptr;        // "Автом. стоп"
  // The edition of the build; never shown, never changed at run time.
  QCheckBox* Zavod = nullptr;
  QCheckBox* Xaldei = nullptr;
  QCheckBox* CheckSurgard = nullptr;
  // Interface management by hand, debug mode only.
  QLabel* Label_Metric = nullptr;
  QPushButton* Metrika1 = nullptr;
  QPushButton* Metrika2 = nullptr;
  QPushButton* Metrika3 = nullptr;

 signals:
  // Otladka clicked, after the event pane was started again and the debug
  // mirror set; the window shows or hides its debug-only controls.
  void DebugModeChanged(bool on);
  // "Метрика 1..3": give interface 0, 1 or 2 the priority.
  void MetricRequested(int interfaceIndex);
  // "Автом. стоп" clicked.
  void AutoStopChanged(bool on);

 private:
  void ShowDebugControls(bool on);

  IFormHost& host_;
};

}  // namespace lorvex
