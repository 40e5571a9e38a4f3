#include "service/SmsBlocks.h"

#include <algorithm>
#include <span>

#include "engine/Crc8.h"
#include "service/ServiceExchange.h"

namespace lorvex::service {
namespace {

uint8_t BitIf(bool on, int bit) { return on ? static_cast<uint8_t>(1u << bit) : 0; }
bool Bit(uint8_t v, int bit) { return (v >> bit & 1) != 0; }

uint8_t Digit(const std::string& text, std::size_t i) {
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  return static_cast<uint8_t>(text[i] - '0');
}

// Characters up to a byte 0 (or a space, where the edit takes none).
std::string TextOf(std::span<const uint8_t> bytes, bool stopAtSpace) {
  std::string s;
  for (uint8_t b : bytes) {
    if (b == 0 || (stopAtSpace && b == ' ')) break;
    s += static_cast<char>(b);
  }
  return s;
}

void PadInto(const std::string& text, std::span<uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

}  // namespace

TSmsBlock SmsBlockFromFields(const TSmsFields& f) {
  using namespace smsblock;
  TSmsBlock b{};
  b[0] = kPlainCommand;
  b[1] = kL;
  b[2] = kServiceMarker;
  b[3] = kCodeWrite;
  b[kFlags] = BitIf(f.soundOnReceive, 0) | BitIf(f.timeInSms, 1) | BitIf(f.autonomous, 2) |
              BitIf(f.armOnlyAfterAlarm, 3);
  for (std::size_t p = 0; p < 3; ++p) {
    const TSmsPhone& phone = f.phones[p];
    const std::size_t at = kPhone1 + p * kPhoneStride;
    b[at] = BitIf(phone.alarms, 0) | BitIf(phone.armDisarm, 1) | BitIf(phone.other, 2);
    // An empty edit counts as "0", which gives the same ten zero digits.
    for (std::size_t d = 0; d < kPhoneDigits; d += 2)
      b[at + 1 + d / 2] = static_cast<uint8_t>(Digit(phone.number, d) << 4 | Digit(phone.number, d + 1));
  }
  b[kCheck] = Crc8(b.data(), kCheck);
  return b;
}

TSmsFields SmsFieldsFromBlock(const TSmsBlock& b) {
  using namespace smsblock;
  TSmsFields f;
  f.soundOnReceive = Bit(b[kFlags], 0);
  f.timeInSms = Bit(b[kFlags], 1);
  f.autonomous = Bit(b[kFlags], 2);
  f.armOnlyAfterAlarm = Bit(b[kFlags], 3);
  for (std::size_t p = 0; p < 3; ++p) {
    TSmsPhone& phone = f.phones[p];
    const std::size_t at = kPhone1 + p * kPhoneStride;
    phone.alarms = Bit(b[at], 0);
    phone.armDisarm = Bit(b[at], 1);
    phone.other = Bit(b[at], 2);
    for (std::size_t i = 0; i < kPhoneDigits / 2; ++i) {
      phone.number += std::to_string(b[at + 1 + i] >> 4);
      phone.number += std::to_string(b[at + 1 + i] & 0x0F);
    }
  }
  return f;
}

TNtpBlock NtpBlockFromFields(const TNtpFields& f) {
  using namespace ntpblock;
  TNtpBlock b{};
  b[0] = kPlainService;
  b[1] = kL;
  b[2] = kServiceMarker;
  b[3] = kCodeWrite;
  uint32_t region = 0;
  bool number = !f.region.empty() && f.region.size() <= 9;
  for (char c : f.region) {
    if (c < '0' || c > '9') number = false;
    else region = region * 10 + static_cast<uint32_t>(c - '0');
  }
  b[kRegion] = number ? static_cast<uint8_t>(region & 0xFF) : 255;
  PadInto(f.server, std::span<uint8_t>(b.data() + kServer, kServerSize));
  b[kBalanceFlags] = BitIf(f.ownBalance1, 0) | BitIf(f.ownBalance2, 1);
  PadInto(f.balance1, std::span<uint8_t>(b.data() + kBalance1, kBalanceSize));
  PadInto(f.balance2, std::span<uint8_t>(b.data() + kBalance2, kBalanceSize));
  b[kCheck] = Crc8(b.data(), kCheck);
  return b;
}

TNtpFields NtpFieldsFromBlock(const TNtpBlock& b) {
  using namespace ntpblock;
  TNtpFields f;
  f.server = TextOf(std::span<const uint8_t>(b.data() + kServer, kServerSize), true);
  f.region = std::to_string(b[kRegion]);
  f.ownBalance1 = Bit(b[kBalanceFlags], 0);
  f.ownBalance2 = Bit(b[kBalanceFlags], 1);
  f.balance1 = TextOf(std::span<const uint8_t>(b.data() + kBalance1, kBalanceSize), false);
  f.balance2 = TextOf(std::span<const uint8_t>(b.data() + kBalance2, kBalanceSize), false);
  return f;
}

}  // namespace lorvex::service
