#include "service/NetImage.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "engine/Crc8.h"

namespace lorvex::service {

using namespace netimage;

namespace {

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Digits of the given base only; nullopt for anything else, an empty text
// or a value beyond 32 bits.
std::optional<uint32_t> Number(std::string_view text, uint32_t base) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// The split of the address, MAC and console edits: part k gives byte k, the
// last part also fills the bytes it does not reach, and an empty text leaves
// the bytes as they were.
template <typename Convert>
void SplitInto(std::string_view text, char sep, std::span<uint8_t> out, Convert convert) {
  if (text.empty()) return;
  const auto parts = Split(text, sep);
  for (std::size_t k = 0; k < out.size(); ++k)
    out[k] = convert(parts[k < parts.size() ? k : parts.size() - 1]);
}

void ApnToBytes(std::string_view text, std::span<uint8_t> out) {
  if (text.empty()) {
    std::fill(out.begin(), out.end(), uint8_t{' '});
    return;
  }
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

std::string ApnText(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    if (b == 0 || b == ' ') break;
    s += static_cast<char>(b);
  }
  return s;
}

bool Bit(uint8_t v, int bit) { return (v >> bit & 1) != 0; }
uint8_t BitIf(bool on, int bit) { return on ? static_cast<uint8_t>(1u << bit) : 0; }

std::span<uint8_t, 4> Four(TNetImage& image, std::size_t offset) {
  return std::span<uint8_t, 4>(image.Bytes().data() + offset, 4);
}
std::span<const uint8_t, 4> Four(const TNetImage& image, std::size_t offset) {
  return std::span<const uint8_t, 4>(image.Bytes().data() + offset, 4);
}

std::size_t Count(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

TNetImage::TNetImage() { SetHeader(kCodeRead); }

uint16_t TNetImage::U16(std::size_t offset) const {
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

void TNetImage::SetU16(std::size_t offset, uint16_t v) {
  bytes_[offset] = static_cast<uint8_t>(v & 0xFF);
  bytes_[offset + 1] = static_cast<uint8_t>(v >> 8);
}

TMac TNetImage::Mac() const {
  TMac m{};
  std::copy_n(bytes_.begin() + kMac, m.size(), m.begin());
  return m;
}

void TNetImage::SetMac(const TMac& mac) { std::copy(mac.begin(), mac.end(), bytes_.begin() + kMac); }

void TNetImage::SetHeader(uint8_t code) {
  bytes_[0] = kPlainService;
  bytes_[1] = kL;
  bytes_[2] = kServiceMarker;
  bytes_[kCode] = code;
}

void TNetImage::SetCheck() { bytes_[kCheck] = Crc8(bytes_.data(), kCheck); }

void AddressToBytes(std::string_view text, std::span<uint8_t, 4> out) {
  SplitInto(text, '.', out, [](std::string_view part) {
    auto v = Number(part, 10);
    return static_cast<uint8_t>(v ? *v & 0xFF : 255);
  });
}

uint16_t PortFromText(std::string_view text) {
  auto v = Number(text, 10);
  // A value beyond 16 bits is no port; the edit's filter never lets one in.
  return v && *v <= 0xFFFF ? static_cast<uint16_t>(*v) : 0xFFFF;
}

std::string AddressText(std::span<const uint8_t, 4> b) {
  char s[20];
  std::snprintf(s, sizeof s, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return s;
}

std::string MacText(const TMac& m) {
  char s[20];
  std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return s;
}

std::string ConsoleTextOf(std::span<const uint8_t, 3> b) {
  char s[16];
  std::snprintf(s, sizeof s, "%d/%d/%d", b[0], b[1], b[2]);
  return s;
}

TNetFields FieldsFromImage(const TNetImage& image) {
  TNetFields f;
  f.deviceIp = AddressText(Four(image, kDeviceIp));
  f.mask = AddressText(Four(image, kMask));
  f.gateway = AddressText(Four(image, kGateway));
  f.dns1 = AddressText(Four(image, kDns1));
  f.dns2 = AddressText(Four(image, kDns2));
  f.server1 = AddressText(Four(image, kServer1));
  f.server2 = AddressText(Four(image, kServer2));
  f.server3 = AddressText(Four(image, kServer3));
  f.server4 = AddressText(Four(image, kServer4));
  f.mac = MacText(image.Mac());
  f.devicePort = std::to_string(image.U16(kDevicePort));
  f.port1 = std::to_string(image.U16(kPort1));
  f.port2 = std::to_string(image.U16(kPort2));
  f.port3 = std::to_string(image.U16(kPort3));
  f.port4 = std::to_string(image.U16(kPort4));
  f.console = ConsoleTextOf(std::span<const uint8_t, 3>(image.Bytes().data() + kConsole, 3));
  f.apn1 = ApnText(std::span<const uint8_t>(image.Bytes().data() + kApn1, kApnSize));
  f.apn2 = ApnText(std::span<const uint8_t>(image.Bytes().data() + kApn2, kApnSize));
  const uint8_t f1 = image.U8(kFlags1);
  f.dhcp = Bit(f1, 0);
  f.icmp = Bit(f1, 2);
  f.server1On = Bit(f1, 3);
  f.programming = Bit(f1, 4);
  f.sim1On = Bit(f1, 5);
  f.apn1Given = Bit(f1, 6);
  f.server2On = Bit(f1, 7);
  const uint8_t f2 = image.U8(kFlags2);
  f.sim2On = Bit(f2, 0);
  f.apn2Given = Bit(f2, 1);
  f.server3On = Bit(f2, 2);
  f.secondCentre = Bit(f2, 3);
  f.server4On = Bit(f2, 4);
  f.prioritySim1 = Bit(f2, 5);
  f.monthlyBalance = Bit(f2, 6);
  return f;
}

void FieldsToImage(const TNetFields& f, TNetImage& image, IServiceMessages& messages) {
  auto& b = image.Bytes();
  SplitInto(f.mac, ':', std::span<uint8_t>(b.data() + kMac, 6), [&messages](std::string_view part) {
    auto v = Number(part, 16);
    if (!v) {
      messages.Message(kTextHexError);
      return uint8_t{0};
    }
    return static_cast<uint8_t>(*v & 0xFF);
  });
  AddressToBytes(f.deviceIp, Four(image, kDeviceIp));
  AddressToBytes(f.mask, Four(image, kMask));
  AddressToBytes(f.gateway, Four(image, kGateway));
  AddressToBytes(f.dns1, Four(image, kDns1));
  AddressToBytes(f.dns2, Four(image, kDns2));
  AddressToBytes(f.server1, Four(image, kServer1));
  AddressToBytes(f.server2, Four(image, kServer2));
  AddressToBytes(f.server3, Four(image, kServer3));
  AddressToBytes(f.server4, Four(image, kServer4));
  image.SetU16(kDevicePort, PortFromText(f.devicePort));
  image.SetU16(kPort1, PortFromText(f.port1));
  image.SetU16(kPort2, PortFromText(f.port2));
  image.SetU16(kPort3, PortFromText(f.port3));
  image.SetU16(kPort4, PortFromText(f.port4));
  SplitInto(f.console, '/', std::span<uint8_t>(b.data() + kConsole, 3), [](std::string_view part) {
    auto v = Number(part, 10);
    return static_cast<uint8_t>(v ? *v & 0xFF : 0);
  });
  ApnToBytes(f.apn1, std::span<uint8_t>(b.data() + kApn1, kApnSize));
  ApnToBytes(f.apn2, std::span<uint8_t>(b.data() + kApn2, kApnSize));
  image.SetU8(kFlags1, BitIf(f.dhcp, 0) | BitIf(f.icmp, 2) | BitIf(f.server1On, 3) |
                           BitIf(f.programming, 4) | BitIf(f.sim1On, 5) | BitIf(f.apn1Given, 6) |
                           BitIf(f.server2On, 7));
  image.SetU8(kFlags2, BitIf(f.sim2On, 0) | BitIf(f.apn2Given, 1) | BitIf(f.server3On, 2) |
                           BitIf(f.secondCentre, 3) | BitIf(f.server4On, 4) |
                           BitIf(f.prioritySim1, 5) | BitIf(f.monthlyBalance, 6));
}

TMac MacStep(const TMac& mac, int delta) {
  uint64_t v = 0;
  for (uint8_t b : mac) v = v << 8 | b;
  v = (v + static_cast<uint64_t>(static_cast<int64_t>(delta))) & 0xFFFFFFFFFFFFull;
  TMac out{};
  for (int i = 5; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

bool KeyAccepted(TEditKind kind, std::string_view text, char key, IServiceMessages* messages) {
  const bool backspace = key == '\b';
  switch (kind) {
    case TEditKind::Address:
      if (backspace || IsDigit(key)) return true;
      return key == '.' && Count(text, '.') < 3;
    case TEditKind::Mac:
      if (backspace || IsHex(key)) return true;
      return key == ':' && Count(text, ':') < 5;
    case TEditKind::Console:
      if (backspace || IsDigit(key)) return true;
      return key == '/' && Count(text, '/') < 2;
    case TEditKind::Port: {
      if (backspace) return true;
      if (!IsDigit(key) || text.size() >= 5) return false;
      if (text.size() < 4) return true;
      auto v = Number(std::string(text) + key, 10);
      if (!v) {
        if (messages) messages->Message(kTextPortNotNumber);
        return false;
      }
      if (*v > 65535) {
        if (messages) messages->Message(kTextPortRange);
        return false;
      }
      return true;
    }
    case TEditKind::Apn:
    case TEditKind::NtpServer:
      return backspace || (key != ' ' && text.size() < 24);
    case TEditKind::BalanceQuery:
      return backspace || (key != ' ' && text.size() < 10);
    case TEditKind::Region:
      return backspace || (IsDigit(key) && text.size() < 2);
    case TEditKind::Phone:
      return backspace || (IsDigit(key) && text.size() < 10);
    case TEditKind::Ident:
      return backspace || (IsDigit(key) && text.size() < 5);
  }
  return false;
}

}  // namespace lorvex::service
