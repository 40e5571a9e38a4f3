// Command line of lorvex-devsim.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/Cipher.h"
#include "tools/devsim/ConfigResponder.h"
#include "tools/devsim/DeviceSim.h"
#include "tools/devsim/ServiceResponder.h"
#include "tools/devsim/RadioResponder.h"

namespace lorvex::devsim {

// A cell index is two bytes, and every device needs a socket of its own.
inline constexpr uint32_t kMaxDevices = 65535;

struct TDevSimOptions {
  sockaddr_in server{};
  std::string serverText = "127.0.0.1:5000";
  uint32_t devices = 1;
  TConsole first{1, 1, 1};
  uint8_t function = 0x07;
  uint32_t seed = 0x10000001;
  uint64_t identifier = 0x020000000001;  // 48 bits
  uint16_t unique = 0x0001;
  TCipherConstants cipher = TCipherConstants::Defaults();
  std::string statePath;
  double keepAlivePeriod = 5.0;  // seconds, 0 = none
  double rate = 0.0;             // telegrams per second in all, 0 = by the period
  uint32_t events = 0;           // per device
  uint8_t eventCode = 0x01;
  bool timeRequests = false;
  bool echo = false;
  double duration = 10.0;  // seconds of traffic after registration
  int timeoutMs = 1000;
  bool registerOnly = false;
  bool expectLongKeepAlive = false;
  bool quiet = false;
  bool json = false;
  TConfigSetup config;  // the devices' configurators
  TServiceResponderOptions service;
  std::optional<TRadioResponder::TKind> radio;  // every device carries this extension
};

enum class TParseOutcome { Run, Help, Error };

// Parses argv into out. On Error, error says what is wrong (never showing
// cipher constants).
TParseOutcome ParseOptions(int argc, char** argv, TDevSimOptions& out, std::string& error);

std::string HelpText();

// Identity of device i: console number counted up from --first (N3 first,
// carrying into N2 and N1), seed, identifier and unique number plus i.
TDeviceIdentity IdentityOf(const TDevSimOptions& options, uint32_t index);

}  // namespace lorvex::devsim
