// Seams between the engine's workers and the parts they drive. The workers
// call the handlers with Lock held; the ports and the sender belong to the
// platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lorvex {

struct RxSlot;

// Device intake, run by the Ethernet worker.
class IEthernetHandler {
 public:
  virtual ~IEthernetHandler() = default;
  virtual void HandleEthernetSlot(const RxSlot& slot) = 0;  // one datagram
  virtual void CheckRegOneNumber() = 0;                     // on request
};

// The once-a-second work of the Ethernet worker.
class ILinkTicks {
 public:
  virtual ~ILinkTicks() = default;
  virtual void SupervisionPass() = 0;  // every 11th tick
  virtual void RepeatPass() = 0;       // every tick
};

// Workstation link, run by the serial worker.
class ISerialHandler {
 public:
  virtual ~ISerialHandler() = default;
  virtual void OnSerialWorkerStart() = 0;  // the link forgets any awaited acknowledgement
  virtual void HandlerCOMRead(const uint8_t* data, std::size_t size) = 0;
};

// The workstation serial port as the serial worker sees it.
class IWorkstationPort {
 public:
  virtual ~IWorkstationPort() = default;
  virtual bool InUse() const = 0;
  virtual void Purge() = 0;
  // Waits a short while for input; returns the number of bytes read.
  virtual std::size_t Read(uint8_t* buffer, std::size_t max) = 0;
};

// Sends one datagram through the listener of an interface (0, 1, 2), so that
// its source port is that listener's port.
class IDatagramSender {
 public:
  virtual ~IDatagramSender() = default;
  virtual bool Send(uint8_t interfaceIndex, std::string_view address, uint16_t port,
                    const uint8_t* data, std::size_t size) = 0;
};

}  // namespace lorvex
