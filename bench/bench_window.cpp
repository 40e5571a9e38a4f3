// The device grid of the main window with a full table: a rebuild from the
// table (what every change of the table's shape costs the window thread)
// and a sort. Drawn offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/ServiceTab.h"

using namespace lorvex;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_window";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// A window that is never shown (nothing binds) over a table of `cells`
// devices, all in use.
struct TGridWindow {
  QTemporaryDir dir;
  std::unique_ptr<TForm1> form;

  explicit TGridWindow(std::size_t cells) {
    App();
    std::ofstream((dir.path() + "/srv.ini").toStdString())
        << "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=0\n";
    TServerPaths paths;
    paths.dataDir = dir.path().toStdString();
    paths.programName = "srv";
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form = std::make_unique<TForm1>(TEdition{true, false, false}, paths);
    std::lock_guard<std::mutex> g(form->Core().Engine().Lock);
    std::vector<TClientRec> records(cells);
    for (std::size_t i = 0; i < cells; ++i) {
      TClientRec& c = records[i];
      c.setInUse(true);
      c.setPeerAddress("10.20." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250));
      c.setPeerPort(static_cast<uint16_t>(4000 + i % 1000));
      c.setConsole(static_cast<uint8_t>(i * 7919 % 256), static_cast<uint8_t>(i / 256), 0);
    }
    form->Core().Engine().Table().Replace(std::move(records));
  }
};

void BM_GridRebuild(benchmark::State& state) {
  TGridWindow w(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) w.form->Service().RefreshGrid();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GridRebuild)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_GridRebuildAndSort(benchmark::State& state) {
  TGridWindow w(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) w.form->Service().RefreshAndSort();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GridRebuildAndSort)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
