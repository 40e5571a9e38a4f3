#include "tools/devsim/DeviceState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace lorvex::devsim {
namespace {

constexpr char kHeader[] =
    "# lorvex-devsim registered devices: console cell key tx rx unique\n";

bool Hex(std::string_view text, std::size_t digits, uint64_t& out) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Writes out even when the value is above max: "300" with max 255 stores 300 and returns false, so
// callers use it only on true. The end check turns away "12x".
bool Decimal(std::string_view text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() && out <= max;
}

bool ParseLine(const std::string& line, TDeviceLink& link) {
  std::istringstream in(line);
  std::string console, cell, key, tx, rx, unique, extra;
  if (!(in >> console >> cell >> key >> tx >> rx >> unique) || (in >> extra)) return false;

  std::string_view rest = console;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t slash = rest.find('/');
    // A slash must follow the first two numbers but not the third: "12/3" fails at i = 1,
    // "1/2/3/4" at i = 2.
    if ((i < 2) != (slash != std::string_view::npos)) return false;
    uint64_t v = 0;
    if (!Decimal(rest.substr(0, slash), 255, v)) return false;
    link.console[i] = static_cast<uint8_t>(v);
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  uint64_t v = 0;
  if (!Decimal(cell, 65535, v)) return false;
  link.cell = static_cast<uint16_t>(v);
  // Without this check a longer key would pass with its tail ignored.
  if (key.size() != 2 * link.key.size()) return false;
  for (std::size_t i = 0; i < link.key.size(); ++i) {
    if (!Hex(std::string_view(key).substr(2 * i, 2), 2, v)) return false;
    link.key[i] = static_cast<uint8_t>(v);
  }
  if (!Hex(tx, 8, v)) return false;
  link.txCounter = static_cast<uint32_t>(v);
  if (!Hex(rx, 8, v)) return false;
  link.rxCounter = static_cast<uint32_t>(v);
  if (!Hex(unique, 4, v)) return false;
  link.unique = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return true;
}

std::string FormatLine(const TDeviceLink& link) {
  char buf[96];
  char key[2 * kCipherKeySize + 1];
  for (std::size_t i = 0; i < link.key.size(); ++i)
    std::snprintf(key + 2 * i, 3, "%02X", link.key[i]);
  std::snprintf(buf, sizeof buf, "%u/%u/%u %u %s %08X %08X %02X%02X\n", link.console[0],
                link.console[1], link.console[2], link.cell, key, link.txCounter,
                link.rxCounter, link.unique[0], link.unique[1]);
  return buf;
}

}  // namespace

std::string LoadDeviceStates(const std::string& path, TDeviceStates& out, bool& existed,
                             std::vector<std::string>* extraLines) {
  out.clear();
  if (extraLines) extraLines->clear();
  existed = false;
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return {};
    return "cannot read state file " + path + ": " + std::strerror(errno);
  }
  existed = true;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("settings ", 0) == 0 || line.rfind("config ", 0) == 0) {
      if (extraLines) extraLines->push_back(line);
      continue;
    }
    TDeviceLink link;
    if (!ParseLine(line, link))
      return "state file " + path + " line " + std::to_string(number) +
             ": expected N1/N2/N3 CELL KEY(20 hex) TX(8 hex) RX(8 hex) UNIQUE(4 hex)";
    out[ConsoleKey(link.console)] = link;
  }
  if (in.bad()) return "cannot read state file " + path;
  return {};
}

std::string SaveDeviceStates(const std::string& path, const TDeviceStates& states,
                             const std::string& extra) {
  std::string text = kHeader;
  for (const auto& [key, link] : states) text += FormatLine(link);
  text += extra;

  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write state file " + temp + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return "cannot write state file " + temp + ": " + err;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int syncErrno = errno;
  if (::close(fd) != 0 || !synced) {
    const std::string err = std::strerror(synced ? errno : syncErrno);
    ::unlink(temp.c_str());
    return "cannot write state file " + temp + ": " + err;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(temp.c_str());
    return "cannot replace state file " + path + ": " + err;
  }
  return {};
}

}  // namespace lorvex::devsim
