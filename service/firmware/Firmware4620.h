// Updating the main controller (PIC18F4620, 67K22, 46K22) from an Intel HEX
// file through its boot loader: checks of the file and the chip, the
// boot-loader command and the erase, then the records as text, each packet
// confirmed with the check byte of its last record.
#pragma once

#include <string>
#include <vector>

#include "service/ServiceExchange.h"
#include "service/firmware/FirmwareOptions.h"
#include "service/firmware/IntelHex.h"

namespace lorvex::service::firmware {

// The service target must already be the device's recorded address.
bool Update4620(TServiceExchange& exchange, const std::string& path,
                const TFirmwareOptions& options = {});

// For a device already in its boot loader: to options.emergencyTarget,
// without the boot-loader command, erasing with code 18.
bool EmergencyUpdate4620(TServiceExchange& exchange, const std::string& path,
                         const TFirmwareOptions& options = {});

// The packets of the new boot loader: consecutive records, each under
// kMaxPacketText characters in all. Empty when a record alone is too long.
inline constexpr std::size_t kMaxPacketText = 512;
struct THexPacket {
  std::string text;
  uint8_t lastChecksum = 0;
  std::size_t endOffset = 0;  // file position after its last record
};
std::vector<THexPacket> PackRecords(const THexFile& file, bool newBootLoader);

// The longest record the old boot loader takes (its request buffer).
inline constexpr std::size_t kMaxOldRecordText = 128;

}  // namespace lorvex::service::firmware
