/*
 * Keeps the published links, records and locks of the virtual pairs as plain files that several
 * processes share. The file system holds the state: a record says which name and target a pair
 * has, while a held flock on its lock file says that the pair is open, so a record alone proves
 * nothing about use. Records and links are built under a temporary name and renamed into place.
 * RenamePartner and ListPairs take the edit lock themselves, so calling them with that lock
 * already held would wait out the timeout and fail.
 */
#include "net/PortsDirectory.h"

#include "engine/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace lorvex {

namespace {

constexpr std::chrono::milliseconds kEditLockWait{2000};
constexpr std::size_t kMaxRecordSize = 1024;
constexpr std::string_view kPairPrefix = "CNCB";
constexpr std::string_view kRecordPartnerKey = "PortName=";
constexpr std::string_view kRecordTargetKey = "Target=";

std::string ErrnoText(std::string_view what, int err) {
  std::string s(what);
  s += ": ";
  s += std::strerror(err);
  return s;
}

// A name for the temporary file beside `path` that is renamed over it.
std::string TempPathFor(const std::string& dir, std::string_view name) {
  // The process id keeps two programs from writing the same temporary file, and staying in the
  // same directory keeps the later rename within one file system, which it needs to replace the
  // target in one step.
  return dir + "/." + std::string(name) + ".tmp" + std::to_string(::getpid());
}

bool WriteWhole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may accept only part of the text, so the loop resumes at the first unwritten byte.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- TFileLock ----

TFileLock::TResult TFileLock::TryTake(const std::string& path, bool create, std::string& error) {
  // An object holds at most one descriptor; a lock from an earlier call is given up even if this
  // attempt then fails.
  Release();
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = ErrnoText(path, errno);
    return TResult::kFailed;
  }
  // A lock others can open is a lock others can hold against us.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
    ::fchmod(fd, 0600);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the close below may overwrite errno.
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      error = path + ": held by another program";
      return TResult::kHeldElsewhere;
    }
    error = ErrnoText(path, err);
    return TResult::kFailed;
  }
  fd_ = fd;
  return TResult::kTaken;
}

TFileLock::TResult TFileLock::TakeWithin(const std::string& path, std::chrono::milliseconds wait,
                                         std::string& error) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    TResult r = TryTake(path, true, error);
    // The deadline is looked at only after an attempt, so a zero wait still tries once. Only a
    // lock held elsewhere is worth retrying; kFailed returns immediately.
    if (r != TResult::kHeldElsewhere || std::chrono::steady_clock::now() >= end) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TFileLock::Release() {
  // The lock file itself stays: removing it would let a program that opened
  // it just before lock a file that no longer has a name.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- TPortsDirectory ----

TPortsDirectory::TPortsDirectory(const std::string& dataDir)
    : path_(dataDir.empty() ? std::string("ports") : dataDir + "/ports") {}

std::string TPortsDirectory::EntryPath(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TPortsDirectory::LockPath(std::string_view name) const {
  return EntryPath(name) + ".lock";
}

std::string TPortsDirectory::RecordPath(int index) const {
  return EntryPath(PairName(index)) + ".pair";
}

std::string TPortsDirectory::PairName(int index) {
  if (index < 0 || index >= kVirtualPairCount) return {};
  return std::string(kPairPrefix) + static_cast<char>('0' + index);
}

int TPortsDirectory::PairIndex(std::string_view name) {
  // The length check comes first, so back() always has a character and "CNCB10" is rejected;
  // "CNCB5" gives 5 and "CNCB8" gives -1.
  if (name.size() != kPairPrefix.size() + 1 || name.substr(0, kPairPrefix.size()) != kPairPrefix)
    return -1;
  char d = name.back();
  if (d < '0' || d >= '0' + kVirtualPairCount) return -1;
  return d - '0';
}

bool TPortsDirectory::IsPartnerName(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  // One to three characters must follow the prefix, which makes digits[0] valid below and keeps
  // value at 999 or less. "COM255" passes, "COM256" fails on range and "COM07" on its leading
  // zero, so each port has one spelling.
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 3) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view digits = name.substr(kPrefix.size());
  if (digits[0] == '0') return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 255;
}

std::string TPortsDirectory::Ensure() const {
  // Made 0700; one another user owns or can write is not used, since its
  // links and locks would be theirs to point and to hold.
  return EnsurePrivateDirectory(path_);
}

std::string TPortsDirectory::LockEdits(TFileLock& lock) const {
  std::string error;
  if (lock.TakeWithin(EntryPath(".edit.lock"), kEditLockWait, error) == TFileLock::TResult::kTaken)
    return {};
  return error;
}

bool TPortsDirectory::ReadRecord(int index, TPairRecord& record) const {
  if (PairName(index).empty()) return false;
  int fd = ::open(RecordPath(index).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Bounds the memory used for an oversized file: reading stops once the text has passed the
    // limit, at most one buffer beyond it.
    if (text.size() > kMaxRecordSize) break;
  }
  ::close(fd);
  // Filled separately so that the caller's record stays untouched when the file turns out to be
  // unusable.
  TPairRecord r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline still counts; pos then moves past the end and the loop
    // finishes.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.substr(0, kRecordPartnerKey.size()) == kRecordPartnerKey)
      r.partnerName = line.substr(kRecordPartnerKey.size());
    else if (line.substr(0, kRecordTargetKey.size()) == kRecordTargetKey)
      r.target = line.substr(kRecordTargetKey.size());
    pos = end + 1;
  }
  // The name from the file becomes a path again: only a well-formed one counts.
  if (!IsPartnerName(r.partnerName) || r.target.empty() || r.target[0] != '/') return false;
  record = std::move(r);
  return true;
}

std::string TPortsDirectory::WriteRecord(int index, const TPairRecord& record) const {
  const std::string path = RecordPath(index);
  const std::string temp = TempPathFor(path_, PairName(index) + ".pair");
  std::string text = std::string(kRecordPartnerKey) + record.partnerName + "\n" +
                     std::string(kRecordTargetKey) + record.target + "\n";
  // O_TRUNC clears what an interrupted earlier write under the same process id may have left.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoText(temp, errno);
  bool ok = WriteWhole(fd, text);
  int err = errno;
  // A write error can surface as late as close, so its result decides too, but it does not replace
  // an earlier error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Readers see either the whole old record or the whole new one, since the final name is touched
  // only after the text has been written and closed.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return ErrnoText(path, err);
  }
  return {};
}

void TPortsDirectory::RemoveRecord(int index) const {
  if (!PairName(index).empty()) ::unlink(RecordPath(index).c_str());
}

// Tests by trying to take the pair's lock: being refused means that it is held. If the attempt
// succeeds, the probe's destructor gives the lock back on return. Any other failure counts as not
// held.
bool TPortsDirectory::PairHeld(int index) const {
  if (PairName(index).empty()) return false;
  TFileLock probe;
  std::string error;
  // No lock file: the pair was never opened here.
  return probe.TryTake(LockPath(PairName(index)), false, error) ==
         TFileLock::TResult::kHeldElsewhere;
}

int TPortsDirectory::OpenPairUsing(std::string_view name, int except) const {
  for (int i = 0; i < kVirtualPairCount; ++i) {
    if (i == except) continue;
    TPairRecord r;
    // A leftover record does not reserve its name; the pair must also be held. The lock is probed
    // last, only for a record with the wanted name.
    if (ReadRecord(i, r) && r.partnerName == name && PairHeld(i)) return i;
  }
  return -1;
}

std::string TPortsDirectory::LinkTarget(std::string_view name) const {
  char buf[4096];
  ssize_t n = ::readlink(EntryPath(name).c_str(), buf, sizeof buf - 1);
  // readlink fails on anything but a symlink, so a missing entry and a regular file both give an
  // empty result. It adds no terminating zero, hence the explicit length below.
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string TPortsDirectory::PublishLink(std::string_view name, const std::string& target) const {
  const std::string path = EntryPath(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return path + ": exists and is not a link";
  const std::string temp = TempPathFor(path_, name);
  ::unlink(temp.c_str());
  // symlink refuses an existing name, which is why a leftover temporary is removed first; the
  // rename then replaces an old link without a moment when the name is absent.
  if (::symlink(target.c_str(), temp.c_str()) != 0) return ErrnoText(temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return ErrnoText(path, err);
  }
  return {};
}

void TPortsDirectory::RemoveLinkTo(std::string_view name, const std::string& target) const {
  // The empty check matters: LinkTarget also returns empty for a regular file, which would
  // otherwise match an empty target and be deleted. Comparing targets spares a link that has since
  // been published for another pair.
  if (!target.empty() && LinkTarget(name) == target) ::unlink(EntryPath(name).c_str());
}

std::string TPortsDirectory::RenamePartner(int index, const std::string& newName,
                                           bool& pairOpen) const {
  pairOpen = false;
  if (PairName(index).empty()) return "no such pair";
  if (!IsPartnerName(newName)) return "bad port name \"" + newName + "\"";
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return {};  // no ports/: nothing was ever opened
  TFileLock edit;
  if (std::string err = LockEdits(edit); !err.empty()) return err;
  // Checked under the edit lock. From here on pairOpen is true, even when a later step returns an
  // error.
  if (!PairHeld(index)) return {};
  pairOpen = true;
  TPairRecord record;
  if (!ReadRecord(index, record)) return RecordPath(index) + ": unreadable";
  if (record.partnerName == newName) return {};
  if (int other = OpenPairUsing(newName, index); other >= 0)
    return newName + " is already the partner of " + PairName(other);
  const std::string newPath = EntryPath(newName);
  if (::lstat(newPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return newPath + ": exists and is not a link";

  // Only a link that still leads to this pair's terminal is moved; one that was redirected to
  // another target is left in place and a new link is made.
  const bool moved = LinkTarget(record.partnerName) == record.target;
  if (moved) {
    // Renaming also replaces a stale symlink already at the new name; the checks above have ruled
    // out an open pair's link and a non-link there.
    if (::rename(EntryPath(record.partnerName).c_str(), newPath.c_str()) != 0)
      return ErrnoText(newPath, errno);
  } else if (std::string err = PublishLink(newName, record.target); !err.empty()) {
    // The old link was gone (removed by hand): publish it anew.
    return err;
  }
  TPairRecord renamed{newName, record.target};
  if (std::string err = WriteRecord(index, renamed); !err.empty()) {
    // Keep link and record in agreement, so that closing removes the link.
    if (moved)
      ::rename(newPath.c_str(), EntryPath(record.partnerName).c_str());
    else
      ::unlink(newPath.c_str());
    return err;
  }
  return {};
}

std::string TPortsDirectory::ListPairs(std::vector<TPairStatus>& pairs) const {
  pairs.clear();
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return {};
  TFileLock edit;
  if (std::string err = LockEdits(edit); !err.empty()) return err;
  for (int i = 0; i < kVirtualPairCount; ++i) {
    TPairStatus s;
    s.index = i;
    // Pairs without a usable record are left out, so a position in the result need not equal the
    // pair index; s.index carries it.
    if (!ReadRecord(i, s.record)) continue;
    s.open = PairHeld(i);
    pairs.push_back(std::move(s));
  }
  return {};
}

}  // namespace lorvex
