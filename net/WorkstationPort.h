// The workstation serial port. "CNCB0".."CNCB7" are virtual null-modem
// pairs: a pseudo-terminal whose master end is ours and whose other end is
// published as ports/<partner> in the data directory ("COM2" by default), for
// the workstation program to open as its serial port. A name that begins
// with "/" is a real serial device. Either way the port runs at 19200 8N1,
// raw, and a read ends 10 ms after the last byte, as the workstation's
// retranslator link expects.
//
// Exclusive hold: the pair (or device) is locked through a lock file in
// ports/ for as long as it is open, so a second program on the same data
// directory cannot take it and cannot disturb the published link; a program
// that dies releases the lock, and the next Open replaces the link it left.
//
// Threads: Read, Purge and Write may be called from any thread, also at the
// same time (the serial worker normally does all three). InUse may be
// called from anywhere. Open and Close are meant for one thread (the window
// thread); Close may be called while the worker still reads: a Read or Write
// in progress then returns within about 50 ms and Close waits for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "engine/EngineInterfaces.h"
#include "net/PortsDirectory.h"

namespace lorvex {

class TWorkstationPort final : public IWorkstationPort {
 public:
  TWorkstationPort() = default;
  ~TWorkstationPort() override;
  TWorkstationPort(const TWorkstationPort&) = delete;
  TWorkstationPort& operator=(const TWorkstationPort&) = delete;

  // Opens "CNCB0".."CNCB7" as a virtual pair whose partner is published as
  // <dataDir>/ports/<partnerName> ("COM1".."COM255"), or a device path.
  // Returns "" on success, else the reason; a failed Open changes nothing.
  std::string Open(const std::string& portName, const std::string& dataDir,
                   const std::string& partnerName);
  // The workstation's end of a virtual pair is opened by the server's user
  // only (mode 0600); with a group named here it is 0660 for that group, for
  // a workstation program run by another user. Taken at the next Open; an
  // unknown group makes that Open fail.
  void SetWorkstationGroup(std::string group) { group_ = std::move(group); }

  // Closes the port and removes the link it published (under whatever name
  // setupc gave it since), if the link still leads to our pair.
  void Close();

  bool InUse() const override { return open_.load() && !closing_.load(); }
  void Purge() override;
  std::size_t Read(uint8_t* buffer, std::size_t max) override;
  bool Write(const uint8_t* data, std::size_t size) override;

  // The name given to the last Open, kept after Close for messages.
  const std::string& Name() const { return name_; }
  // The published partner link as it is named now; empty for a device.
  std::string PartnerPath() const;

  // "CNCB0".."CNCB7" for the virtual-port list index; empty out of range.
  static std::string PortNameForIndex(int nnPort);
  // "COM1".."COM15" for the workstation-port list index; empty out of range.
  static std::string PartnerNameForIndex(int portArm);

 private:
  std::string OpenPair(int index, const std::string& dataDir, const std::string& partnerName);
  std::string OpenDevice(const std::string& path, const std::string& dataDir);
  void Unpublish(const TPortsDirectory& dir);
  void CloseFds();

  mutable std::shared_mutex mutex_;  // shared: Read, Purge, Write; exclusive: Open, Close
  std::atomic<bool> open_{false};
  std::atomic<bool> closing_{false};
  int fd_ = -1;       // the pair's master end, or the device
  int holdFd_ = -1;   // our own open of the pair's far end
  TFileLock lock_;
  std::string name_;
  std::string dataDir_;
  int pairIndex_ = -1;
  std::string farEndPath_;     // /dev/pts/N
  std::string publishedName_;  // the partner name given to Open
  std::string group_;          // see SetWorkstationGroup
};

}  // namespace lorvex
