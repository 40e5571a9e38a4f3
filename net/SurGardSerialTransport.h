// The SurGard receiver over a serial port. The port name chooses what is
// opened (letters without regard to case):
//   "CNCB0".."CNCB7"   a virtual null-modem pair, as for the workstation
//                      port; the receiver program opens the partner end,
//                      published as <dataDir>/ports/COM2n ("COM20" for
//                      CNCB0, "COM21" for CNCB1 ...): outside the
//                      workstation's COM1..COM15, so both links can be
//                      published at once, and setupc can still rename it.
//                      A pseudo-terminal has no line settings to apply.
//   "COM1".."COM255"   the real port /dev/ttyS0../dev/ttyS254.
//   "/..."             that serial device.
// A real port runs raw at the settings' speed, data bits, parity, stop bits
// and flow control, and is held exclusively (TIOCEXCL and the same lock
// file in ports/ that the workstation port takes), so the two never share
// a device.
//
// Waits run in slices of at most 50 ms between which the abort check is
// asked. Connected may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "net/PortsDirectory.h"
#include "net/WorkstationPort.h"
#include "surgard/SurGardTransport.h"

namespace lorvex {

class TSurGardSerialTransport final : public ISurGardTransport {
 public:
  enum class TKind { kInvalid, kPair, kDevice };
  struct TTarget {
    TKind kind = TKind::kInvalid;
    int pairIndex = -1;
    std::string partnerName;  // pairs: the published name of the far end
    std::string devicePath;   // devices
  };
  // What a port name leads to.
  static TTarget Resolve(const std::string& portName);

  TSurGardSerialTransport(TSurGardSerialSettings settings, std::string dataDir,
                          std::chrono::milliseconds writeTimeout, TSurGardAbortCheck abort);
  ~TSurGardSerialTransport() override;
  TSurGardSerialTransport(const TSurGardSerialTransport&) = delete;
  TSurGardSerialTransport& operator=(const TSurGardSerialTransport&) = delete;

  bool Open(std::chrono::milliseconds timeout) override;
  bool Connected() const override;
  // Drops what still waits in both directions first: a late byte from an
  // earlier attempt must not pass for this text's receipt.
  bool Write(std::string_view bytes) override;
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) override;
  void Close() override;
  TSurGardTransportError LastError() const override { return error_; }

  // Where the receiver opens a pair's far end; empty for a device or when
  // not open.
  std::string PartnerPath() const;

 private:
  bool OpenDevice(const std::string& path);
  bool Aborted() const { return abort_ && abort_(); }
  void SetErrno(int err);

  TSurGardSerialSettings settings_;
  std::string dataDir_;
  std::chrono::milliseconds writeTimeout_;
  TSurGardAbortCheck abort_;
  TSurGardTransportError error_;

  std::unique_ptr<TWorkstationPort> pair_;
  std::atomic<int> fd_{-1};  // the device while open
  TFileLock lock_;
};

}  // namespace lorvex
