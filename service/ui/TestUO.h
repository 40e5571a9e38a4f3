// The device test window "Тест": the block selection (kept for the run in a
// TBlockSelection the engine asks before answering), the channel boxes with
// "Исполнить" and "Востановить", and "Reset 87J60".
#pragma once

#include <array>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "service/DeviceTest.h"
#include "service/ServiceExchange.h"
#include "shell/settings/SettingsFile.h"

namespace lorvex::service {

class TTestUO : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultLeft = 27;
  static constexpr int kDefaultTop = 104;
  static constexpr int kDefaultWidth = 625;
  static constexpr int kDefaultHeight = 419;

  TTestUO(TServiceExchange& exchange, TBlockSelection& selection, TSettingsFile& ini,
          QWidget* parent = nullptr);

  // The console number of the device under service, shown in N_Pult.
  void SetConsole(const QString& text) { console_ = text; }
  bool Open() const { return open_; }
  TChannels Channels() const;

  QGroupBox* GroupBox1 = nullptr;
  // In the order of TBlockBox.
  std::array<QCheckBox*, kBlockBoxCount> BlockBoxes{};
  std::array<QCheckBox*, 12> ChannelBoxes{};  // CheckBox1..CheckBox12
  QLabel *N_Pult = nullptr, *C_iResivInd = nullptr, *C_iTransmInd = nullptr, *IdentNN = nullptr,
         *CountPacket = nullptr, *Label5 = nullptr, *Label7 = nullptr, *Label8 = nullptr;
  QPushButton *BitBtn1 = nullptr, *SpeedButton1 = nullptr, *SpeedButton2 = nullptr,
              *SpeedButton3 = nullptr;
  QTimer *Timer1 = nullptr, *Timer2 = nullptr;

 signals:
  // The window closed: the remote-service window enables "&Тест" again.
  void closed();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void OnBlockClick(TBlockBox box);
  void ShowCounter();
  void SetChannels(const TChannels& channels);

  TServiceExchange& exchange_;
  TBlockSelection& selection_;
  TSettingsFile& ini_;
  QString console_;
  bool open_ = false;
  int seconds_ = 0;  // Timer1's count
};

}  // namespace lorvex::service
