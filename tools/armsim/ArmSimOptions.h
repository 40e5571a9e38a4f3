// Command line of lorvex-armsim.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/armsim/Decode.h"

namespace lorvex::armsim {

// One workstation command, sent when `at` seconds of the run have passed.
struct TScheduledCommand {
  double at = 0;
  TConsole console{};
  uint8_t code = 0;
  std::vector<uint8_t> data;
  std::string text;  // as given, for messages
};

enum class TArmSimMode {
  Workstation,    // --port: polls the server's workstation link
  SurGardTcp,     // --surgard-tcp: the SurGard receiver, listening for the server
  SurGardSerial,  // --surgard-serial: the SurGard receiver on a serial port
};

inline constexpr int kSurGardBaud = 9600;

// How the receiver answers the N-th text it reads (counted from 1, a
// repeated copy counting again); every other text gets 0x06, or 0x15 when
// it is not a valid text.
struct TScriptedReceipts {
  std::set<uint64_t> nak;      // 0x15
  std::set<uint64_t> silent;   // no receipt
  std::set<uint64_t> garbage;  // a byte that is neither
};

struct TArmSimOptions {
  TArmSimMode mode = TArmSimMode::Workstation;
  std::string port;
  std::vector<uint8_t> polls{1};  // N1 values, polled in this order, cyclically
  int intervalMs = 50;
  int answerTimeoutMs = 200;
  double duration = 0;                      // seconds, 0 = until a signal
  std::optional<uint64_t> count;            // polls; in the receiver, texts acknowledged
  std::vector<TScheduledCommand> commands;  // in order of sending
  std::set<uint8_t> noAck;                  // codes left unacknowledged
  std::optional<uint64_t> noAckCount;       // only this many such arrivals
  uint64_t noAckEvery = 0;                  // every N-th new kept frame left once; 0 = none
  bool quiet = false;
  bool json = false;

  // SurGard receiver
  uint16_t listenPort = 0;  // 0: any free one
  std::string listenAddress = "127.0.0.1";
  std::string serialPath;
  int baud = kSurGardBaud;
  TScriptedReceipts receipts;
};

enum class TParseOutcome { Run, Help, Error };

TParseOutcome ParseOptions(int argc, char** argv, TArmSimOptions& out, std::string& error);

std::string HelpText();

}  // namespace lorvex::armsim
