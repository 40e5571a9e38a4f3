#include "engine/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvex {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

// "srv.ini" gives ".", "/srv.ini" gives "/", and "/var/srv.ini" gives "/var".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string WriteFileAtomic(const std::string& path, std::span<const uint8_t> data) {
  // A fresh name of our own (O_CREAT | O_EXCL, mode 0600): nothing planted
  // in the directory, a symlink or a file of another user, is written through.
  std::string tmpName = path + ".XXXXXX";
  int fd = ::mkostemp(tmpName.data(), O_CLOEXEC);
  if (fd < 0) return ErrnoText();
  const std::string tmp = tmpName;
  // Our own file being replaced keeps the mode its owner gave it; a new file
  // (or one another user put there) stays private, since these files hold keys.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == ::geteuid()) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      std::string err = ErrnoText();
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = ErrnoText();
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = ErrnoText();
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string err = ErrnoText();
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable.
  int dfd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::string WriteFileAtomic(const std::string& path, const std::string& text) {
  return WriteFileAtomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace lorvex
