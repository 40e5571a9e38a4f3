// The SurGard receiver mode: reads the server's Contact ID texts from a TCP
// connection it accepts or from a serial port, prints each one and answers
// it with one receipt byte, as the options script.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/armsim/ArmSimOptions.h"
#include "tools/armsim/ArmSimSummary.h"
#include "tools/armsim/Link.h"

namespace lorvex::armsim {

inline constexpr uint8_t kReceiptAck = 0x06;
inline constexpr uint8_t kReceiptNak = 0x15;
inline constexpr uint8_t kReceiptGarbage = 0x55;  // --garbage: neither of the two
// This many bytes without a terminator are taken as one (bad) text, so that
// noise cannot grow a text without end.
inline constexpr std::size_t kMaxTextBytes = 64;

class TReceiverRunner {
 public:
  // stop is set by a signal handler, which also makes wakeFd readable so
  // that a wait ends at once. Once the receiver is ready for the first
  // text, a line on notices says where it listens or what it reads.
  TReceiverRunner(const TArmSimOptions& options, const volatile std::sig_atomic_t& stop, int wakeFd,
                  std::FILE* trace, std::FILE* notices);
  ~TReceiverRunner();
  TReceiverRunner(const TReceiverRunner&) = delete;
  TReceiverRunner& operator=(const TReceiverRunner&) = delete;

  // Listens, or opens the serial port; returns an error text, empty on
  // success.
  std::string Setup();

  // Runs until the count, the duration or a signal; returns an error text
  // when the listening socket or the serial port failed on the way (stats
  // then hold what came before).
  std::string Run(TReceiverStats& stats);

 private:
  using TClock = std::chrono::steady_clock;
  enum class TWait { Ready, TimedOut, Woken, Failed };

  bool Stopped() const { return stop_ != 0 || !failure_.empty() || CountReached(); }
  bool CountReached() const { return options_.count && stats_.acknowledged >= *options_.count; }
  TWait WaitReadable(int fd, TClock::time_point deadline);
  void Accept(TClock::time_point deadline);
  void ReadTcp(TClock::time_point deadline);
  void ReadSerial(TClock::time_point deadline);
  // Splits what came into texts and answers each, until the count is
  // reached.
  void Feed(std::string_view bytes);
  // terminated: the text ended with 0x14 (which it holds no longer), else
  // it ran to kMaxTextBytes without one.
  void HandleText(const std::string& text, bool terminated);
  void Answer(const std::string& label, uint8_t receipt, const std::string& what);
  // countCut: the start of a text still held counts as a bad text.
  void CloseConnection(const std::string& why, bool countCut);
  void Trace(const char* direction, const std::string& text);

  const TArmSimOptions& options_;
  const volatile std::sig_atomic_t& stop_;
  int wakeFd_;
  std::FILE* trace_;
  std::FILE* notices_;
  bool tcp_;

  int listenFd_ = -1;
  int connectionFd_ = -1;
  std::string peer_;
  TSerialLink serial_;

  std::string pending_;                 // the start of a text whose terminator has not come
  std::set<std::string> seen_;          // valid texts
  std::set<std::string> acknowledged_;  // texts answered 0x06 at least once
  TReceiverStats stats_;
  std::string failure_;
};

}  // namespace lorvex::armsim
