// What the main-window suites share: the editions, a settings file that keeps
// the window on loopback, the data folder and optional screenshots.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/app/Form1.h"

namespace lorvex::test {

// Every window of these suites runs as root in CI: before any window exists,
// the network environment is told to record its route and arp commands
// instead of running them (a suite that wants to see them sets its own
// recorder with RecordCommands).
inline const bool kCommandsNeverRun = [] {
  ::setenv("LORVEX_TEST_COMMAND_LOG", "/dev/null", 0);
  return true;
}();

// The window's route and arp command texts go into `into`, none is run.
inline void RecordCommands(TForm1& form, std::vector<std::string>& into) {
  form.Core().Network().SetCommandExecutor(
      [&into](const std::string& text) { into.push_back(text); });
}

inline constexpr TEdition kStandard{false, false, false};
inline constexpr TEdition kFactory{true, false, false};
inline constexpr TEdition kInstaller{false, true, false};
inline constexpr TEdition kSurGard{false, false, true};

// Interface 1 on loopback at a port the system picks, so the test never takes
// a real port, and the Internet check off, so nothing leaves this machine.
// `more` follows in the file as it stands (more keys of [Form1] or further
// sections).
inline void WriteLoopbackIni(const QString& dir, const std::string& more = {}) {
  std::ofstream ini((dir + "/srv.ini").toStdString());
  ini << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n" << more;
}

// The window's files (srv.ini, the table) live in the test's own folder.
inline TServerPaths PathsIn(const QTemporaryDir& dir) {
  TServerPaths p;
  p.dataDir = dir.path().toStdString();
  p.programName = "srv";
  return p;
}

// With LORVEX_SCREENSHOT_DIR set, the window is saved as a picture to look at.
inline void MaybeScreenshot(QWidget& w, const QString& name) {
  QString dir = qEnvironmentVariable("LORVEX_SCREENSHOT_DIR");
  if (!dir.isEmpty()) w.grab().save(dir + "/" + name + ".png");
}

}  // namespace lorvex::test
