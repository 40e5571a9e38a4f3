// Additional device functions: requests of the server's own making (channel
// type, signal level, balance, switching off for non-payment) injected into
// the workstation link, and the device's answers shown in the event pane.
#pragma once

#include <cstdint>

namespace lorvex {

class TEngine;

enum class DopRequestKind : uint8_t {
  ChannelType = 0,
  SignalSim1 = 1,
  SignalSim2 = 2,
  BalanceSim1 = 3,
  BalanceSim2 = 4,
  SwitchOff = 5,
  SwitchOn = 6,
};

class TDopFunc {
 public:
  explicit TDopFunc(TEngine& engine) : engine_(engine) {}

  // Builds the request for the cell and hands it to the serial worker as an
  // injected workstation frame. Under Lock.
  void DopRequest(uint16_t cell, DopRequestKind request);

  // Called for every event of a registered device before it is queued for
  // the workstation; returns true when the event is kept from it. Under Lock.
  bool DopAnswer(uint16_t cell, const uint8_t* event);

  uint8_t InjectedPacketCounter() const { return counter_; }

 private:
  TEngine& engine_;
  uint8_t counter_ = 0;
};

}  // namespace lorvex
