// Page "Настройки": network interfaces, the workstation port pair, link-loss
// delay, command repeat and the options, locked until "  Вкл. Редактирование"
// is ticked. Every control edits the settings model in place as it changes
// and keeps its engine mirror; locking again writes the file and re-applies
// the network settings.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <string>
#include <vector>

#include "shell/app/Controls.h"
#include "shell/app/FormHost.h"

namespace lorvex {

class TSettingsTab : public QObject {
  Q_OBJECT

 public:
  // Builds the controls and reads the model into them in key order (the
  // window's creation); check boxes run their rules as their state changes.
  TSettingsTab(IFormHost& host, QWidget* page);

  // The edition's changes to this page, at the first showing, before the
  // engine starts.
  void ApplyEdition();
  // First showing: the mirrors taken at start, then the controls arranged
  // with editing off.
  void FormShow();

  // "  Вкл. Редактирование" ticked.
  bool Editing() const;
  // The page is being left: the lock closes, which saves and applies.
  void Leave();

  // Enter in a port field (this page's or the SurGard page's): listeners 1
  // and 2 are bound again to all addresses at EditPortServ1's port and the
  // next one.
  void QuickRebind();

  // Enables the controls from the lock, then runs the visibility rules.
  void UpravlKnopkNastr();

  QCheckBox* VklRedParam = nullptr;
  QGroupBox* GroupBoxNet = nullptr;  // "Сетевые устройства"
  QLabel* LabelIpAdr = nullptr;
  QLabel* LabelPort = nullptr;
  QLabel* LabelGateWay = nullptr;  // "Шлюз"
  QLabel* LabelActive = nullptr;   // "Активн."
  QLabel* LabelInterface1 = nullptr;
  QLabel* LabelInterface2 = nullptr;
  QLabel* LabelInterface3 = nullptr;
  QCheckBox* SetKarta_11 = nullptr;
  QCheckBox* SetKarta_22 = nullptr;
  QCheckBox* GSM_Modem = nullptr;
  TAddressList* IpAdrrServ_1 = nullptr;
  TAddressList* IpAdrrServ_2 = nullptr;
  TAddressList* IpAdrrGsm = nullptr;
  QComboBox* TmpGateWay = nullptr;  // hidden: the gateways of the last opened address list
  TDigitEdit* EditPortServ1 = nullptr;
  TDigitEdit* EditPortServ2 = nullptr;
  TDigitEdit* EditPortGSM = nullptr;
  QLineEdit* GateWay1 = nullptr;
  QLineEdit* GateWay2 = nullptr;
  QLineEdit* GateWayGSM = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QCheckBox* CheckBoxMetric = nullptr;
  QPushButton* IpPortApply = nullptr;
  QCheckBox* NastrPrib = nullptr;
  QLabel* LabelVirtPort = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* LabelPortArm = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QLabel* LabelNaruchUO = nullptr;
  QComboBox* ComboBoxNaruchUO = nullptr;
  QCheckBox* CheckDopFunc = nullptr;
  QCheckBox* CheckPOVTORTLG = nullptr;
  QLabel* LabelNPovtor = nullptr;
  QComboBox* BoxNPovtor = nullptr;
  QLabel* LabelTimePovtor = nullptr;
  QComboBox* BoxTimePovtor = nullptr;
  QCheckBox* CheckBoxBalanseGsm = nullptr;
  QCheckBox* CheckMoteKTS = nullptr;
  QCheckBox* CheckBox_Internet = nullptr;
  QCheckBox* CheckAvarOrimak = nullptr;
  QGroupBox* GroupBoxSostAvar = nullptr;
  QCheckBox* CheckSostAvar = nullptr;
  QPushButton* SpeedButton9 = nullptr;  // "Сохр. настр."
  QFrame* Panel2 = nullptr;
  QPushButton* ButtonClosePanel2 = nullptr;  // "Закрыть"

 signals:
  // " Доп. Функции" changed: the device popup's additional items follow it.
  void DopFuncChanged(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One row of the group "Сетевые устройства".
  struct TInterfaceRow {
    QCheckBox* inUse;
    TAddressList* address;
    TDigitEdit* port;
    QLineEdit* gateway;
    std::string TSettingsForm1::*addressKey;
    std::string TSettingsForm1::*portKey;
    std::string TSettingsForm1::*gatewayKey;
    const char* name;  // for the refusal message
  };

  void BuildUi(QWidget* page);
  void ConnectRules();
  void LoadFromModel();

  // Click and change rules.
  void SetKartaRule(int row);
  void MetricRule();
  void RepeatRule();
  void InternetRule();
  void NastrPribRule();
  void VirtualPortRule();
  void WorkstationPortRule();
  void EditingRule();
  void SaveSettings();
  // The warning panel lies over the page, under the save button.
  void PlacePanel2();

  // An address chosen from its list: the adapter's gateway goes with it.
  void AddressChosen(int row, int index);
  // Takes the text of an address or gateway field into the model when it
  // is a strict IPv4 address (an empty address is left to the binding's own
  // report); otherwise the old value comes back and the operator is told.
  bool CommitAddress(int row);
  bool CommitGateway(int row);
  // Every typed address and gateway checked before settings are applied or
  // written.
  void CommitTypedAddresses();
  // ApplyNetSettings with its messages in boxes.
  void ApplyNetSettings();
  void ShowActiveInterface(int index);
  void Inform(const QString& text);

  static void SetSingleLine(QComboBox* list, const std::string& text);

  IFormHost& host_;
  QWidget* page_ = nullptr;
  TInterfaceRow rows_[3]{};
  QRadioButton* radios_[3]{};
  bool committing_ = false;
  bool editionForcing_ = false;  // the edition sets controls, not the operator
};

}  // namespace lorvex
