#include "tools/devsim/SettingsResponder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "engine/ClientRec.h"
#include "engine/Crc8.h"

namespace lorvex::devsim {
namespace {

constexpr uint8_t kPlain = 0xEF;
constexpr uint8_t kCommand = 0xFE;
constexpr uint8_t kCiphered = 0xE9;
constexpr uint8_t kMarker = 0x55;

// Offsets inside the network image.
constexpr std::size_t kNetData = 4;
constexpr std::size_t kNetMac = 41;
constexpr std::size_t kNetSize = 110;

std::string HexOf(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

bool FromHex(std::string_view text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    if (ec != std::errc{} || end != text.data() + i + 2) return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

template <std::size_t N>
bool FixedHex(std::string_view text, std::array<uint8_t, N>& out) {
  std::vector<uint8_t> v;
  if (!FromHex(text, v) || v.size() != N) return false;
  std::copy(v.begin(), v.end(), out.begin());
  return true;
}

bool Decimal(std::string_view text, uint32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

std::vector<uint8_t> Frame(uint8_t type, uint8_t code, std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> f(data.size() + 5, 0);
  f[0] = type;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = kMarker;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}

TClientRec& CellOf(const TDeviceLink& link) {
  static thread_local TClientRec cell;
  cell.setConsole(link.console[0], link.console[1], link.console[2]);
  std::copy(link.key.begin(), link.key.end(), cell.deviceKey().begin());
  cell.setTxCounter(link.txCounter);
  cell.setRxCounter(link.rxCounter);
  return cell;
}

}  // namespace

TDeviceSettings DefaultSettings(const TConsole& console, uint16_t ident) {
  TDeviceSettings s;
  s.ident = ident;
  auto at = [&s](std::size_t offset) { return s.net.begin() + static_cast<std::ptrdiff_t>(offset - kNetData); };
  const uint8_t addresses[] = {10, 0, 3, 1, 255, 255, 255, 0, 10, 0, 3, 254, 10, 0, 3, 254,
                               0, 0, 0, 0, 127, 0, 0, 1};
  std::copy(std::begin(addresses), std::end(addresses), at(4));
  s.net[40 - kNetData] = 1 << 2 | 1 << 3;  // ICMP, server 1
  const uint8_t mac[] = {0x00, 0x04, 0xA3, console[0], console[1], console[2]};
  std::copy(std::begin(mac), std::end(mac), at(kNetMac));
  for (std::size_t port : {47u, 49u, 51u, 53u, 55u}) {
    *at(port) = 5000 & 0xFF;
    *at(port + 1) = 5000 >> 8;
  }
  std::copy(console.begin(), console.end(), at(57));
  const char apn[] = "internet";
  std::copy(apn, apn + 8, at(60));
  // An APN not given reads as spaces, as the window writes it.
  std::fill(at(84), at(108), uint8_t{' '});
  return s;
}

std::string FormatSettingsLine(const TConsole& c, const TDeviceSettings& s) {
  char head[96];
  std::snprintf(head, sizeof head, "settings %u/%u/%u ident=%04X versions=%02X%02X", c[0], c[1], c[2],
                s.ident, s.j60Version, s.mainVersion);
  std::string line = head;
  line += " net=" + HexOf(s.net);
  line += " sms=" + HexOf(s.sms);
  line += " ntp=" + (s.ntp ? HexOf(*s.ntp) : std::string("none"));
  line += " user=" + HexOf({reinterpret_cast<const uint8_t*>(s.user.data()), s.user.size()});
  line += " password=" + HexOf({reinterpret_cast<const uint8_t*>(s.password.data()), s.password.size()});
  char tail[64];
  std::snprintf(tail, sizeof tail, " channels=%02X%02X restarts=%u j60restarts=%u", s.lanMask,
                s.simMask, s.restarts, s.j60Restarts);
  return line + tail;
}

std::string ParseSettingsLine(const std::string& line, TConsole& console, TDeviceSettings& out) {
  std::istringstream in(line);
  std::string word, number;
  if (!(in >> word >> number) || word != "settings") return "not a settings line";
  std::string_view rest = number;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = rest.find('/');
    if ((i < 2) != (slash != std::string_view::npos)) return "bad console number";
    uint32_t v = 0;
    if (!Decimal(rest.substr(0, slash), v) || v > 255) return "bad console number";
    console[i] = static_cast<uint8_t>(v);
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  TDeviceSettings s = DefaultSettings(console, 0);
  std::string item;
  while (in >> item) {
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return "expected key=value, got " + item;
    const std::string key = item.substr(0, eq);
    const std::string_view value = std::string_view(item).substr(eq + 1);
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 2> two{};
    uint32_t n = 0;
    bool ok = true;
    if (key == "ident") {
      ok = FixedHex(value, two);
      s.ident = static_cast<uint16_t>(two[0] << 8 | two[1]);
    } else if (key == "versions") {
      ok = FixedHex(value, two);
      s.j60Version = two[0];
      s.mainVersion = two[1];
    } else if (key == "net") {
      ok = FixedHex(value, s.net);
    } else if (key == "sms") {
      ok = FixedHex(value, s.sms);
    } else if (key == "ntp") {
      if (value == "none") {
        s.ntp.reset();
      } else {
        s.ntp.emplace();
        ok = FixedHex(value, *s.ntp);
      }
    } else if (key == "user" || key == "password") {
      ok = FromHex(value, bytes) && bytes.size() <= 16;
      (key == "user" ? s.user : s.password) = std::string(bytes.begin(), bytes.end());
    } else if (key == "channels") {
      ok = FixedHex(value, two);
      s.lanMask = two[0];
      s.simMask = two[1];
    } else if (key == "restarts") {
      ok = Decimal(value, n);
      s.restarts = n;
    } else if (key == "j60restarts") {
      ok = Decimal(value, n);
      s.j60Restarts = n;
    } else {
      return "unknown key " + key;
    }
    if (!ok) return "bad value of " + key;
  }
  out = s;
  return {};
}

std::string TSettingsResponder::Load(const std::vector<std::string>& lines) {
  store_.clear();
  consoles_.clear();
  for (const std::string& line : lines) {
    TConsole console{};
    TDeviceSettings s;
    if (std::string e = ParseSettingsLine(line, console, s); !e.empty())
      return "settings of the state file: " + e;
    store_[ConsoleKey(console)] = s;
    consoles_[ConsoleKey(console)] = console;
  }
  return {};
}

std::vector<std::string> TSettingsResponder::Lines() const {
  std::vector<std::string> lines;
  for (const auto& [key, s] : store_) lines.push_back(FormatSettingsLine(consoles_.at(key), s));
  return lines;
}

const TDeviceSettings* TSettingsResponder::Find(const TSimDevice& device) const {
  auto it = store_.find(ConsoleKey(device.Console()));
  return it == store_.end() ? nullptr : &it->second;
}

TDeviceSettings& TSettingsResponder::For(const TSimDevice& device) {
  const uint32_t key = ConsoleKey(device.Console());
  auto it = store_.find(key);
  if (it == store_.end()) {
    const auto& u = device.Link().unique;
    TDeviceSettings start = DefaultSettings(device.Console(), static_cast<uint16_t>(u[0] | u[1] << 8));
    if (!startUser_.empty()) start.user = startUser_;
    if (!startPassword_.empty()) start.password = startPassword_;
    it = store_.emplace(key, std::move(start)).first;
    consoles_[key] = device.Console();
  }
  return it->second;
}

bool TSettingsResponder::Take(TSimDevice& device, std::span<const uint8_t> datagram,
                              const TCipherConstants& cipher, std::vector<uint8_t>& reply) {
  reply.clear();
  if (datagram.size() < 5 || datagram.size() > kMaxTelegramSize || !device.Registered()) return false;
  const uint8_t type = datagram[0];
  std::array<uint8_t, kMaxTelegramSize> buf{};
  std::copy(datagram.begin(), datagram.end(), buf.begin());
  TDeviceLink link = device.Link();

  if (type == kCiphered) {
    const std::size_t l = buf[1];
    if (l == 0 || 2 + (l + 3) / 4 * 4 != datagram.size()) return false;
    TClientRec& cell = CellOf(link);
    if (!DecryptBuff_CBC(std::span<uint8_t>(buf.data(), datagram.size()), cell, cipher)) return false;
    if (buf[2] != kMarker) return false;  // a workstation command, not ours
    link.rxCounter = cell.rxCounter();
  } else if (type == kPlain || type == kCommand) {
    if (!FrameValid(datagram) || buf[2] != kMarker) return false;
  } else {
    return false;
  }

  const uint8_t code = buf[3];
  const std::size_t l = buf[1];
  const std::span<const uint8_t> data(buf.data() + 4, l - 3);
  TDeviceSettings& s = For(device);
  bool known = true;
  bool cipheredReply = false;

  if (type == kPlain) {
    switch (code) {
      case 0: break;  // end of a test: nothing to answer
      case 4: {
        const uint8_t id[] = {static_cast<uint8_t>(s.ident & 0xFF), static_cast<uint8_t>(s.ident >> 8)};
        reply = Frame(kCiphered, 4, id);
        cipheredReply = true;
        break;
      }
      case 11: {
        std::vector<uint8_t> image(kNetSize, 0);
        image[0] = kPlain;
        image[1] = kNetSize - 2;
        image[2] = kMarker;
        image[3] = 11;
        std::copy(s.net.begin(), s.net.end(), image.begin() + kNetData);
        SetFrameCrc(image);
        reply = image;
        break;
      }
      case 12:
      case 140:
        if (l != kNetSize - 2) {
          known = false;
          break;
        }
        {
          // Only the write with the MAC address changes it.
          const auto mac = std::vector<uint8_t>(s.net.begin() + (kNetMac - kNetData),
                                                s.net.begin() + (kNetMac - kNetData) + 6);
          std::copy(data.begin(), data.end(), s.net.begin());
          if (code == 12) std::copy(mac.begin(), mac.end(), s.net.begin() + (kNetMac - kNetData));
        }
        reply = Frame(kPlain, 12);
        break;
      case 36:
        if (s.ntp) {
          reply = Frame(kPlain, 36, *s.ntp);
        } else {
          reply = Frame(kPlain, 36);
        }
        break;
      case 37:
        if (l != 49 || !s.ntp) {
          known = l == 49;
          break;
        }
        std::copy(data.begin(), data.end(), s.ntp->begin());
        reply = Frame(kPlain, 37);
        break;
      case 170: ++s.restarts; break;
      default: known = false;
    }
  } else if (type == kCommand) {
    switch (code) {
      case 21: {
        const uint8_t v[] = {s.j60Version, s.mainVersion};
        reply = Frame(kPlain, 21, v);
        break;
      }
      case 247: reply = Frame(kPlain, 247, s.sms); break;
      case 248:
        if (l != 22) {
          known = false;
          break;
        }
        std::copy(data.begin(), data.end(), s.sms.begin());
        reply = Frame(kPlain, 248);
        break;
      default: known = false;
    }
  } else {
    switch (code) {
      case 4:
      case 5:
        if (data.empty() || data.size() > 16) {
          known = false;
          break;
        }
        (code == 4 ? s.user : s.password) = std::string(data.begin(), data.end());
        reply = Frame(kPlain, code);
        break;
      case 6:
        if (data.size() != 2) {
          known = false;
          break;
        }
        s.ident = static_cast<uint16_t>(data[0] | data[1] << 8);
        reply = Frame(kPlain, 6);
        break;
      case 10: {
        // The proof is the first two bytes of the telegram key.
        const auto key = TelegramKey(CellOf(link));
        if (data.size() == 2 && data[0] == key[0] && data[1] == key[1]) reply = Frame(kPlain, 10);
        break;
      }
      case 100:
        if (data.size() == 3 && data[0] == 1) {
          s.lanMask = data[1];
          s.simMask = data[2];
          const uint8_t answer[] = {1, s.lanMask};
          reply = Frame(kPlain, 100, answer);
        } else if (data.size() == 2 && data[0] == 5 && data[1] == 123) {
          ++s.j60Restarts;
        } else {
          known = false;
        }
        break;
      default: known = false;
    }
  }

  if (cipheredReply) {
    std::array<uint8_t, kMaxTelegramSize> out{};
    std::copy(reply.begin(), reply.end(), out.begin());
    TClientRec& cell = CellOf(link);
    const std::size_t n = EncryptBuff_CBC(out, cell, cipher);
    link.txCounter = cell.txCounter();
    reply.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The counters moved for what was deciphered or enciphered, known or not.
  if (link.rxCounter != device.Link().rxCounter || link.txCounter != device.Link().txCounter)
    device.Restore(link);
  return known;
}

}  // namespace lorvex::devsim
