// The device's network image (APP_CONFIG): 110 bytes that are at once the
// read reply (code 11), the write request (12, or 140 with the MAC address)
// and the content of a settings file. Numbers little-endian, addresses as
// four bytes in dotted order. TNetFields is what the settings window shows;
// the conversions follow the window's rules, quirks included (a short
// address fills its last bytes, an empty one keeps them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "service/ServiceExchange.h"

namespace lorvex::service {

namespace netimage {
inline constexpr std::size_t kSize = 110;
inline constexpr uint8_t kL = 108;
inline constexpr uint8_t kCodeRead = 11;
inline constexpr uint8_t kCodeWrite = 12;
inline constexpr uint8_t kCodeWriteMac = 140;

inline constexpr std::size_t kCode = 3;
inline constexpr std::size_t kDeviceIp = 4;
inline constexpr std::size_t kMask = 8;
inline constexpr std::size_t kGateway = 12;
inline constexpr std::size_t kDns1 = 16;
inline constexpr std::size_t kDns2 = 20;
inline constexpr std::size_t kServer1 = 24;
inline constexpr std::size_t kServer2 = 28;
inline constexpr std::size_t kServer3 = 32;  // "server 1(3)"
inline constexpr std::size_t kServer4 = 36;  // "server 2(4)"
inline constexpr std::size_t kFlags1 = 40;
inline constexpr std::size_t kMac = 41;
inline constexpr std::size_t kDevicePort = 47;
inline constexpr std::size_t kPort1 = 49;
inline constexpr std::size_t kPort2 = 51;
inline constexpr std::size_t kPort3 = 53;
inline constexpr std::size_t kPort4 = 55;
inline constexpr std::size_t kConsole = 57;
inline constexpr std::size_t kApn1 = 60;
inline constexpr std::size_t kApn2 = 84;
inline constexpr std::size_t kApnSize = 24;
inline constexpr std::size_t kFlags2 = 108;
inline constexpr std::size_t kCheck = 109;
static_assert(kApn2 + kApnSize == kFlags2 && kFlags2 + 2 == kSize);
static_assert(kConsole + 3 == kApn1 && kMac + 6 == kDevicePort);
}  // namespace netimage

using TMac = std::array<uint8_t, 6>;

class TNetImage {
 public:
  TNetImage();  // header bytes set, everything else 0

  std::array<uint8_t, netimage::kSize>& Bytes() { return bytes_; }
  const std::array<uint8_t, netimage::kSize>& Bytes() const { return bytes_; }

  uint8_t U8(std::size_t offset) const { return bytes_[offset]; }
  void SetU8(std::size_t offset, uint8_t v) { bytes_[offset] = v; }
  uint16_t U16(std::size_t offset) const;
  void SetU16(std::size_t offset, uint16_t v);
  TMac Mac() const;
  void SetMac(const TMac& mac);

  // Bytes 0..3 for a write request, and the check byte.
  void SetHeader(uint8_t code);
  void SetCheck();

 private:
  std::array<uint8_t, netimage::kSize> bytes_{};
};

// The window's controls, as texts and boxes.
struct TNetFields {
  std::string deviceIp;    // Edit2
  std::string mask;        // Edit5
  std::string gateway;     // Edit4
  std::string dns1;        // Edit6
  std::string dns2;        // Edit7
  std::string server1;     // Edit8
  std::string server2;     // IpServ2
  std::string server3;     // Edit1, "server 1(3)"
  std::string server4;     // Edit21, "server 2(4)"
  std::string mac;         // edtHost
  std::string devicePort;  // Edit3
  std::string port1;       // Edit9
  std::string port2;       // PortServ2
  std::string port3;       // Edit11
  std::string port4;       // Edit22
  std::string console;     // Edit10
  std::string apn1;        // Edit14
  std::string apn2;        // Ipn2
  // flags 1
  bool dhcp = false;          // CheckBox1
  bool icmp = false;          // CheckBox2
  bool server1On = false;     // CheckEnServ1
  bool programming = false;   // CheckBox3
  bool sim1On = false;        // CheckBox6
  bool apn1Given = false;     // CheckBox7
  bool server2On = false;     // CheckEnServ2
  // flags 2
  bool sim2On = false;        // CheckEnGsmGprs2
  bool apn2Given = false;     // CheckEnIpn2
  bool server3On = false;     // CheckEnServ3
  bool secondCentre = false;  // PCN_2
  bool server4On = false;     // CheckEnServ4
  bool prioritySim1 = false;  // CheckBoxPriorSIM1
  bool monthlyBalance = false;  // CheckBoxBalMon

  bool operator==(const TNetFields&) const = default;
};

TNetFields FieldsFromImage(const TNetImage& image);

// Writes the fields into the image's data bytes (4..108); the header and the
// check byte are left to the caller. A MAC part that is not hexadecimal is
// reported with "Ошибка преобразования HEX" and gives 0.
void FieldsToImage(const TNetFields& fields, TNetImage& image, IServiceMessages& messages);

// The single conversions, exposed for the edits and their tests.
void AddressToBytes(std::string_view text, std::span<uint8_t, 4> out);
uint16_t PortFromText(std::string_view text);
std::string AddressText(std::span<const uint8_t, 4> bytes);
std::string MacText(const TMac& mac);
std::string ConsoleTextOf(std::span<const uint8_t, 3> bytes);

// The MAC service: the address as a 48-bit number, first byte most
// significant, wrapping at both ends.
TMac MacStep(const TMac& mac, int delta);

// Input filters of the window's edits. Backspace is '\b'. A refused port
// key may put a line into messages.
enum class TEditKind : uint8_t { Address, Port, Mac, Console, Apn, NtpServer, BalanceQuery,
                                 Region, Phone, Ident };
bool KeyAccepted(TEditKind kind, std::string_view text, char key, IServiceMessages* messages);

inline constexpr std::string_view kTextHexError = "Ошибка преобразования HEX";
inline constexpr std::string_view kTextPortRange = "Выход за границу диапазона.(>65535)";
inline constexpr std::string_view kTextPortNotNumber = "Ош. Преобр.";

}  // namespace lorvex::service
