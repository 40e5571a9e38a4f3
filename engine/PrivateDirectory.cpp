#include "engine/PrivateDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lorvex {

std::string EnsurePrivateDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return path + ": " + std::strerror(errno);
    std::error_code ec;
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return path + ": " + std::strerror(errno);
    if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return path + ": не каталог";
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return path + ": каталог принадлежит другому пользователю (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()))
    return path + ": в каталог могут писать другие пользователи";
  return {};
}

}  // namespace lorvex
