// The radio extension's operations for a command without a window: read the
// extension's settings and bound devices, read their states, and bind,
// remove or set network parameters through the same pending cycle the
// window runs (change notice, image read, settings read, write-back).
// Lines go where the command's answer goes; the exit statuses are those of
// the configurator's commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/ConfigCommands.h"
#include "configurator/RadioExtension.h"

namespace lorvex::configurator {

struct TRadioListing {
  bool fitted = false;
  TRadioKind kind = TRadioKind::Rielta;
  // Rielta: network number, letter, new protocol, check-in item, missed check-ins.
  // Astra: letter and control period (10 s units).
  uint8_t network = 0, letter = 0, checkInItem = 0, missed = 0, period = 0;
  bool newProtocol = false;
  std::string controlPeriod;  // Rielta, as the network window shows it
  struct TDevice {
    int row = 0;  // 1..32
    std::string type, name, channel, section, zone, owner;
    // After a state reading: the four "A"/"H" marks, level and triggers.
    std::string marks, level, triggers;
  };
  std::vector<TDevice> devices;
};

enum class TRadioOp : uint8_t { BindDetectors, BindInterfaces, Remove, RemoveAll, Network };

struct TRadioOperation {
  TRadioOp op = TRadioOp::BindDetectors;
  int row = 0;  // Remove: the table row 1..32
  // Network: Rielta number, letter, new protocol, check-in item, missed;
  // Astra letter and period.
  uint8_t network = 0, letter = 0, checkInItem = 0, missed = 0, period = 0;
  bool newProtocol = false;
};

// `console` as "N1/N2/N3"; the device under service must be chosen in the
// service state.
int RadioRead(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
              TRadioListing& out);
int RadioState(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
               TRadioListing& out);
// Waits for the change notice as long as the operation's window would run
// (binding 100 s, removal 64 s, network 30 s or 80 s) and for the cycle
// after it; `out` is the listing read back.
int RadioOperate(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
                 const TRadioOperation& operation, TRadioListing& out);

}  // namespace lorvex::configurator
