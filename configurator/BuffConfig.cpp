#include "configurator/BuffConfig.h"

#include <cstdio>

namespace lorvex::configurator {

namespace {


int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

char DigitChar(uint8_t nibble) { return "0123456789ABCDEF"[nibble & 0x0F]; }

}  // namespace

void TBuffConfig::ChSTrevVkl(int loop) {
  if (loop < 0 || loop >= kLoopCount) return;
  const uint8_t type = LoopType(loop);
  if (type != kLoopAlarm && type != kLoopUnused) return;
  bytes_[off::kLoopTimeExit + loop] = 0;
  bytes_[off::kLoopTimeEntry + loop] = 0;
  const uint8_t bit = static_cast<uint8_t>(1u << loop);
  SetBit(off::kRele1Map, bit, false);
  SetBit(off::kRele2Map, bit, false);
  SetBit(off::kSoundMap, bit, false);
}

uint8_t TBuffConfig::OutputMode(int output) const {
  return output == 0 ? bytes_[off::kRele1Mode] & 0x0F : bytes_[off::kRele2Mode];
}

void TBuffConfig::SetOutputMode(int output, uint8_t mode) {
  if (output == 0)
    bytes_[off::kRele1Mode] = static_cast<uint8_t>((bytes_[off::kRele1Mode] & 0x80) | (mode & 0x0F));
  else
    bytes_[off::kRele2Mode] = mode;
}

void TBuffConfig::SetRielta(bool on) {
  SetBit(off::kFlagsA, flagA::kRielta, on);
  if (on) SetBit(off::kFlagsA, flagA::kAstra, false);
}

void TBuffConfig::SetAstra(bool on) {
  SetBit(off::kFlagsA, flagA::kAstra, on);
  if (on) SetBit(off::kFlagsA, flagA::kRielta, false);
}

void TBuffConfig::SetDs1990(bool on) {
  SetBit(off::kFlagsB, flagB::kDs1990, on);
  if (on) SetBit(off::kFlagsB, flagB::kFob, false);
}

void TBuffConfig::SetFob(bool on) {
  SetBit(off::kFlagsB, flagB::kFob, on);
  if (on) SetBit(off::kFlagsB, flagB::kDs1990, false);
}

std::string TBuffConfig::CodeText(int record, int field) const {
  const std::size_t at = off::kCodes + static_cast<std::size_t>(record) * off::kCodeRecordSize +
                         static_cast<std::size_t>(field) * 2;
  const uint8_t b0 = bytes_[at], b1 = bytes_[at + 1];
  if (b0 == 0 && b1 == 0) return {};
  return {DigitChar(b0), DigitChar(b0 >> 4), DigitChar(b1), DigitChar(b1 >> 4)};
}

void TBuffConfig::SetCodeText(int record, int field, const std::string& digits) {
  const std::size_t at = off::kCodes + static_cast<std::size_t>(record) * off::kCodeRecordSize +
                         static_cast<std::size_t>(field) * 2;
  auto d = [&](std::size_t i) { return static_cast<uint8_t>((digits[i] - '0') & 0x0F); };
  for (char c : digits)
    if (c < '0' || c > '9') return;
  if (digits.size() < 3) {
    bytes_[at] = 0;
    bytes_[at + 1] = 0;
    return;
  }
  bytes_[at] = static_cast<uint8_t>(d(0) | d(1) << 4);
  // A three-digit code keeps byte 1 as it was; codes are entered with four.
  if (digits.size() >= 4) bytes_[at + 1] = static_cast<uint8_t>(d(2) | d(3) << 4);
}

std::string TBuffConfig::KeyText(int key) const {
  const std::size_t at = off::kKeyCodes + static_cast<std::size_t>(key - 1) * 4;
  if (bytes_[at] == 0 && bytes_[at + 1] == 0 && bytes_[at + 2] == 0 && bytes_[at + 3] == 0) return {};
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", bytes_[at + 3], bytes_[at + 2],
                bytes_[at + 1], bytes_[at]);
  return text;
}

bool TBuffConfig::SetKeyText(int key, const std::string& hex) {
  uint8_t code[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 8 && i < hex.size(); ++i) {
    const int v = HexValue(hex[i]);
    if (v < 0) return false;
    // Digit pair p (0..3) is byte 3 - p, high nibble first.
    const std::size_t byte = 3 - i / 2;
    code[byte] = static_cast<uint8_t>(code[byte] | (i % 2 == 0 ? v << 4 : v));
  }
  const std::size_t at = off::kKeyCodes + static_cast<std::size_t>(key - 1) * 4;
  for (int i = 0; i < 4; ++i) bytes_[at + i] = code[i];
  return true;
}

void TBuffConfig::NormalizeForShow() {
  for (int loop = 0; loop < kLoopCount; ++loop) {
    const uint8_t max = loop == 3 ? kLoop4TypeMax : kLoopTypeMax;
    if (LoopType(loop) > max) SetLoopType(loop, 0);
  }
  if ((bytes_[off::kRele1Mode] & 0x0F) > kOutputModeMax) bytes_[off::kRele1Mode] = 0;
  if (bytes_[off::kRele2Mode] > kOutputModeMax) bytes_[off::kRele2Mode] = 0;
}

void TBuffConfig::ZeroBeforeWrite() {
  std::fill_n(bytes_.begin() + off::kZeroedBeforeWrite, 4, 0);
}

std::string VersionText(uint8_t v) {
  return std::to_string(v / 10 + 1) + "." + std::to_string(v % 10);
}

}  // namespace lorvex::configurator
