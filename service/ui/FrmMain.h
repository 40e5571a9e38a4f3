// "Удаленное обслуживание.": the operator's console for the one device under
// service. Every operation but the emergency loading first has the device
// check the operator's user name and password; the pending operation waits
// in btnLoad's "Tag" meanwhile.
#pragma once

#include <functional>
#include <memory>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>

#include "service/DeviceTest.h"
#include "service/EngineServiceTransport.h"
#include "service/ProcedureProgress.h"
#include "service/ServiceExchange.h"
#include "service/firmware/FirmwareOptions.h"
#include "service/ui/QtServicePump.h"

namespace lorvex::service {
class TNetNastr;
class TTestUO;
}  // namespace lorvex::service
namespace lorvex::configurator {
class TFormConfig;
}  // namespace lorvex::configurator

namespace lorvex {

class TServerCore;

// Pending operations, kept in btnLoad's "Tag".
enum class TPendingOperation : int {
  CredentialsChange = 0,
  FirmwareUpdate = 1,
  VersionQuery = 2,
  Configurator = 3,
  NetworkSettings = 4,
  TestWindow = 5,
};

class TfrmMain : public QWidget, public service::IServiceMessages {
  Q_OBJECT

 public:
  static constexpr int kFixedWidth = 632;

  TfrmMain(TServerCore& core, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Shows the window for the device under service (FormShow).
  void Open();
  // Called once the window has closed (the main window marks it closed).
  std::function<void()> onClosed;

  // Tests drive the exchange with a scripted device and a simulated clock.
  void SetExchangeParts(service::IServiceTransport* transport, service::IServicePump* pump);

  int PendingOperation() const { return btnLoad->property("Tag").toInt(); }

  // The windows opened from here; null until first opened.
  service::TNetNastr* NetNastrWindow() const { return netNastr_.get(); }
  service::TTestUO* TestWindow() const { return testUO_.get(); }
  configurator::TFormConfig* ConfigWindow() const { return formConfig_.get(); }
  const service::TBlockSelection& BlockSelection() const { return blockSelection_; }

  // A line into the message pane.
  void Message(std::string_view line) override;

  QLabel* Label1 = nullptr;
  QLineEdit* edtHost = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label9 = nullptr;
  QLineEdit* edtLocalFile2 = nullptr;
  QToolButton* SpeedButton2 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* edtLocalFile = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QProgressBar* ProgressBar2 = nullptr;
  QPushButton* btnLoad = nullptr;
  QPushButton* btnPassw = nullptr;
  QPushButton* NetNastrButton = nullptr;
  QPushButton* ConfigPribor = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QPushButton* Test = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn9 = nullptr;
  QCheckBox* CheckBoxOtl = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn7 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn5 = nullptr;
  QLineEdit* edit_Ident = nullptr;
  QLineEdit* edtWriteIdent = nullptr;

  QGroupBox* PanelOld = nullptr;
  QLineEdit* edtOldUser = nullptr;
  QLineEdit* edtOldPassword = nullptr;
  QPushButton* OldOk = nullptr;
  QPushButton* OldCancel = nullptr;

  QGroupBox* PanelNew = nullptr;
  QLineEdit* edtNewUser = nullptr;
  QLineEdit* edtNewPassword = nullptr;
  QPushButton* NewOk = nullptr;
  QPushButton* NewCancel = nullptr;

  QGroupBox* ViborMicr = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QCheckBox* CheckNewZagr = nullptr;
  QPushButton* BitBtn6 = nullptr;
  QPushButton* BitBtn8 = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void BuildUi();
  void ReadIni();
  void WriteIni();
  void FormShow();
  void EnableOperations(bool on);
  void StartOperation(TPendingOperation op);
  void OldOkClick();
  void Cancel();
  void RunPending();
  void ChooseFile(QLineEdit* edit);
  void MakeExchange();
  void NewOkClick();
  // "Новый загрузчик", the edition and ProgressBar1 for a loading.
  service::firmware::TFirmwareOptions FirmwareOptions();
  void RunFirmwareUpdate();
  void OpenNetNastr();
  void OpenTestWindow();
  void OpenConfigurator();
  void CloseChildren();
  void EmergencyLoad87J60();
  void EmergencyUpdate4620();
  void ReadIdentClick();
  void WriteIdentClick();
  TServiceState& State();
  std::string DataDir() const;

  TServerCore& core_;
  service::TEngineServiceTransport engineTransport_;
  service::TQtServicePump qtPump_;
  service::IServiceTransport* transport_;
  service::IServicePump* pump_;
  std::unique_ptr<service::IServicePump> windowPump_;
  std::unique_ptr<service::IProcedureProgress> barProgress_;
  std::unique_ptr<service::TServiceExchange> exchange_;
  // Kept for the run of the program: reopening the test window finds the
  // selection as it was left.
  service::TBlockSelection blockSelection_;
  std::unique_ptr<service::TNetNastr> netNastr_;
  std::unique_ptr<service::TTestUO> testUO_;
  std::unique_ptr<configurator::TFormConfig> formConfig_;
  bool closing_ = false;
};

}  // namespace lorvex
