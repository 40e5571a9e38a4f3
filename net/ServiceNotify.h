// Tells a service manager (systemd's notification protocol) what the server
// is doing: "READY=1" once it serves, "STOPPING=1" when it begins to stop.
// Without NOTIFY_SOCKET in the environment nothing is sent.
#pragma once

#include <string_view>

namespace lorvex {

// One datagram with `state` to the socket NOTIFY_SOCKET names: a path, or
// "@name" in the abstract namespace. False when it could not be sent (or
// there is nobody to tell); the server goes on either way.
bool NotifyServiceManager(std::string_view state);

}  // namespace lorvex
