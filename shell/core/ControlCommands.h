// The verbs of the control command, run on the thread that runs the windows'
// procedures, with the same procedure objects and the host's pump. A new
// verb is one entry of the verb table; a new service operation is one entry
// of the operation table, a procedure on a TServiceExchange.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/ServiceExchange.h"
#include "service/SettingsFields.h"
#include "shell/core/ControlServer.h"

namespace lorvex {

class TServerCore;
namespace configurator {
class TConfigFrameQueue;
}

namespace control {

// What an operation works with, and the data it found (shown as
// "name: value" lines, or as the "data" object of the JSON answer).
struct TOperationCall {
  service::TServiceExchange& exchange;
  const TControlRequest& request;
  bool debug;
  configurator::TConfigFrameQueue& configFrames;  // the engine's configurator frames
  std::optional<TServiceTarget> recordedPeer;      // the device's last address
  bool manufacturer;
  std::vector<service::TNamedField> data;
  // A list after the fields: one line each, and in the JSON answer the
  // array `listName` of the data object, one object each.
  std::string listName;
  std::vector<std::string> listLines;
  std::vector<std::string> listJson;
  std::string error;  // with TExit::Usage: why
};

// One service operation, run after a granted access check with the
// request's arguments (their count already checked, and `check` passed
// before service starts).
struct TServiceOperation {
  std::string_view name;
  std::size_t minArgs;
  std::size_t maxArgs;
  bool newCredentials;  // takes a new user name and password
  std::function<std::string(const TControlRequest&)> check;  // the usage error, or empty
  std::function<TExit(TOperationCall&)> run;
};

class TControlCommands {
 public:
  // `pump`: the host's wait step (a short nested event loop in the server).
  TControlCommands(TServerCore& core, service::IServicePump& pump);

  void Handle(const TControlRequest& request, TControlConnection& connection);

  // How long the start of service may wait for the workstation link to
  // report it before the exchange begins.
  static constexpr uint32_t kNoticeWaitMs = 10000;

 private:
  void Status(const TControlRequest& request, TControlConnection& c);
  void Devices(const TControlRequest& request, TControlConnection& c);
  void Events(const TControlRequest& request, TControlConnection& c);
  void Service(const TControlRequest& request, TControlConnection& c);
  void Emergency(const TControlRequest& request, TControlConnection& c);

  struct TVerb {
    std::string_view name;
    bool device;       // needs "device"
    bool credentials;  // needs "user" and "password"
    std::size_t minArgs;  // arguments of a verb without a device
    std::size_t maxArgs;
    void (TControlCommands::*run)(const TControlRequest&, TControlConnection&);
  };
  static const TVerb kVerbs[];

 public:
  static std::span<const TServiceOperation> Operations();

 private:

  TServerCore& core_;
  service::IServicePump& pump_;
};

}  // namespace control
}  // namespace lorvex
