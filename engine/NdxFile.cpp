#include "engine/NdxFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/AtomicFile.h"

namespace lorvex {

namespace {

constexpr std::size_t kRecordSize = TClientRec::kSize;

std::string ErrorText(const std::string& path, int err) { return path + ": " + std::strerror(err); }

// Closes its descriptor on every return path; a negative one, from a failed open, is left alone.
// Copying is deleted because two owners would close the same number twice, and the second close
// could hit a file opened in between.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until n bytes, end of file or an error. Returns the bytes read, or
// -1 with errno set.
ssize_t ReadFull(int fd, uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, buf + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Byte 1 of each whole record in the file, or the error text.
bool ReadInUseBytes(const std::string& path, std::vector<uint8_t>& inUse, std::string& error) {
  FileHandle f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) {
    error = ErrorText(path, errno);
    return false;
  }
  // ReadFull fills the chunk unless the file ends, so records never straddle chunks.
  constexpr std::size_t kChunkRecords = 64;
  std::vector<uint8_t> chunk(kChunkRecords * kRecordSize);
  for (;;) {
    ssize_t got = ReadFull(f.get(), chunk.data(), chunk.size());
    if (got < 0) {
      error = ErrorText(path, errno);
      return false;
    }
    // The division drops an incomplete last record: a final read of 7000 bytes gives 2 records of
    // 3166 and ignores the other 668 bytes.
    std::size_t whole = static_cast<std::size_t>(got) / kRecordSize;
    for (std::size_t i = 0; i < whole; ++i) inUse.push_back(chunk[i * kRecordSize + rec::kInUse]);
    if (static_cast<std::size_t>(got) < chunk.size()) break;  // end of file
  }
  return true;
}

NdxCompareResult CompareInUse(const std::string& path, const std::vector<uint8_t>& table) {
  NdxCompareResult result;
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadInUseBytes(path, file, error)) {
    result.lines.push_back(std::move(error));
    return result;
  }
  result.readOk = true;
  std::size_t common = std::min(file.size(), table.size());
  bool equal = std::equal(file.begin(), file.begin() + common, table.begin());
  // A side's extra records matter only when they hold a device.
  auto isUsed = [](uint8_t b) { return b == 1; };
  const std::vector<uint8_t>& longer = file.size() > table.size() ? file : table;
  // With equal lengths this range is empty and the result stays true. Table {1,0} against file
  // {1,0,0} is equal; against {1,0,1} it differs, because the third record is in use.
  if (equal) equal = std::none_of(longer.begin() + common, longer.end(), isUsed);
  result.equal = equal;
  if (equal) {
    result.lines.emplace_back(kNdxEqualText);
  } else {
    result.lines.emplace_back(kNdxDifferText);
    result.lines.emplace_back(kNdxEnableRegistrationText);
  }
  return result;
}

}  // namespace

NdxLoadResult LoadNdx(const std::string& path) {
  NdxLoadResult result;
  // Non-blocking, so that a FIFO at the name cannot hang the start.
  FileHandle f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.get() < 0) {
    if (errno == ENOENT) return result;  // Missing
    result.status = NdxLoadStatus::Error;
    result.message = ErrorText(path, errno);
    return result;
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) {
    result.status = NdxLoadStatus::Error;
    result.message = ErrorText(path, errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = NdxLoadStatus::Error;
    result.message = S_ISDIR(st.st_mode)
                         ? ErrorText(path, EISDIR)
                         : "Файл " + path + " не является обычным файлом и не загружен.";
    return result;
  }
  std::size_t statedSize = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  result.records.reserve(std::min(statedSize / kRecordSize, kTableMaxCells));

  std::size_t total = 0;    // bytes read
  std::size_t partial = 0;  // bytes of an incomplete last record
  bool tooMany = false;
  TClientRec r;
  for (;;) {
    ssize_t got = ReadFull(f.get(), r.data(), kRecordSize);
    if (got < 0) {
      result.status = NdxLoadStatus::Error;
      result.message = ErrorText(path, errno);
      result.records.clear();
      return result;
    }
    total += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < kRecordSize) {
      partial = static_cast<std::size_t>(got);
      break;
    }
    if (result.records.size() == kTableMaxCells) {
      tooMany = true;
      break;
    }
    result.records.push_back(r);
  }

  if (total == 0 && statedSize == 0) {
    // A file without records is removed so that the next start begins fresh.
    result.status = NdxLoadStatus::Empty;
    if (::unlink(path.c_str()) != 0) result.message = ErrorText(path, errno);
    return result;
  }

  std::string count = std::to_string(result.records.size());
  if (tooMany) {
    result.damaged = true;
    result.message = "Файл " + path + " содержит больше " + std::to_string(kTableMaxCells) +
                     " записей, загружены первые " + count + ".";
  } else if (partial != 0) {
    result.damaged = true;
    result.message = "Файл " + path + " повреждён: длина " + std::to_string(total) +
                     " байт не кратна длине записи " + std::to_string(kRecordSize) +
                     ". Загружено целых записей: " + count + ", неполная последняя запись (" +
                     std::to_string(partial) + " байт) отброшена.";
  } else if (total < statedSize) {
    result.damaged = true;
    result.message = "Файл " + path + " прочитан не полностью: " + std::to_string(total) +
                     " байт из " + std::to_string(statedSize) +
                     ". Загружено целых записей: " + count + ".";
  }
  result.status = result.records.empty() ? NdxLoadStatus::Error : NdxLoadStatus::Loaded;
  return result;
}

std::string SaveNdx(const std::string& path, std::span<const uint8_t> snapshotBytes) {
  std::string err = WriteFileAtomic(path, snapshotBytes);
  if (err.empty()) return err;
  return path + ": " + err;
}

NdxCompareResult CompareNdx(const std::string& path, const TBuffClient& table) {
  std::vector<uint8_t> inUse(table.Count());
  for (std::size_t i = 0; i < inUse.size(); ++i) {
    inUse[i] = table.Cell(static_cast<uint16_t>(i)).u8(rec::kInUse);
  }
  return CompareInUse(path, inUse);
}

NdxCompareResult CompareNdx(const std::string& path, std::span<const uint8_t> snapshotBytes) {
  std::size_t count = snapshotBytes.size() / kRecordSize;
  std::vector<uint8_t> inUse(count);
  for (std::size_t i = 0; i < count; ++i) inUse[i] = snapshotBytes[i * kRecordSize + rec::kInUse];
  return CompareInUse(path, inUse);
}

}  // namespace lorvex
