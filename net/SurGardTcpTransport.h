// The SurGard receiver over TCP. Every blocking step (name lookup, connect,
// write, the wait for a receipt) runs in slices of at most 50 ms between
// which the abort check is asked, so switching the channel off or freeing it
// ends a wait at once instead of after the receipt time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "surgard/SurGardTransport.h"

namespace lorvex {

class TSurGardTcpTransport final : public ISurGardTransport {
 public:
  // `writeTimeout` bounds a write that the receiver does not take.
  TSurGardTcpTransport(TSurGardTcpSettings settings, std::chrono::milliseconds writeTimeout,
                       TSurGardAbortCheck abort);
  ~TSurGardTcpTransport() override;
  TSurGardTcpTransport(const TSurGardTcpTransport&) = delete;
  TSurGardTcpTransport& operator=(const TSurGardTcpTransport&) = delete;

  bool Open(std::chrono::milliseconds timeout) override;
  // The socket is open, nothing received waits to be read (neither data
  // nor the receiver's close) and a write would not have to wait.
  bool Connected() const override;
  bool Write(std::string_view bytes) override;
  std::optional<uint8_t> ReadByte(std::chrono::milliseconds timeout) override;
  void Close() override;
  TSurGardTransportError LastError() const override { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // The connected socket's descriptor for Connected(), which other threads
  // may call; -1 while not connected.
  std::atomic<int> fd_{-1};
  TSurGardTransportError error_;
};

}  // namespace lorvex
