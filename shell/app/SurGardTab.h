// Page "SurGard" (SurGard edition only): the converter's output settings,
// locked until "  Вкл. Редактирование" is ticked; locking again applies.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>

#include "shell/app/Controls.h"
#include "shell/app/FormHost.h"

namespace lorvex {

class TSurGardTab : public QObject {
  Q_OBJECT

 public:
  TSurGardTab(IFormHost& host, QWidget* page);

  // First showing: the outcome of the converter's start.
  void FormShow();
  // The page is being left: the lock closes, which applies.
  void Leave();

  QCheckBox* CheckBoxEditingSurgard = nullptr;
  QLabel* SurGard_LabelBag = nullptr;
  QCheckBox* SurGardEn = nullptr;
  TDigitEdit* SurGard_channel_Edit = nullptr;
  TDigitEdit* SurGard_line_Edit = nullptr;
  TDigitEdit* SurGard_timeout_Edit = nullptr;
  QRadioButton* SurGard_Tcp_En = nullptr;
  QRadioButton* SurGard_Com_En = nullptr;
  QGroupBox* GroupSurGardTcp = nullptr;
  TAddressList* ComboBoxSurGard_IP = nullptr;
  TDigitEdit* SurGard_Port_TCP = nullptr;
  QGroupBox* GroupSurGardCom = nullptr;
  QComboBox* SurGard_COM_PortName = nullptr;
  TDigitEdit* SurGard_COM_BaudRate = nullptr;
  QPushButton* ButtonSaveSurGard = nullptr;

 private:
  // Enables the controls from the lock and the switches; when the lock has
  // just been closed, applies the tab's values.
  void EditingRule(bool apply);
  void ShowOutcome(const TSurGardStartOutcome& outcome);

  IFormHost& host_;
};

}  // namespace lorvex
