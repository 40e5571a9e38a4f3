// The simulated device's configurator: answers configurator frames from a
// 256-byte configuration of its own, as an object device under service
// does. No sockets here; the runner moves the bytes.
//
// For tests of the server's side it can split replies in two datagrams,
// stay silent for a number of requests, and present a key at the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lorvex::devsim {

inline constexpr std::size_t kConfigSize = 256;

class TConfigResponder {
 public:
  using TConfig = std::array<uint8_t, kConfigSize>;
  using TDatagrams = std::vector<std::vector<uint8_t>>;

  TConfigResponder();

  TConfig& Config() { return config_; }
  const TConfig& Config() const { return config_; }
  void SetIdentity(uint8_t type, uint8_t version) {
    type_ = type;
    version_ = version;
  }
  // The next `count` replies go out in two datagrams each.
  void SplitReplies(uint32_t count) { splitLeft_ = count; }
  // The next `count` requests get no answer.
  void StaySilent(uint32_t count) { silentLeft_ = count; }
  // A key held at the reader from the next poll on;
  // bytes as the server shows them, left to right.
  void PresentKey(const std::array<uint8_t, 8>& key) { key_ = key; }

  // A whole configurator request (0xFE, n - 2, 0x01, 0x7F ... with a valid
  // check byte).
  static bool IsRequest(std::span<const uint8_t> datagram);
  // The datagrams answering one request; none for an unknown or closing
  // request, or while silent.
  TDatagrams Answer(std::span<const uint8_t> request);

  // Set when a write changed the configuration; cleared by the caller once
  // it has kept it.
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }
  uint32_t Requests() const { return requests_; }

  // The configuration as 512 hex digits, and back; false for a malformed text.
  std::string ConfigHex() const;
  bool SetConfigHex(const std::string& hex);

 private:
  TDatagrams Reply(uint8_t sequence, uint8_t code, std::span<const uint8_t> data);

  TConfig config_{};
  uint8_t type_ = 250;
  uint8_t version_ = 23;
  uint32_t splitLeft_ = 0;
  uint32_t silentLeft_ = 0;
  uint32_t requests_ = 0;
  std::optional<std::array<uint8_t, 8>> key_;
  bool changed_ = false;
};

// How every simulated device's configurator behaves (command line).
struct TConfigSetup {
  uint8_t type = 250;
  uint8_t version = 23;
  uint32_t splitReplies = 0;  // the first N replies of each device in two datagrams
  std::optional<std::array<uint8_t, 8>> key;
};

// The configurators of all simulated devices by console key, and their
// lines in the state file:
//   config N1/N2/N3 HEX512
class TConfigDevices {
 public:
  explicit TConfigDevices(const TConfigSetup& setup) : setup_(setup) {}
  TConfigResponder& For(uint32_t consoleKey);
  // One state-file line; false for a malformed one.
  bool LoadLine(const std::string& line);
  static bool IsConfigLine(const std::string& line) { return line.rfind("config ", 0) == 0; }
  std::string Lines() const;

 private:
  TConfigSetup setup_;
  std::map<uint32_t, TConfigResponder> devices_;
  std::map<uint32_t, std::string> stored_;  // configurations not yet asked for
};

}  // namespace lorvex::devsim
