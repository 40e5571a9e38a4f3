// What the main-window suites share: the editions, a settings file that keeps
// the window on loopback, the data folder and optional screenshots.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <fstream>
#include <string>

#include "shell/app/Form1.h"

namespace lorvex::test {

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
