// lorvex-devsim: plays object devices against the relay server over UDP and
// checks every answer. See --help.
#include <csignal>
#include <memory>
#include <cstdio>
#include <string>

#include "tools/devsim/BootLoaders.h"
#include "tools/devsim/DevSimOptions.h"
#include "tools/devsim/DevSimRunner.h"
#include "tools/devsim/DevSimSummary.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvex::devsim;
  // A boot loader alone, or devices that also play one.
  std::unique_ptr<TDeviceBootLoader> bootLoader;
  if (IsBootLoaderRun(argc, argv)) {
    if (!HasServerOption(argc, argv)) return RunBootLoader(argc, argv);
    if (std::string e = TakeDeviceBootLoader(argc, argv, bootLoader); !e.empty()) {
      std::fprintf(stderr, "lorvex-devsim: %s\n", e.c_str());
      return kExitUsage;
    }
  }

  TDevSimOptions options;
  std::string error;
  switch (ParseOptions(argc, argv, options, error)) {
    case TParseOutcome::Help:
      std::fputs(HelpText().c_str(), stdout);
      std::fputs(("\n" + BootLoaderHelp()).c_str(), stdout);
      return kExitPassed;
    case TParseOutcome::Error:
      std::fprintf(stderr, "lorvex-devsim: %s\n", error.c_str());
      return kExitUsage;
    case TParseOutcome::Run: break;
  }

  // Ctrl-C ends the run early (after the answers in flight) and still prints
  // what was counted; a second one ends the program at once.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  TDevSimRunner runner(options, gStop);
  runner.SetBootLoader(bootLoader.get());
  if (error = runner.Setup(); !error.empty()) {
    std::fprintf(stderr, "lorvex-devsim: %s\n", error.c_str());
    return kExitUsage;
  }
  TDevSimStats stats;
  error = runner.Run(stats);
  const std::string summary = options.json ? SummaryJson(stats) : SummaryText(stats);
  std::fputs(summary.c_str(), stdout);
  std::fflush(stdout);
  if (!error.empty()) {
    std::fprintf(stderr, "lorvex-devsim: %s\n", error.c_str());
    return kExitFailed;
  }
  return stats.Passed() ? kExitPassed : kExitFailed;
}
