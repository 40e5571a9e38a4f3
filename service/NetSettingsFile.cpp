#include "service/NetSettingsFile.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/AtomicFile.h"

namespace lorvex::service {

std::string EnsureNetSettingsFolder(const std::string& dataDir, std::string& folder) {
  const std::filesystem::path p = std::filesystem::path(dataDir) / kNetSettingsFolder;
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return "Нет папки " + p.string() + ": " + ec.message();
  folder = p.string();
  return {};
}

std::string ReadNetSettingsFile(const std::string& path, TNetImage& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "Файл " + path + " не открывается";
  // One byte more than an image, to tell a longer file apart.
  std::array<char, netimage::kSize + 1> buf{};
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  const auto n = static_cast<std::size_t>(in.gcount());
  if (in.bad()) return "Файл " + path + " не читается";
  return ParseNetSettingsBytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), n), path, out);
}

std::string ParseNetSettingsBytes(std::span<const uint8_t> b, const std::string& name,
                                  TNetImage& out) {
  const std::size_t n = b.size();
  if (n != netimage::kSize)
    return "Файл " + name + " не сетевые настройки прибора: " +
           (n > netimage::kSize ? "больше" : std::to_string(n)) + " байт вместо 110";
  const uint8_t code = b[netimage::kCode];
  if (b[0] != kPlainService || b[1] != netimage::kL || b[2] != kServiceMarker ||
      (code != netimage::kCodeRead && code != netimage::kCodeWrite &&
       code != netimage::kCodeWriteMac))
    return "Файл " + name + " не сетевые настройки прибора: неверный заголовок";
  std::copy_n(b.begin(), netimage::kSize, out.Bytes().begin());
  return {};
}

std::string WriteNetSettingsFile(const std::string& path, const TNetImage& image) {
  return WriteFileAtomic(path, std::span<const uint8_t>(image.Bytes()));
}

}  // namespace lorvex::service
