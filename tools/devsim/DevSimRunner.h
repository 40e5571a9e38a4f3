// Runs the simulated devices: one UDP socket per device (the server tells
// devices apart by address and port, so each needs its own), one epoll loop, a schedule of what
// each device sends next, and a time-out for every telegram.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "tools/devsim/ConfigResponder.h"
#include "tools/devsim/BootLoaders.h"
#include "tools/devsim/DevSimOptions.h"
#include "tools/devsim/DevSimSummary.h"
#include "tools/devsim/DeviceSim.h"
#include "tools/devsim/DeviceState.h"
#include "tools/devsim/SettingsResponder.h"
#include "tools/devsim/ServiceResponder.h"

namespace lorvex::devsim {

class TDevSimRunner {
 public:
  using TClock = std::chrono::steady_clock;

  // stop is polled between datagrams; a signal handler may set it.
  TDevSimRunner(const TDevSimOptions& options, volatile std::sig_atomic_t& stop);
  ~TDevSimRunner();
  TDevSimRunner(const TDevSimRunner&) = delete;
  TDevSimRunner& operator=(const TDevSimRunner&) = delete;

  // Loads the state file, raises the open-file limit and opens the sockets.
  // Returns the error text when the devices cannot be run.
  std::string Setup();

  // Registration, then traffic. Returns an error text for a failure that
  // ends the run (such as a state file that cannot be written); what the
  // server did or did not answer is only counted.
  std::string Run(TDevSimStats& stats);

  // Datagrams from the server that belong to a boot loader go here first.
  void SetBootLoader(TDeviceBootLoader* bootLoader) { bootLoader_ = bootLoader; }

 private:
  struct TSlot {
    TSimDevice device;
    int fd = -1;
    TClock::time_point sentAt{};
    uint32_t serial = 0;      // of the telegram awaiting its answer
    uint32_t generation = 0;  // of the slot's latest schedule entry
    double phase = 0;         // 0..1: where in each interval this device sends
    double nextKeepAlive = 0;
    uint32_t eventsSent = 0;
    bool timeDue = false;
    bool echoDue = false;
  };
  struct TScheduled {
    double due;  // seconds from the start of the traffic phase
    uint32_t slot;
    uint32_t generation;
    bool operator>(const TScheduled& o) const { return due > o.due; }
  };
  struct TDeadline {
    TClock::time_point at;
    uint32_t slot;
    uint32_t serial;
  };
  enum class TPhase { Registration, Traffic };

  // Paces telegrams when --rate is given; otherwise always lets them pass.
  class TPacer {
   public:
    explicit TPacer(double rate);
    bool Take(TClock::time_point now);
    TClock::time_point NextToken(TClock::time_point now) const;

   private:
    double rate_;
    double burst_;
    double tokens_;
    TClock::time_point last_{};
  };

  bool BindDevice(int fd);
  void Register();
  void Traffic();
  void Send(uint32_t index, TKind kind, TClock::time_point now);
  // Waits for datagrams or the next deadline, no later than wakeAt.
  void Poll(TClock::time_point wakeAt);
  void Receive(uint32_t index);
  void ExpireDue(TClock::time_point now);
  void Finished(uint32_t index, TKind kind);
  void Schedule(uint32_t index);
  double NextDue(const TSlot& slot) const;
  double EventTime(const TSlot& slot) const;
  void Problem(const TSlot& slot, const std::string& text);
  void Progress(const std::string& text) const;
  void Progress(TClock::time_point now);
  std::string SaveState();
  // A configurator request from the server: answered at once from the
  // device's configuration; a change is saved right away.
  void AnswerConfigurator(TSlot& slot, const sockaddr_in& from, std::span<const uint8_t> request);
  // A radio request: answered from the device's radio extension.
  void AnswerRadio(TSlot& slot, const sockaddr_in& from, std::span<const uint8_t> request);
  TRadioResponder& RadioFor(const TSlot& slot);
  double Seconds(TClock::time_point t) const;

  const TDevSimOptions& options_;
  volatile std::sig_atomic_t& stop_;
  TDevSimStats* stats_ = nullptr;
  std::vector<TSlot> slots_;
  TDeviceStates states_;
  TSettingsResponder settings_;  // answers the server's service requests
  TConfigDevices configs_;
  std::map<uint32_t, TRadioResponder> radios_;
  sockaddr_in local_{};
  uint32_t extraAddresses_ = 0;
  int epoll_ = -1;
  TPhase phase_ = TPhase::Registration;
  uint32_t inFlight_ = 0;
  TPacer pacer_;
  std::deque<TDeadline> deadlines_;
  std::priority_queue<TScheduled, std::vector<TScheduled>, std::greater<>> schedule_;
  TClock::time_point runStart_{};
  TClock::time_point lastSend_{};
  TClock::time_point nextProgress_{};
  bool keepAlivesStopped_ = false;
  std::unique_ptr<TServiceResponder> responder_;  // remote service, when asked for
  uint32_t problemsShown_ = 0;
  TDeviceBootLoader* bootLoader_ = nullptr;
};

}  // namespace lorvex::devsim
