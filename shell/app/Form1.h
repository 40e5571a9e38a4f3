// The main window: tabs, event pane, traffic view and the device grid. It
// owns the server core and its window timers.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include "engine/ReportQueue.h"
#include "shell/core/ServerCore.h"

namespace lorvex {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFixedWidth = 985;

  TForm1(const TEdition& edition, TServerPaths paths, QWidget* parent = nullptr);
  ~TForm1() override;

  TServerCore& Core() { return core_; }

  // Diagnostic text straight into the event pane, in debug mode only.
  void Okno(const QString& text);
  // Rebuilds the device grid from the table (takes Lock briefly).
  void RefreshGrid();
  // Takes the queued reports and shows them.
  void DrainReports();

  // Controls, named as the operator's manual names them.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabTrafic = nullptr;
  QWidget* TabObsl = nullptr;
  QWidget* TabOtladka = nullptr;
  QWidget* TabRegistr = nullptr;
  QWidget* TabNastr = nullptr;
  QWidget* TabSurGard = nullptr;
  QPlainTextEdit* MemoTrafic = nullptr;
  QPushButton* SpeedButton1 = nullptr;  // "Пуск"
  QPushButton* SpeedButton4 = nullptr;  // "Стоп"
  QLineEdit* Edit2 = nullptr;
  QPushButton* ButtonClearTrafic = nullptr;
  QLabel* LabelObsl = nullptr;
  QTableWidget* StringGridIpAdr = nullptr;
  QLabel* LabelVersion = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QCheckBox* CheckBoxStop = nullptr;
  QPushButton* ButtonClearMemo = nullptr;

  // SurGard tab.
  QCheckBox* CheckBoxEditingSurgard = nullptr;
  QLabel* SurGard_LabelBag = nullptr;
  QCheckBox* SurGardEn = nullptr;
  QLineEdit* SurGard_channel_Edit = nullptr;
  QLineEdit* SurGard_line_Edit = nullptr;
  QLineEdit* SurGard_timeout_Edit = nullptr;
  QRadioButton* SurGard_Tcp_En = nullptr;
  QRadioButton* SurGard_Com_En = nullptr;
  QGroupBox* GroupSurGardTcp = nullptr;
  QComboBox* ComboBoxSurGard_IP = nullptr;
  QLineEdit* SurGard_Port_TCP = nullptr;
  QGroupBox* GroupSurGardCom = nullptr;
  QComboBox* SurGard_COM_PortName = nullptr;
  QLineEdit* SurGard_COM_BaudRate = nullptr;
  QPushButton* ButtonSaveSurGard = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildUi();
  void BuildSurGardTab();
  // Enables the SurGard controls from the lock and the switches; when the
  // lock has just been closed, applies the tab's values.
  void SurGardEditingRule(bool apply);
  void ShowSurGardOutcome(const TSurGardStartOutcome& outcome);
  void FormShow();
  void ApplyEditionToWindow();
  void StartTraffic();
  void StopTraffic();
  void SetTrafficCapFromEdit();
  void ApplyDeviceRow(uint16_t cell, const DeviceRow& row);
  void WriteGridRow(int row, const DeviceRow& content);
  void AppendEventLine(const QString& line);

  TServerCore core_;
  bool shown_ = false;
  bool secondInstance_ = false;
  bool gridRebuildScheduled_ = false;
  QTimer Timer_I_Giv;
  QTimer AvtStop;
  QTimer TimerWriteFile;
  std::vector<ReportEntry> drained_;
};

}  // namespace lorvex
