// The configurator's operations for a command without a window: read the
// device's configuration into a configuration file, write one to the device.
// Lines go where the command's answer goes; nobody answers the no-answer
// question, so it counts as Cancel after the seven silent resends.
#pragma once

#include <string>
#include <string_view>

#include "configurator/ConfigExchange.h"

namespace lorvex::configurator {

// Exit statuses of the commands.
inline constexpr int kConfigOk = 0;
inline constexpr int kConfigDeviceFailed = 1;  // refused, unknown type or no answer
inline constexpr int kConfigBadInput = 2;      // the file cannot be used

// `console` as "N1/N2/N3"; the device under service must be chosen in the
// exchange's service state.
int ConfigReadToFile(service::TServiceExchange& service, TConfigFrameQueue& queue,
                     std::string_view console, const std::string& path);
int ConfigWriteFromFile(service::TServiceExchange& service, TConfigFrameQueue& queue,
                        std::string_view console, const std::string& path);

}  // namespace lorvex::configurator
