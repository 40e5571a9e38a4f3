#include "service/firmware/FirmwareFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lorvex::service::firmware {

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool RegularFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace lorvex::service::firmware
