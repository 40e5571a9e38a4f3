/*
 * Turns a configuration image into a file and back. Building joins a type-dependent header to as
 * many image bytes as the type carries. Parsing rebuilds that same header and compares it, so both
 * directions share one definition of the format. Saving and loading wrap these two with disk
 * access, and an unknown type has neither a name nor a size, which is how it gets refused.
 */
#include "configurator/ConfigFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/AtomicFile.h"

namespace lorvex::configurator {

namespace {

constexpr uint8_t kHeaderVersion = 1;
// "Дрилт-Ф" and "Дрилт-GSM" as their Windows-1251 bytes.
constexpr uint8_t kNameDriltF[] = {0xC4, 0xF0, 0xE8, 0xEB, 0xF2, 0x2D, 0xD4};
constexpr uint8_t kNameDriltGsm[] = {0xC4, 0xF0, 0xE8, 0xEB, 0xF2, 0x2D, 'G', 'S', 'M'};
// A file is read whole only up to the largest valid size.
constexpr std::size_t kMaxFileSize = kFileHeaderSize + kBuffConfigSize;

// Two types share one name, so only the type byte in the header tells their files apart.
std::span<const uint8_t> DeviceName(uint8_t type) {
  if (type == kTypeVeltonNet || type == kTypeDriltF2AT) return kNameDriltF;
  if (type == kTypeDriltGsm) return kNameDriltGsm;
  return {};
}

std::vector<uint8_t> Header(uint8_t type) {
  std::vector<uint8_t> h(kFileHeaderSize, 0);
  const auto name = DeviceName(type);
  if (name.empty()) return h;
  h[0] = static_cast<uint8_t>(kFileHeaderSize);
  h[1] = type;
  h[2] = kHeaderVersion;
  // The bytes after the name stay zero, and parsing compares them too.
  std::copy(name.begin(), name.end(), h.begin() + 3);
  return h;
}

}  // namespace

std::size_t FileImageSize(uint8_t type) {
  if (type == kTypeVeltonNet || type == kTypeDriltF2AT) return kImageSize;
  if (type == kTypeDriltGsm) return kBuffConfigSize;
  return 0;
}

std::string ConfigFolderName(uint8_t type) {
  switch (type) {
    case kTypeVeltonNet: return "DriltF";
    case kTypeDriltGsm: return "DriltGSM";
    case kTypeDriltF2AT: return "DriltF2AT";
    default: return {};
  }
}

std::string DefaultConfigFileName(uint8_t type) {
  switch (type) {
    case kTypeVeltonNet: return "Driltf.dat";
    case kTypeDriltGsm: return "DriltGSM.dat";
    case kTypeDriltF2AT: return "Driltf2AT.dat";
    default: return {};
  }
}

std::string EnsureConfigFolder(const std::string& dataDir, uint8_t type, std::string& folder) {
  const std::string name = ConfigFolderName(type);
  std::filesystem::path p(dataDir);
  if (!name.empty()) p /= name;
  // Set before the folder is created, so the caller has the path even when an error text comes
  // back.
  folder = p.string();
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return ec ? ec.message() : std::string();
}

std::vector<uint8_t> BuildConfigFile(uint8_t type, const TBuffConfig& image) {
  std::vector<uint8_t> file = Header(type);
  const std::size_t size = FileImageSize(type);
  const auto bytes = image.Bytes();
  file.insert(file.end(), bytes.begin(), bytes.begin() + size);
  return file;
}

std::optional<uint8_t> ParseConfigFile(std::span<const uint8_t> file, uint8_t expectedType,
                                       TBuffConfig& image) {
  if (file.size() < kFileHeaderSize) return std::nullopt;
  const uint8_t type = file[1];
  const std::size_t size = FileImageSize(type);
  // The size must match exactly: 356 bytes for a 256-byte image, 2148 for a 2048-byte one.
  if (size == 0 || file.size() != kFileHeaderSize + size) return std::nullopt;
  if (expectedType != 0 && type != expectedType) return std::nullopt;
  const std::vector<uint8_t> header = Header(type);
  if (!std::equal(header.begin(), header.end(), file.begin())) return std::nullopt;
  auto bytes = image.Bytes();
  // A short image fills only the start of the buffer; without this the tail would keep bytes of
  // the previous configuration.
  std::fill(bytes.begin(), bytes.end(), 0);
  std::copy(file.begin() + kFileHeaderSize, file.end(), bytes.begin());
  return type;
}

std::string SaveConfigFile(const std::string& path, uint8_t type, const TBuffConfig& image) {
  return WriteFileAtomic(path, BuildConfigFile(type, image));
}

TLoadResult LoadConfigFile(const std::string& path, uint8_t expectedType, TBuffConfig& image) {
  TLoadResult r;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = std::strerror(errno);
    return r;
  }
  std::vector<uint8_t> bytes;
  // One byte beyond the limit is enough: a longer file stops at 2149 bytes, a size that no type
  // has, and parsing refuses it.
  bytes.reserve(kMaxFileSize + 1);
  char c;
  while (bytes.size() <= kMaxFileSize && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
  if (auto type = ParseConfigFile(bytes, expectedType, image)) {
    r.ok = true;
    r.type = *type;
  }
  // When the file was read but refused, ok stays false and error stays empty, which separates a
  // bad format from a system error.
  return r;
}

}  // namespace lorvex::configurator
