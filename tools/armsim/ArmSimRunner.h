// The workstation's side of the link: the poll loop, the acknowledgements,
// the commands and the per-frame trace.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/armsim/ArmSimOptions.h"
#include "tools/armsim/ArmSimSummary.h"
#include "tools/armsim/Link.h"

namespace lorvex::armsim {

class TArmSimRunner {
 public:
  // stop is set by a signal handler, which also makes wakeFd readable so
  // that a wait ends at once.
  TArmSimRunner(const TArmSimOptions& options, const volatile std::sig_atomic_t& stop, int wakeFd,
                std::FILE* trace);

  // Opens the port; returns an error text, empty on success.
  std::string Setup();

  // Runs until the count, the duration or a signal; returns an error text
  // when the port failed on the way (stats then hold what came before).
  std::string Run(TArmSimStats& stats);

 private:
  using TClock = std::chrono::steady_clock;

  struct TPendingCommand {
    TConsole console;
    uint8_t packet;
  };

  bool Stopped() const { return stop_ != 0 || !failure_.empty(); }
  void Send(const std::vector<uint8_t>& frame);
  void SendCommand(const TScheduledCommand& command);
  // Reads and handles frames until the deadline; with untilFrame, ends at
  // the first valid frame. Returns whether one came.
  bool Pump(TClock::time_point deadline, bool untilFrame);
  bool Handle(const TLinkItem& item);
  void HandleFrame(const std::vector<uint8_t>& frame, const TFrameView& view);
  bool LeaveUnacknowledged(const TFrameView& view, bool again);
  void MatchCommand(const TFrameView& view);
  void Trace(const char* direction, const std::vector<uint8_t>& bytes, const std::string& text);

  const TArmSimOptions& options_;
  const volatile std::sig_atomic_t& stop_;
  int wakeFd_;
  std::FILE* trace_;
  TSerialLink link_;
  TFrameReader reader_;
  TClock::time_point lastByte_{};
  TArmSimStats stats_;
  std::string failure_;

  uint8_t nextCommandPacket_ = 1;
  std::deque<TPendingCommand> pending_;
  std::vector<uint8_t> lastAwaiting_;  // the last frame that waited for an acknowledgement
  bool lastAcknowledged_ = false;
  std::optional<uint64_t> noAckLeft_;
  uint64_t newKept_ = 0;  // new frames that waited for an acknowledgement, for --no-ack-every
};

}  // namespace lorvex::armsim
