// TFormConfig, "Конфигуратор прибора": the operator reads a device's
// configuration, edits it field by field and writes it back. It lives for the
// whole run and is shown and hidden; the exchange itself is TConfigExchange,
// driven by the window's 50 ms timer and by the frames the engine queues.
#pragma once

#include <array>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "configurator/ConfigExchange.h"

namespace lorvex {
class TSettingsFile;
}

namespace lorvex::configurator {

class TFormConfigRadio;

class TFormConfig : public QMainWindow {
  Q_OBJECT

 public:
  // Questions and messages go through these, so tests can answer them. Yes/OK
  // is true. Without a hook: real boxes, and on the offscreen platform No.
  using TAskHook = std::function<bool(const QString& caption, const QString& text)>;
  using TFileHook = std::function<QString(bool save, const QString& folder, const QString& name)>;
  static void SetAskHook(TAskHook hook);
  static void SetFileHook(TFileHook hook);

  // `surGard`: the converter is on in the main window (headings change).
  TFormConfig(service::TServiceExchange& service, TConfigFrameQueue& queue, TSettingsFile* settings,
              std::string dataDir, bool surGard, QWidget* parent = nullptr);
  ~TFormConfig() override;

  TConfigExchange& Exchange() { return exchange_; }
  TFormConfigRadio& Radio() { return *radio_; }
  // Opening for the device under service, by the remote-service window.
  void OpenFor(const QString& console);
  // Called when the window closes, so the remote-service window can enable
  // its buttons again.
  std::function<void()> onClosed;

  // UpDate_1: every control from the image.
  void UpDate_1();
  // Menu "Файл".
  void LoadFile();
  void SaveFile();

  QPushButton* ButtonRead;
  QPushButton* ButtonWrite;
  QLabel* Label6;
  QLabel* LabelTmp;
  QLabel* LabelBagRielta;
  QProgressBar* ProgressBar1;
  QTabWidget* PageControl1;
  QTimer* Timer1;
  QTimer* Timer2;
  QTimer* Timer3;

  std::array<QComboBox*, 4> ComboBoxTypeShl;
  std::array<QLineEdit*, 4> EditTimeIn;   // "Выход"
  std::array<QLineEdit*, 4> EditTimeOut;  // "Вход"
  std::array<QCheckBox*, 4> CheckRele1;
  std::array<QCheckBox*, 4> CheckRele2;
  std::array<QCheckBox*, 4> CheckSound;
  QComboBox* ComboBoxTypeRele1;
  QComboBox* ComboBoxTypeRele2;
  QLineEdit* EditTimeRele1;
  QLineEdit* EditTimeRele2;
  QLabel* LabelRele1;
  QLabel* LabelRele2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QLineEdit* EditTimeSound;
  QCheckBox* CheckBox3;
  QLineEdit* PeriodEthern;
  QLineEdit* PeriodGSM;
  QLabel* Label16;
  QCheckBox* Vsegda;
  QCheckBox* PoKnopkam;
  QCheckBox* PoSobit;
  QCheckBox* AnalTamper;
  QCheckBox* CheckVzNarSv;
  QCheckBox* CheckNapadenAvt;
  QCheckBox* CheckRemoteLight;
  QCheckBox* CheckBoxSurGardEn;
  QCheckBox* CheckBoxSob_Avar;
  QCheckBox* CheckGrafikOxr;
  QWidget* PanelVzNarSvExit;

  QTableWidget* StringGridKey;
  QPushButton* ButtonKey;
  QPushButton* Button2;
  QCheckBox* KeyDS1990;
  QCheckBox* BrelokCheck;
  QLabel* Label41;
  QLabel* Label42;
  QWidget* PanelKey;
  QLineEdit* EditKey;
  QPushButton* ButtonStopKey;
  QPushButton* ButtonWriteKey;
  QWidget* PanelSetKey;

  QTableWidget* StringGridCode;

  QCheckBox* CheckBRHSen;
  std::array<QCheckBox*, 3> CheckAdrRielt;
  QCheckBox* CheckAstraEn;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  class TView;

  QWidget* BuildParamsPage();
  QWidget* BuildKeysPage();
  QWidget* BuildCodesPage();
  QWidget* BuildRieltaPage();
  QWidget* BuildAstraPage();
  void WriteHeadings();
  void ShowTimes();
  void ShowOutputMode(int output);
  void LeaveTimeField(QLineEdit* field, std::size_t offset, QCheckBox* always);
  void LeavePeriod(QLineEdit* field, std::size_t offset, int low, int high);
  bool PeriodKey(QLineEdit* field, int key, const QString& text);
  void StoreCodeTable();
  void StoreKeyTable();
  void ToggleMark(QTableWidget* grid, int row, int column, int oneHotFirst, const QString& mark);
  void StartKeyRead();
  void KeyEntered();
  void StopKey();
  void WriteKey();
  void DeleteKey();
  void Drain();
  void ResetProgress();
  void ButtonsEnabled(bool on);

  TConfigFrameQueue& queue_;
  TSettingsFile* settings_;
  std::string dataDir_;
  bool surGard_;
  std::unique_ptr<TView> view_;
  std::unique_ptr<TFormConfigRadio> radio_;  // the radio pages; hands the exchange's view on
  TConfigExchange exchange_;
  std::array<uint8_t, 8> keyBytes_{};
  bool filling_ = false;  // controls being filled from the image
};

}  // namespace lorvex::configurator
