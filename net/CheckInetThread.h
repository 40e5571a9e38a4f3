// The Internet availability check: a thread of its own that pings a public
// host and feeds the results through the hysteresis into TInternetState.
// Idle until started; while started it checks every period; stopping keeps
// the last state and pending flags, and starting again checks at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/InternetHysteresis.h"
#include "engine/InternetState.h"

namespace lorvex {

inline constexpr std::chrono::milliseconds kInternetCheckPeriod{5000};
inline constexpr const char* kDefaultInternetHost = "www.google.com";

class TCheckInetThread {
 public:
  using CheckFn = std::function<bool()>;

  // Checks by one ICMP echo to internetHost with a 2000 ms reply wait.
  explicit TCheckInetThread(TInternetState& state,
                            std::string internetHost = kDefaultInternetHost);
  // Checks with the given function (which must not throw past its result).
  TCheckInetThread(TInternetState& state, CheckFn check,
                   std::chrono::milliseconds period = kInternetCheckPeriod);
  ~TCheckInetThread();

  TCheckInetThread(const TCheckInetThread&) = delete;
  TCheckInetThread& operator=(const TCheckInetThread&) = delete;

  void Start();
  void Stop();
  // Acts only on a change of the last value given: true starts, false stops.
  void SetEnabled(bool enabled);

 private:
  enum class TSignal { kStart, kStop, kTerminate, kTimeout };

  // Three auto-reset events. Pending ones are taken in the order they were
  // signalled, terminate first of all.
  class TEvents {
   public:
    void Signal(TSignal signal);
    TSignal Wait(std::optional<std::chrono::milliseconds> timeout);

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<TSignal> pending_;
  };

  void Run();
  void RunCheck();

  TInternetHysteresis hysteresis_;
  CheckFn check_;
  std::chrono::milliseconds period_;
  TEvents events_;
  std::mutex enabledMutex_;
  bool enabled_ = false;
  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace lorvex
