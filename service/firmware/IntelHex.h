// Intel HEX files for the main controller's boot loader. The file comes from
// outside, so the reader is strict: every record is checked (form, length,
// digits, check byte, type) before anything is sent, and a refusal names
// the line and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::service::firmware {

enum class THexRecordType : uint8_t {
  Data = 0,
  EndOfFile = 1,
  ExtendedSegment = 2,
  StartSegment = 3,
  ExtendedLinear = 4,
  StartLinear = 5,
};

struct THexRecord {
  std::string text;  // ':' through the check digits, without the line end
  uint8_t count = 0;
  uint16_t address = 0;
  THexRecordType type = THexRecordType::Data;
  std::vector<uint8_t> data;
  uint8_t checksum = 0;
  std::size_t endOffset = 0;  // file position after the record's line end
  std::size_t line = 0;       // 1-based
};

struct THexFile {
  std::vector<THexRecord> records;  // the end-of-file record included
  std::size_t size = 0;             // bytes of the file
};

struct THexError {
  std::size_t line = 0;  // 0 when it concerns the whole file
  std::string reason;    // Russian, for the message pane
};

// One record, ':' through its check digits (no line end).
std::optional<THexRecord> ParseHexRecord(std::string_view text, THexError& error);

// Lines end in CR LF (as the boot loader's tools write them) or in LF alone
// (as Linux tools do); the line ends never reach the device. The file must
// end with the end-of-file record and hold nothing after it.
std::optional<THexFile> ParseIntelHex(std::string_view text, THexError& error);

// One message-pane line for a refusal.
std::string HexErrorText(const THexError& error);

// The program image the records describe: absolute address -> byte.
// Refuses records that write one address twice.
std::optional<std::map<uint32_t, uint8_t>> HexImage(const THexFile& file, THexError& error);

// The image as one block from its lowest to its highest address, gaps
// filled with fill; nothing when that block would exceed maxSpan bytes
// (addresses may lie up to 4 GiB apart).
std::optional<std::vector<uint8_t>> FlatImage(const std::map<uint32_t, uint8_t>& image,
                                              uint8_t fill = 0xFF,
                                              std::size_t maxSpan = std::size_t{1} << 24);

}  // namespace lorvex::service::firmware
