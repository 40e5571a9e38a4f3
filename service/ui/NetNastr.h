// The device network settings window "Сетевые настройки прибора.": four
// tabs over the network image, the SMS block and the NTP block of the device
// under service. The procedures and the model are TNetSettings; this window
// binds its controls to them, applies the editing switch and the input
// filters, runs the MAC service of the manufacturer edition and loads and
// saves settings files in "Network_1".
#pragma once

#include <functional>
#include <map>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "service/NetImage.h"
#include "service/NetSettings.h"
#include "service/ServiceExchange.h"
#include "shell/settings/SettingsFile.h"

class QAction;

namespace lorvex::service {

class TNetNastr : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultLeft = 27;
  static constexpr int kDefaultTop = 104;
  static constexpr int kDefaultWidth = 599;
  static constexpr int kDefaultHeight = 663;

  // `dataDir`: where "Network_1" lives. `bar`: ProgressBar1 of the
  // remote-service window.
  TNetNastr(TServiceExchange& exchange, TSettingsFile& ini, bool manufacturer, std::string dataDir,
            IProcedureProgress* bar = nullptr, QWidget* parent = nullptr);

  // The file dialogs' seam: returns the chosen path, empty when cancelled.
  using TChooser = std::function<QString(bool save, const QString& folder, const QString& name)>;
  void SetFileChooser(TChooser chooser) { chooser_ = std::move(chooser); }

  // The help memo's lines.
  static QStringList HelpLines();

  TNetSettings& Model() { return model_; }
  bool Open() const { return open_; }

  // Controls by their names.
  QPushButton* ButtonReadWEB = nullptr;
  QPushButton* ButtonWriteWEB = nullptr;
  QPushButton* SpeedButton2 = nullptr;
  QCheckBox* CheckBoxEdit = nullptr;
  QLabel* Label22 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label14 = nullptr;
  QLabel* Label15 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QTabWidget* panel = nullptr;
  QAction* FileRead = nullptr;
  QAction* FileSave = nullptr;
  // "Сервера"
  QCheckBox *CheckEnServ1 = nullptr, *CheckEnServ2 = nullptr, *CheckEnServ3 = nullptr,
            *CheckEnServ4 = nullptr, *PCN_2 = nullptr;
  QLineEdit *Edit8 = nullptr, *IpServ2 = nullptr, *Edit1 = nullptr, *Edit21 = nullptr;
  QLineEdit *Edit9 = nullptr, *PortServ2 = nullptr, *Edit11 = nullptr, *Edit22 = nullptr;
  QLineEdit* Edit10 = nullptr;
  QPushButton* Reset = nullptr;
  // "Ethernet"
  QLineEdit *Edit2 = nullptr, *Edit5 = nullptr, *Edit4 = nullptr, *Edit6 = nullptr, *Edit7 = nullptr,
            *Edit3 = nullptr, *edtHost = nullptr;
  QCheckBox *CheckBox1 = nullptr, *CheckBox2 = nullptr, *CheckBox3 = nullptr,
            *CheckBoxWriteMac = nullptr;
  QPushButton *ButtonReadOldMac = nullptr, *ButtonMacPlus = nullptr, *ButtonMacMinus = nullptr,
              *ButtonMacCurrent = nullptr;
  // "GSM"
  QCheckBox *CheckBox6 = nullptr, *CheckBox7 = nullptr, *CheckBoxPriorSIM1 = nullptr,
            *CheckBox5 = nullptr, *CheckEnGsmGprs2 = nullptr, *CheckEnIpn2 = nullptr,
            *CheckBox8 = nullptr, *CheckBoxBalMon = nullptr;
  QLineEdit *Edit14 = nullptr, *Ipn2 = nullptr, *Edit17 = nullptr, *Edit18 = nullptr;
  QLabel *Label25 = nullptr, *Label27 = nullptr, *Label28 = nullptr, *Label29 = nullptr;
  // "SMS сервис"
  QCheckBox *CheckSMSzvukPriem = nullptr, *CheckSMSTimePriem = nullptr, *CheckSMSOnly = nullptr,
            *CheckPrznVzSn = nullptr;
  std::array<QCheckBox*, 3> CheckSMS_TrPrd{}, CheckSMS_VzSnPrd{}, CheckSMS_ProchPrd{};
  std::array<QLineEdit*, 3> EditSMSN{};
  QLabel *Label43 = nullptr, *Label44 = nullptr;
  QLabel *Label21 = nullptr, *Label45 = nullptr, *Label46 = nullptr, *Label47 = nullptr,
         *Label30 = nullptr;
  QLineEdit *Edit12 = nullptr, *Edit13 = nullptr, *Edit15 = nullptr;
  QPushButton* ButtonSetNtp = nullptr;

 signals:
  // The window closed: the remote-service window resets its bar and
  // enables its operation buttons.
  void closed();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void OnRead();
  void OnWrite();
  void OnFileRead();
  void OnFileSave();
  void ApplyEditing(bool on);
  // Enabled states of the editable controls from the boxes, while editing.
  void Refresh();
  void ShowNtpControls();
  void ModelToControls();
  void ControlsToModel();
  void ShowStatus(QLabel* label, const TStatusLine& line);
  void ShowStatuses();
  void SetWorkingMac(const TMac& mac);
  void Filter(QLineEdit* edit, TEditKind kind);

  TServiceExchange& exchange_;
  TSettingsFile& ini_;
  bool manufacturer_;
  std::string dataDir_;
  TNetSettings model_;
  TChooser chooser_;
  std::map<QObject*, TEditKind> filters_;
  bool editing_ = false;
  bool open_ = false;
  TMac workingMac_{};
  TMac oldMac_{};
};

}  // namespace lorvex::service
