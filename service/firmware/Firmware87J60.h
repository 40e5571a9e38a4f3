// The two ways of loading the Ethernet controller's firmware over TFTP.
#pragma once

#include <string>

#include "service/ServiceExchange.h"
#include "service/firmware/FirmwareOptions.h"

namespace lorvex::service::firmware {

// After the access check: tells the device under service to enter its boot
// loader before every write request. The service target must already be
// the device's recorded address. The file name must contain "87j60".
bool Load87J60(TServiceExchange& exchange, const std::string& path,
               const TFirmwareOptions& options = {});

// For a device already sitting in its boot loader: no boot-loader command,
// no name check, to options.emergencyTarget (10.0.3.1:5000).
bool EmergencyLoad87J60(TServiceExchange& exchange, const std::string& path,
                        const TFirmwareOptions& options = {});

}  // namespace lorvex::service::firmware
