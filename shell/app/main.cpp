// Program entry of every edition: the edition comes from Edition.cpp,
// compiled into each executable with its own switches.
#include <sys/prctl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QApplication>
#include <QCoreApplication>

#include "engine/PrivateDirectory.h"
#include "shell/core/Edition.h"
#include "shell/app/Form1.h"
#include "shell/app/HeadlessHost.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/StopSignals.h"
#include "shell/core/CommandLine.h"

using namespace lorvex;

namespace {

// The link /proc/self/exe names the running binary whatever the working directory is. Only when it
// cannot be read is argv[0] used, made absolute against the current directory, which can miss a
// program found through PATH.
std::filesystem::path ExecutablePath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) p = std::filesystem::absolute(argv0, ec);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  // No core file and no ptrace by other processes of the user before the
  // command line is even read: the process will hold every device key.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  TCommandLine cl = ParseCommandLine(args);
  if (cl.allowCoreDump) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  std::filesystem::path exe = ExecutablePath(argv[0]);
  std::string programName = exe.filename().string();
  if (!cl.error.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), cl.error.c_str(),
                 CommandLineHelp(programName).c_str());
    return 2;
  }
  if (cl.help) {
    std::fputs(CommandLineHelp(programName).c_str(), stdout);
    return 0;
  }

  TServerPaths paths;
  paths.programName = programName;
  std::error_code ec;
  std::filesystem::path dir = cl.dataDir.empty() ? exe.parent_path()
                                                 : std::filesystem::absolute(cl.dataDir, ec);
  // The directory holds the keys: made 0700, refused when others can change it.
  std::string dirError = ec ? dir.string() + ": " + ec.message() : EnsurePrivateDirectory(dir.string());
  if (!dirError.empty()) {
    std::fprintf(stderr, "%s: каталог данных недоступен: %s\n", programName.c_str(),
                 dirError.c_str());
    return 2;
  }
  paths.dataDir = dir.string();

  const bool headless = cl.headless || !DisplayAvailable();
  if (headless) {
    QCoreApplication app(argc, argv);
    THeadlessHost host(BuildEdition(), paths);
    if (!host.Core().StartRefusal().empty()) {
      host.DrainReports();
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), host.Core().StartRefusal().c_str());
      return 2;
    }
    host.Core().SetStartRegistration(cl.registerMode, cl.registerNumber);
    host.InstallSignalHandlers();
    host.Start();
    return app.exec();
  }
  QApplication app(argc, argv);
  auto form = std::make_unique<TForm1>(BuildEdition(), paths);
  if (!form->Core().StartRefusal().empty()) {
    TMessageBoxes::Inform(form.get(), QString::fromUtf8(kProgramCaption),
                          QString::fromStdString(form->Core().StartRefusal()));
    return 2;
  }
  form->Core().SetStartRegistration(cl.registerMode, cl.registerNumber);
  TStopSignals stop([&form] { form->CloseWithoutQuestion(); });
  form->show();
  int rc = app.exec();
  form.reset();
  return rc;
}
