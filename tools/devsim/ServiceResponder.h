// The simulated devices' side of remote service: plain service requests from
// the server (types 0xEF and 0xFE with 0x55) are answered here, before the
// device looks at the datagram as an answer to its own telegrams. Each
// request code has its handler; a new one is one Add() call, in a file of
// its own, from RegisterHandlers().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::devsim {

enum class TAccessMode : uint8_t {
  Check,   // the configured pair is accepted, anything else refused
  Refuse,  // 0x81 to every user name, 0x82 to every password
  Silent,  // no answer to either
};

struct TServiceResponderOptions {
  bool enabled = false;   // any service option switches the responder on
  bool silent = false;    // no answer to any service request
  uint8_t versionLength = 9;  // L of the version reply: 5 or 9
  uint8_t chip = 0;           // main controller type in the long version reply
  TAccessMode access = TAccessMode::Check;
  std::string user;  // from the credentials file
  std::string password;
  bool haveCredentials = false;
};

// The responder's command-line options, for the simulator's option table.
struct TServiceOption {
  const char* name;
  bool takesValue;
  std::function<std::string(std::string_view)> take;  // error text or ""
};
std::vector<TServiceOption> ServiceOptions(TServiceResponderOptions& o);
std::string ServiceHelpText();

// Reads the two lines (user name, password) of a file that only its owner
// may read; an error text or "".
std::string ReadCredentialsFile(const std::string& path, std::string& user, std::string& password);

class TServiceResponder {
 public:
  using TBytes = std::vector<uint8_t>;
  // The reply to a request (its check byte already right), or none.
  using THandler = std::function<std::optional<TBytes>(std::span<const uint8_t> request)>;

  explicit TServiceResponder(const TServiceResponderOptions& options);

  void Add(uint8_t code, THandler handler) { handlers_[code] = std::move(handler); }

  // What a device with a settings store of its own answers from it: its
  // pair (which service may have changed) and its firmware versions.
  struct TOwn {
    std::string_view user, password;
    uint8_t j60Version = 0, mainVersion = 0;
  };

  // True when `datagram` is a service request of a known code; `reply` then
  // holds the answer, or is empty when the device stays silent. The access
  // check and the version query take `own` when given, else the configured
  // credentials and the fixed versions.
  bool Handle(std::span<const uint8_t> datagram, TBytes& reply, const TOwn* own = nullptr);

  uint64_t Requests() const { return requests_; }
  const TServiceResponderOptions& Options() const { return options_; }

  // A plain reply 0xEF, L, 0x55, code, data, check byte.
  static TBytes Reply(uint8_t code, std::span<const uint8_t> data = {});

 private:
  void RegisterHandlers();

  const TServiceResponderOptions& options_;
  std::map<uint8_t, THandler> handlers_;
  uint64_t requests_ = 0;
  const TOwn* own_ = nullptr;  // during Handle
};

}  // namespace lorvex::devsim
