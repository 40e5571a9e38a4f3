#include "tools/devsim/ConfigResponder.h"

#include <cstdio>
#include <sstream>

#include "engine/Crc8.h"

namespace lorvex::devsim {

namespace {

constexpr uint8_t kType = 0xFE;
constexpr std::size_t kHeader = 7;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TConfigResponder::TConfigResponder() { config_.fill(0); }

bool TConfigResponder::IsRequest(std::span<const uint8_t> d) {
  if (d.size() < kHeader + 1 || d[0] != kType || d[2] != 0x01 || d[3] != 0x7F) return false;
  const std::size_t n = static_cast<std::size_t>(d[1]) + 2;
  return n >= kHeader + 1 && n <= d.size() && Crc8(d.data(), n) == 0;
}

TConfigResponder::TDatagrams TConfigResponder::Reply(uint8_t sequence, uint8_t code,
                                                     std::span<const uint8_t> data) {
  std::vector<uint8_t> f(kHeader + data.size() + 1, 0);
  f[0] = kType;
  f[1] = static_cast<uint8_t>(f.size() - 2);
  f[2] = 0x01;
  f[3] = 0x7F;
  f[4] = sequence;
  f[6] = code;
  for (std::size_t i = 0; i < data.size(); ++i) f[kHeader + i] = data[i];
  f.back() = Crc8(f.data(), f.size() - 1);
  if (splitLeft_ == 0) return {f};
  --splitLeft_;
  const std::size_t half = f.size() / 2;
  return {std::vector<uint8_t>(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(half)),
          std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(half), f.end())};
}

TConfigResponder::TDatagrams TConfigResponder::Answer(std::span<const uint8_t> r) {
  if (!IsRequest(r)) return {};
  ++requests_;
  if (silentLeft_ > 0) {
    --silentLeft_;
    return {};
  }
  const std::size_t n = static_cast<std::size_t>(r[1]) + 2;
  const uint8_t sequence = r[4];
  const uint8_t code = r[6];
  const std::size_t args = n - kHeader - 1;
  switch (code) {
    case 0xD0: {
      const uint8_t data[2] = {type_, version_};
      return Reply(sequence, 0xD1, data);
    }
    case 0xD4:
      return Reply(sequence, 0xD5, {});
    case 0xC8: {
      if (args < 4) return {};
      const std::size_t offset = r[7] | r[8] << 8 | r[9] << 16;
      const std::size_t count = std::min<std::size_t>(r[10], 100 - kHeader - 1);
      std::vector<uint8_t> data(count, 0);
      for (std::size_t i = 0; i < count; ++i)
        if (offset + i < kConfigSize) data[i] = config_[offset + i];
      return Reply(sequence, 0xC9, data);
    }
    case 0xCA: {
      if (args < 3) return {};
      const std::size_t offset = r[7] | r[8] << 8 | r[9] << 16;
      for (std::size_t i = 0; i + 3 < args; ++i) {
        if (offset + i >= kConfigSize) break;
        if (config_[offset + i] != r[10 + i]) changed_ = true;
        config_[offset + i] = r[10 + i];
      }
      return Reply(sequence, 0xCB, {});
    }
    case 0xCE: {
      if (!key_) {
        const uint8_t none[1] = {0};
        return Reply(sequence, 0xCF, none);
      }
      // The server takes the key's bytes last first.
      uint8_t data[8];
      for (int i = 0; i < 8; ++i) data[i] = (*key_)[7 - i];
      auto out = Reply(sequence, 0xCF, data);
      return out;
    }
    default:
      return {};
  }
}

std::string TConfigResponder::ConfigHex() const {
  std::string s;
  s.reserve(kConfigSize * 2);
  char hex[3];
  for (uint8_t b : config_) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    s += hex;
  }
  return s;
}

bool TConfigResponder::SetConfigHex(const std::string& hex) {
  if (hex.size() != kConfigSize * 2) return false;
  TConfig c{};
  for (std::size_t i = 0; i < kConfigSize; ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    c[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  config_ = c;
  return true;
}

TConfigResponder& TConfigDevices::For(uint32_t consoleKey) {
  auto it = devices_.find(consoleKey);
  if (it != devices_.end()) return it->second;
  TConfigResponder& r = devices_[consoleKey];
  r.SetIdentity(setup_.type, setup_.version);
  r.SplitReplies(setup_.splitReplies);
  if (setup_.key) r.PresentKey(*setup_.key);
  // A fresh device: telegram periods of 15 s (Ethernet) and 30 s (GSM).
  r.Config()[121] = 15;
  r.Config()[123] = 30;
  if (auto s = stored_.find(consoleKey); s != stored_.end()) r.SetConfigHex(s->second);
  return r;
}

bool TConfigDevices::LoadLine(const std::string& line) {
  std::istringstream in(line);
  std::string word, console, hex, extra;
  if (!(in >> word >> console >> hex) || (in >> extra) || word != "config") return false;
  unsigned n[3];
  char s1 = 0, s2 = 0, tail = 0;
  std::istringstream c(console);
  if (!(c >> n[0] >> s1 >> n[1] >> s2 >> n[2]) || s1 != '/' || s2 != '/' || (c >> tail) ||
      n[0] > 255 || n[1] > 255 || n[2] > 255)
    return false;
  TConfigResponder probe;
  if (!probe.SetConfigHex(hex)) return false;
  stored_[n[0] << 16 | n[1] << 8 | n[2]] = hex;
  return true;
}

std::string TConfigDevices::Lines() const {
  std::map<uint32_t, std::string> all = stored_;
  for (const auto& [key, r] : devices_) all[key] = r.ConfigHex();
  std::string text;
  for (const auto& [key, hex] : all)
    text += "config " + std::to_string(key >> 16) + "/" + std::to_string(key >> 8 & 0xFF) + "/" +
            std::to_string(key & 0xFF) + " " + hex + "\n";
  return text;
}

}  // namespace lorvex::devsim
