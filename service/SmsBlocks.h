// The two settings blocks that devices with recent firmware keep beside the
// network image: the SMS block (24 bytes, read 247, write 248) and the NTP
// and balance block (51 bytes, read 36, write 37), with the fields of the
// window's "SMS сервис" and "GSM" tabs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvex::service {

namespace smsblock {
inline constexpr std::size_t kSize = 24;
inline constexpr uint8_t kL = 22;
inline constexpr uint8_t kCodeRead = 247;
inline constexpr uint8_t kCodeWrite = 248;
inline constexpr std::size_t kFlags = 4;
inline constexpr std::size_t kPhone1 = 5;  // flags byte, then 5 bytes of digits
inline constexpr std::size_t kPhoneStride = 6;
inline constexpr std::size_t kPhoneDigits = 10;
inline constexpr std::size_t kCheck = 23;
static_assert(kPhone1 + 3 * kPhoneStride == kCheck);
}  // namespace smsblock

namespace ntpblock {
inline constexpr std::size_t kSize = 51;
inline constexpr uint8_t kL = 49;
inline constexpr uint8_t kLNotSupported = 3;
inline constexpr uint8_t kCodeRead = 36;
inline constexpr uint8_t kCodeWrite = 37;
inline constexpr std::size_t kRegion = 4;
inline constexpr std::size_t kServer = 5;
inline constexpr std::size_t kServerSize = 24;
inline constexpr std::size_t kBalanceFlags = 29;
inline constexpr std::size_t kBalance1 = 30;
inline constexpr std::size_t kBalance2 = 40;
inline constexpr std::size_t kBalanceSize = 10;
inline constexpr std::size_t kCheck = 50;
static_assert(kServer + kServerSize == kBalanceFlags && kBalance2 + kBalanceSize == kCheck);
}  // namespace ntpblock

using TSmsBlock = std::array<uint8_t, smsblock::kSize>;
using TNtpBlock = std::array<uint8_t, ntpblock::kSize>;

struct TSmsPhone {
  bool alarms = false;     // CheckSMS_TrPrd_n
  bool armDisarm = false;  // CheckSMS_VzSnPrd_n
  bool other = false;      // CheckSMS_ProchPrd_n
  std::string number;      // EditSMSN_n: ten digits after "+7"
  bool operator==(const TSmsPhone&) const = default;
};

struct TSmsFields {
  bool soundOnReceive = false;     // CheckSMSzvukPriem
  bool timeInSms = false;          // CheckSMSTimePriem
  bool autonomous = false;         // CheckSMSOnly
  bool armOnlyAfterAlarm = false;  // CheckPrznVzSn
  std::array<TSmsPhone, 3> phones{};
  bool operator==(const TSmsFields&) const = default;
};

// The default time server of the NTP controls (Edit12, Edit15).
inline constexpr const char* kDefaultNtpServer = "pool.ntp.org";

struct TNtpFields {
  std::string server = kDefaultNtpServer;  // Edit12
  std::string region = "3";                // Edit13
  bool ownBalance1 = false;                // CheckBox5
  bool ownBalance2 = false;                // CheckBox8
  std::string balance1;                    // Edit17
  std::string balance2;                    // Edit18
  bool operator==(const TNtpFields&) const = default;
};

// Builds the write request, check byte included. Each of the ten digit
// positions of a phone takes one character: a missing or non-digit one is 0.
TSmsBlock SmsBlockFromFields(const TSmsFields& fields);
TSmsFields SmsFieldsFromBlock(const TSmsBlock& block);

// Region: the decimal value, 255 when the text is not a number.
TNtpBlock NtpBlockFromFields(const TNtpFields& fields);
TNtpFields NtpFieldsFromBlock(const TNtpBlock& block);

}  // namespace lorvex::service
