// lorvex-screenshots: draws every page of the main window (as started and
// with everything shown that the operator can bring onto it), the help window
// and the remote-service windows (the service console, each page of the
// network settings, the test window) into PNG files, for looking at the
// windows without a display.
//
//   lorvex-screenshots --out DIR [--edition standard|factory|installer|surgard]
//
// The window runs on a temporary data directory with interface 1 on
// loopback, the Internet check off and a few made-up devices in the table,
// so nothing leaves the machine.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "service/EngineServiceTransport.h"
#include "service/ServiceExchange.h"
#include "service/ui/FrmMain.h"
#include "service/ui/NetNastr.h"
#include "service/ui/QtServicePump.h"
#include "service/ui/TestUO.h"
#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"

using namespace lorvex;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lorvex-screenshots --out DIR [--edition standard|factory|installer|surgard]\n");
  return 2;
}

// Runs the event loop for about ms milliseconds. A plain sleep would leave layout, painting and
// timers waiting; the loop ends because the timeout is itself handled by processEvents.
void Settle(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void FillDevices(TServerCore& core) {
  struct Device {
    uint16_t cell;
    const char* address;
    uint16_t port;
    uint8_t n1, n2, n3;
    bool disabled;
  };
  const Device devices[] = {{0, "192.168.10.21", 4001, 12, 3, 0, false},
                            {1, "192.168.10.22", 4001, 7, 0, 0, false},
                            {2, "10.20.30.40", 5130, 101, 2, 1, true},
                            {4, "10.20.30.41", 5130, 45, 0, 0, false}};
  // Held over the whole loop, so the four records appear in the engine's table together. Cell 3
  // stays out of the list, which leaves a gap, and cell 2 is disabled.
  std::lock_guard<std::mutex> g(core.Engine().Lock);
  for (const Device& d : devices) {
    TClientRec& c = core.Engine().Table().Cell(d.cell);
    c.setInUse(true);
    c.setPeerAddress(d.address);
    c.setPeerPort(d.port);
    c.setConsole(d.n1, d.n2, d.n3);
    c.setDisabled(d.disabled);
  }
}

class TNoMessages final : public service::IServiceMessages {
 public:
  void Message(std::string_view) override {}
};

// The remote-service windows for the first device; nothing is sent, the
// windows are only drawn.
int ServiceWindows(TServerCore& core, const QString& prefix) {
  int saved = 0;
  core.Engine().Service().SetDeviceUnderService(0);
  {
    TfrmMain w(core);
    w.Open();
    Settle(100);
    if (w.grab().save(prefix + "frmMain.png")) ++saved;
    w.btnPassw->click();  // the access panel
    Settle(100);
    if (w.grab().save(prefix + "frmMain-access.png")) ++saved;
    w.OldCancel->click();
    w.btnLoad->click();  // the chip choice
    Settle(100);
    if (w.grab().save(prefix + "frmMain-chip.png")) ++saved;
    w.BitBtn8->click();
    w.hide();
  }
  service::TEngineServiceTransport transport(core.Engine());
  service::TQtServicePump pump;
  TNoMessages messages;
  service::TServiceExchange exchange(core.Engine().Service(), transport, pump, messages);
  {
    service::TNetNastr net(exchange, core.SettingsFile(), core.Edition().Manufacturer(),
                           core.Paths().dataDir);
    net.show();
    net.panel->show();  // the pages appear once the device has been read
    for (int i = 0; i < net.panel->count(); ++i) {
      net.panel->setCurrentIndex(i);
      Settle(100);
      if (net.grab().save(prefix + "NetNastr-" + QString::number(i) + ".png")) ++saved;
    }
    net.hide();
  }
  {
    service::TBlockSelection selection;
    service::TTestUO test(exchange, selection, core.SettingsFile());
    test.SetConsole(QStringLiteral("12/3/0"));
    test.show();
    Settle(100);
    if (test.grab().save(prefix + "TestUO.png")) ++saved;
    test.hide();
  }
  core.Engine().Service().SetDeviceUnderService(std::nullopt);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string editionName = "factory";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--edition") && i + 1 < argc) {
      editionName = argv[++i];
    } else {
      return Usage();
    }
  }
  TEdition edition{false, false, false};
  if (editionName == "factory") {
    edition.Zavod = true;
  } else if (editionName == "installer") {
    edition.Xaldei = true;
  } else if (editionName == "surgard") {
    edition.CheckSurgard = true;
  } else if (editionName != "standard") {
    return Usage();
  }
  if (out.empty()) return Usage();

  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(out));
  QTemporaryDir dir;
  if (!dir.isValid()) {
    std::fprintf(stderr, "lorvex-screenshots: no temporary directory\n");
    return 1;
  }
  {
    std::ofstream ini((dir.path() + "/srv.ini").toStdString());
    ini << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n";
  }
  TServerPaths paths;
  paths.dataDir = dir.path().toStdString();
  paths.programName = "srv";
  TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });

  TForm1 form(edition, paths);
  // Pictures only: no route or arp command reaches the machine.
  form.Core().Network().SetCommandExecutor([](const std::string&) {});
  FillDevices(form.Core());
  // The window opens at its stored default size (985 x 375), as the operator sees it.
  form.show();
  Settle(300);
  form.TrayShow();  // the standard edition went to the tray
  form.RefreshGrid();
  Settle(200);

  const QString prefix = QString::fromStdString(out) + "/" + QString::fromStdString(editionName) + "-";
  QTabWidget* tabs = form.PageControl1;
  int saved = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    if (!tabs->isTabVisible(i)) continue;
    tabs->setCurrentIndex(i);
    Settle(100);
    const QString file = prefix + QString::number(i) + "-" + tabs->widget(i)->objectName() + ".png";
    if (form.grab().save(file)) ++saved;
  }
  // Once more with everything the operator can bring onto the pages: debug
  // mode, editing with interface management and every interface in use, the
  // command repeat and the warning after saving. Nothing is applied: the
  // settings page is never locked again here.
  tabs->setCurrentWidget(form.TabNastr);
  for (const char* name : {"Otladka", "VklRedParam", "CheckBoxMetric", "SetKarta_22", "GSM_Modem",
                           "CheckPOVTORTLG", "CheckSostAvar", "CheckBoxEditingSurgard"}) {
    auto* box = form.findChild<QAbstractButton*>(name);
    if (box && !box->isHidden() && !box->isChecked()) box->click();
  }
  if (auto* save = form.findChild<QPushButton*>("SpeedButton9")) save->click();
  tabs->blockSignals(true);  // leaving the settings page would lock and apply it
  for (int i = 0; i < tabs->count(); ++i) {
    if (!tabs->isTabVisible(i)) continue;
    tabs->setCurrentIndex(i);
    Settle(100);
    const QString file =
        prefix + QString::number(i) + "-" + tabs->widget(i)->objectName() + "-all.png";
    if (form.grab().save(file)) ++saved;
  }
  tabs->blockSignals(false);
  if (auto* help = form.findChild<QPushButton*>("ButtonHelp")) {
    help->click();
    Settle(200);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "Help_1" && w->isVisible() && w->grab().save(prefix + "help.png")) ++saved;
    }
  }
  saved += ServiceWindows(form.Core(), prefix);
  form.close();
  std::printf("%d pictures in %s\n", saved, out.c_str());
  return saved > 0 ? 0 : 1;
}
