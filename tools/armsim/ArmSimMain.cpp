// lorvex-armsim: plays the monitoring workstation on the server's serial
// workstation link, or the SurGard receiver the server sends its Contact ID
// texts to. See --help.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tools/armsim/ArmSimOptions.h"
#include "tools/armsim/ArmSimRunner.h"
#include "tools/armsim/ArmSimSummary.h"
#include "tools/armsim/ReceiverRunner.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
int gWakeWrite = -1;

// Also wakes the wait on the port, so a long --interval does not hold the
// end up.
void OnSignal(int) {
  gStop = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
}

constexpr int kExitNormal = 0;
constexpr int kExitPortFailed = 1;
constexpr int kExitUsage = 2;

// Sets the runner up, runs it and prints its summary, also after a failure
// on the way.
template <class TStats, class TRunner>
int RunToEnd(TRunner& runner, bool json) {
  if (const std::string error = runner.Setup(); !error.empty()) {
    std::fprintf(stderr, "lorvex-armsim: %s\n", error.c_str());
    return kExitPortFailed;
  }
  TStats stats;
  const std::string error = runner.Run(stats);
  const std::string summary =
      json ? lorvex::armsim::SummaryJson(stats) : lorvex::armsim::SummaryText(stats);
  std::fputs(summary.c_str(), stdout);
  std::fflush(stdout);
  if (!error.empty()) {
    std::fprintf(stderr, "lorvex-armsim: %s\n", error.c_str());
    return kExitPortFailed;
  }
  return kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvex::armsim;

  TArmSimOptions options;
  std::string error;
  switch (ParseOptions(argc, argv, options, error)) {
    case TParseOutcome::Help:
      std::fputs(HelpText().c_str(), stdout);
      return kExitNormal;
    case TParseOutcome::Error:
      std::fprintf(stderr, "lorvex-armsim: %s\n", error.c_str());
      return kExitUsage;
    case TParseOutcome::Run:
      break;
  }

  // A pipe or a supervisor sees each trace line as it happens.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("lorvex-armsim: pipe");
    return kExitPortFailed;
  }
  gWakeWrite = wake[1];
  // The first SIGINT or SIGTERM ends the run and still prints the summary;
  // a second one ends the program at once.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (options.mode == TArmSimMode::Workstation) {
    TArmSimRunner runner(options, gStop, wake[0], stdout);
    return RunToEnd<TArmSimStats>(runner, options.json);
  }
  TReceiverRunner runner(options, gStop, wake[0], stdout, stderr);
  return RunToEnd<TReceiverStats>(runner, options.json);
}
