// The ports/ folder of the data directory. The partner end of each virtual
// pair is published there as a symlink named after the workstation's port
// ("COM2" -> /dev/pts/5), beside the pair's lock (held for as long as a
// program has the pair open) and its record (the published name and its
// target, so that setupc can find and rename the link). Records and links
// are changed only under the folder's edit lock, so the server and setupc
// never change them at the same time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex {

inline constexpr int kVirtualPairCount = 8;

// An exclusive flock on a file, released when the object goes. A lock taken
// through one open of the file conflicts with any other open of it, in this
// process or another.
class TFileLock {
 public:
  enum class TResult { kTaken, kHeldElsewhere, kFailed };

  TFileLock() = default;
  ~TFileLock() { Release(); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // One attempt; `error` gets the reason unless the lock was taken. Without
  // `create` a missing file counts as kFailed.
  TResult TryTake(const std::string& path, bool create, std::string& error);
  // Attempts until `wait` has passed.
  TResult TakeWithin(const std::string& path, std::chrono::milliseconds wait,
                     std::string& error);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a pair's record says.
struct TPairRecord {
  std::string partnerName;  // "COM2"
  std::string target;       // the pseudo-terminal the link leads to
};

struct TPairStatus {
  int index = 0;
  TPairRecord record;
  bool open = false;  // false: left behind by a program that ended without closing
};

class TPortsDirectory {
 public:
  explicit TPortsDirectory(const std::string& dataDir);

  const std::string& Path() const { return path_; }
  std::string EntryPath(std::string_view name) const;
  std::string LockPath(std::string_view name) const;

  // "CNCB0".."CNCB7"; empty out of range.
  static std::string PairName(int index);
  // The pair index of "CNCB0".."CNCB7", else -1.
  static int PairIndex(std::string_view name);
  // "COM1".."COM255", nothing else: the name becomes a file name in ports/.
  static bool IsPartnerName(std::string_view name);

  // Creates ports/ when missing; "" or the error text.
  std::string Ensure() const;
  // The edit lock, waited for briefly (its holders keep it for milliseconds).
  std::string LockEdits(TFileLock& lock) const;

  // The calls below expect the edit lock to be held.

  bool ReadRecord(int index, TPairRecord& record) const;
  std::string WriteRecord(int index, const TPairRecord& record) const;
  void RemoveRecord(int index) const;
  // Whether some program (this one included) holds pair `index` open.
  bool PairHeld(int index) const;
  // The index of an open pair other than `except` that publishes `name`, or -1.
  int OpenPairUsing(std::string_view name, int except) const;
  // Makes ports/<name> a symlink to `target` in one step, replacing an older
  // symlink; anything else of that name is left alone and refused.
  std::string PublishLink(std::string_view name, const std::string& target) const;
  // Removes ports/<name> if it is a symlink to `target`.
  void RemoveLinkTo(std::string_view name, const std::string& target) const;
  // Where the symlink ports/<name> points; empty when it is not a symlink.
  std::string LinkTarget(std::string_view name) const;

  // setupc's work; these take the edit lock themselves.

  // Renames the published partner of pair `index` to `newName`. A pair that
  // is not open has nothing to rename: `pairOpen` is then false and nothing
  // changes (the server publishes the name it is given when it opens).
  std::string RenamePartner(int index, const std::string& newName, bool& pairOpen) const;
  std::string ListPairs(std::vector<TPairStatus>& pairs) const;

 private:
  std::string RecordPath(int index) const;

  std::string path_;
};

}  // namespace lorvex
