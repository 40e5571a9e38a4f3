// Conversion of workstation frames into SurGard Contact ID messages, and the
// fixed texts the converter shows in the event pane. Pure: no port, no clock.
//
// A workstation frame is FE L n N1 N2 N3 group packet code data... CRC; only
// frames with the full console number (n = 3) are converted, so the code is
// always at offset 8. The frames come from the server's own workstation link,
// which has just written their check byte, so the check byte is not verified
// here again; the length byte must match the byte count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "surgard/SurGardMessage.h"

namespace lorvex {

// The message of one workstation frame, with one zone entry per text to send;
// nothing when the frame is not accepted, its code is not converted, or a
// mask-carrying code has no bit set in its masks. `size` is the frame's byte
// count, L + 2 for an accepted frame. With accountIncludesGroup a group of 0
// to 9 adds group x 1000 to the account N2 x 100 + N3.
std::optional<TSurGardMessage> SurGardMessageOfFrame(const uint8_t* frame, std::size_t size,
                                                     uint8_t receiver, uint8_t line,
                                                     bool accountIncludesGroup = true);

// The texts of one workstation frame, in sending order (see above).
std::vector<std::string> ConvertFrame(const uint8_t* frame, std::size_t size, uint8_t receiver,
                                      uint8_t line);

// Receiver and line of the output plus the account option, which is on from
// creation and never changes.
class TSurGardConverter {
 public:
  static constexpr uint8_t kDefaultReceiver = 99;
  static constexpr uint8_t kDefaultLine = 1;

  TSurGardConverter() = default;
  TSurGardConverter(uint8_t receiver, uint8_t line);

  // The receiver number is two digits, the line number one: other values are
  // refused and the old one kept.
  bool SetReceiver(uint8_t receiver);
  bool SetLine(uint8_t line);
  uint8_t Receiver() const { return receiver_; }
  uint8_t Line() const { return line_; }
  bool AccountIncludesGroup() const { return accountIncludesGroup_; }

  std::optional<TSurGardMessage> Message(const uint8_t* frame, std::size_t size) const;
  std::vector<std::string> Convert(const uint8_t* frame, std::size_t size) const;

 private:
  uint8_t receiver_ = kDefaultReceiver;
  uint8_t line_ = kDefaultLine;
  const bool accountIncludesGroup_ = true;
};

// Contact notices: the TCP output talks to the TQ-VPD driver.
inline constexpr std::string_view kSurGardLostTcp = "Потеря связи с драйвером TQ-VPD!";
inline constexpr std::string_view kSurGardLostSerial = "Потеря связи с COM портом SurGard!";
inline constexpr std::string_view kSurGardRestoredTcp = "Восстановление связи с драйвером TQ-VPD!";
inline constexpr std::string_view kSurGardRestoredSerial =
    "Восстановление связи с COM портом SurGard!";

std::string_view SurGardLostNotice(bool serial);
std::string_view SurGardRestoredNotice(bool serial);

// Start lines of the event pane. TCP: "...->%s:%d" with host and port; serial:
// the prefix followed by the port name.
inline constexpr std::string_view kSurGardTcpConnected = "\"SurGard\" Успешное подкл. к TCP серв.->";
inline constexpr std::string_view kSurGardSerialConnected = "\"SurGard\" Успешное подкл. к порту ";
inline constexpr std::string_view kSurGardTcpFailed = "\"SurGard\" Ошибка подкл. к TCP серв.->";
inline constexpr std::string_view kSurGardSerialFailed = "\"SurGard\" Ошибка подкл. к порту ";

std::string SurGardTcpStartLine(bool connected, std::string_view host, int port);
std::string SurGardSerialStartLine(bool connected, std::string_view portName);

// Shown in SurGard_LabelBag when a setting does not convert to a number.
inline constexpr std::string_view kSurGardBaudRateError = "Ош. преобр. BaudRate ";
inline constexpr std::string_view kSurGardTcpPortError = "Ош. преобр. порт IP";

}  // namespace lorvex
