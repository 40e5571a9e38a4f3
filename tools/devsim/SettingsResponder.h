// The settings a simulated device keeps for remote service, and its answers
// to the server's service requests: identifier read and write, credentials
// change, WEB enabling, the network image (read, write, write with MAC),
// the SMS block, the NTP and balance block, the version query, restart,
// channel blocking and the 87J60 restart.
//
// The store is kept per device in the state file, one line each:
//   settings N1/N2/N3 key=value ...
// with the keys ident (4 hex, the value), versions (4 hex: 87J60, main
// controller), net (210 hex: bytes 4..108 of the network image), sms (38
// hex: bytes 4..22 of the SMS block), ntp (92 hex: bytes 4..49 of the NTP
// block, or "none" when the firmware has none), user and password (hex of
// their bytes), channels (4 hex: LAN mask, SIM mask of the last blocking
// command), restarts and j60restarts (decimal counts). A device without a
// line starts from defaults; a line that does not parse is an error.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/Cipher.h"
#include "tools/devsim/DeviceSim.h"

namespace lorvex::devsim {

struct TDeviceSettings {
  uint16_t ident = 0;
  uint8_t j60Version = 69;
  uint8_t mainVersion = 40;
  std::array<uint8_t, 105> net{};  // bytes 4..108 of the network image
  std::array<uint8_t, 19> sms{};   // bytes 4..22 of the SMS block
  std::optional<std::array<uint8_t, 46>> ntp = std::array<uint8_t, 46>{};  // bytes 4..49
  std::string user = "admin";
  std::string password = "admin";
  uint8_t lanMask = 0x0F;
  uint8_t simMask = 0xFF;
  uint32_t restarts = 0;
  uint32_t j60Restarts = 0;
  bool operator==(const TDeviceSettings&) const = default;
};

// The settings a device starts with.
TDeviceSettings DefaultSettings(const TConsole& console, uint16_t ident);

std::string FormatSettingsLine(const TConsole& console, const TDeviceSettings& settings);
// Returns the error text, or an empty string.
std::string ParseSettingsLine(const std::string& line, TConsole& console, TDeviceSettings& out);

class TSettingsResponder {
 public:
  // The "settings" lines of the state file; returns the error text.
  std::string Load(const std::vector<std::string>& lines);
  std::vector<std::string> Lines() const;

  // The device's store, created from the defaults when it has none.
  TDeviceSettings& For(const TSimDevice& device);

  // The device's store when it has one.
  const TDeviceSettings* Find(const TSimDevice& device) const;

  // The pair a new store starts with (the devices' configured credentials),
  // so that the access check and a credentials change speak of one pair.
  void SetStartPair(std::string user, std::string password) {
    startUser_ = std::move(user);
    startPassword_ = std::move(password);
  }

  // When the datagram is a service request the device knows, handles it,
  // puts the answer (none for requests that get none) into reply and
  // returns true. An enciphered request is deciphered with the device's
  // counters, which then move on, as do they for an enciphered answer.
  bool Take(TSimDevice& device, std::span<const uint8_t> datagram, const TCipherConstants& cipher,
            std::vector<uint8_t>& reply);

 private:
  std::map<uint32_t, TDeviceSettings> store_;
  std::map<uint32_t, TConsole> consoles_;
  std::string startUser_, startPassword_;
};

}  // namespace lorvex::devsim
