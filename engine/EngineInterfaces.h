// Seams between the engine's workers and the parts they drive. The workers
// call the handlers with Lock held; the ports and the sender belong to the
// platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/SendBatch.h"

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
  // A pass that runs in slices, Lock released between them: the worker
  // calls ContinuePass (under Lock) while PassPending (any thread) holds.
  virtual bool PassPending() const { return false; }
  virtual void ContinuePass() {}
};

// Workstation link, run by the serial worker.
class ISerialHandler {
 public:
  virtual ~ISerialHandler() = default;
  virtual void OnSerialWorkerStart() = 0;  // the link forgets any awaited acknowledgement
  // `injected`: the frame is one of the server's own requests, not the
  // workstation's, and is not acknowledged to it.
  virtual void HandlerCOMRead(const uint8_t* data, std::size_t size, bool injected) = 0;
};

// The workstation serial port as the serial worker and the link see it.
class IWorkstationPort {
 public:
  virtual ~IWorkstationPort() = default;
  virtual bool InUse() const = 0;
  // Drops what waits in the input and output buffers.
  virtual void Purge() = 0;
  // Waits a short while (about 10 ms after the last byte, or up to a
  // fraction of a second when nothing comes) for input; returns the number
  // of bytes read, 0 on time-out or when the port is not open.
  virtual std::size_t Read(uint8_t* buffer, std::size_t max) = 0;
  // Writes all bytes; false when the port is not open or the write failed.
  virtual bool Write(const uint8_t* data, std::size_t size) = 0;
};

// Takes the frames the workstation link would write while the SurGard
// converter runs (L + 2 bytes each). Called under Lock; must not block.
class ISurGardSink {
 public:
  virtual ~ISurGardSink() = default;
  virtual void SurGardSend(const uint8_t* frame, std::size_t size) = 0;
  // True while the sink holds as many messages as it may: the link then
  // takes no frame from the cells, which keep them (and their devices resend).
  virtual bool SurGardFull() const { return false; }
};

// Sends one datagram through the listener of an interface (0, 1, 2), so that
// its source port is that listener's port.
class IDatagramSender {
 public:
  virtual ~IDatagramSender() = default;
  virtual bool Send(uint8_t interfaceIndex, std::string_view address, uint16_t port,
                    const uint8_t* data, std::size_t size) = 0;
  // Sends the datagrams in their order; ok[i] tells whether item i went out.
  virtual void SendBatch(const TOutDatagram* items, std::size_t count, bool* ok) {
    for (std::size_t i = 0; i < count; ++i)
      ok[i] = Send(items[i].interfaceIndex, items[i].Address(), items[i].port, items[i].data.data(),
                   items[i].size);
  }
};

}  // namespace lorvex
