// The relay engine's shared state: Lock, the device table, the receive ring,
// the settings mirrors, the cipher constants and the flags the threads pass
// between them, plus the two workers. The window (or the headless host)
// drives its timers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/BuffClient.h"
#include "engine/Clock.h"
#include "engine/InterfaceSelection.h"
#include "engine/InternetState.h"
#include "engine/LockStats.h"
#include "engine/Cipher.h"
#include "engine/DopFunc.h"
#include "engine/EngineInterfaces.h"
#include "engine/EngineSettings.h"
#include "engine/Reports.h"
#include "engine/RxRing.h"
#include "engine/ServiceState.h"
#include "engine/TrafficFilter.h"
#include "engine/WakeEvent.h"

namespace lorvex {

class TEthernThread;
class TCOMThread;
class TIntake;
class TWorkstationLink;
class TSupervision;
class TJournalBridge;

// What the windows need to know of one cell.
struct TDeviceInfo {
  bool inUse = false;
  std::string address;
  uint16_t port = 0;
  uint8_t interfaceIndex = 0;
  uint8_t console[3] = {0, 0, 0};
  bool disabled = false;
};

class TEngine final : private IRxDrain {
 public:
  // `clock`: the link's retransmission pauses; the system clock when null.
  TEngine(IReports& reports, TEngineSettings& settings, const TCipherConstants& cipher,
          std::string ndxPath, IClock* clock = nullptr);
  ~TEngine();
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // Serialises everything that touches the table, its queues and the
  // workstation link state.
  std::mutex Lock;
  // Hold times of Lock, when LORVEX_LOCK_STATS is set.
  TLockStats& LockStats() { return lockStats_; }

  IReports& Reports() { return reports_; }
  TEngineSettings& Settings() { return settings_; }
  const TCipherConstants& Cipher() const { return cipher_; }
  TBuffClient& Table() { return table_; }  // under Lock
  RxRing& Ring() { return ring_; }
  const std::string& NdxPath() const { return ndxPath_; }
  TServiceState& Service() { return service_; }
  TTrafficFilter& Filter() { return filter_; }
  TInternetState& Internet() { return internet_; }
  // The clock given at construction (the system clock when none was).
  IClock& Clock() { return *clock_; }
  // The device intake, the workstation link and the supervision, installed
  // as the workers' handlers at construction.
  TIntake& Intake() { return *intake_; }
  TWorkstationLink& Link() { return *link_; }
  TSupervision& Supervision() { return *supervision_; }

  // The event journal, when there is one; set before the workers start.
  void SetJournal(TJournalBridge* journal) { journal_ = journal; }
  TJournalBridge* Journal() const { return journal_; }

  void SetSender(IDatagramSender* sender) { sender_.store(sender); }
  void SetEthernetHandler(IEthernetHandler* h) { ethernetHandler_ = h; }
  void SetLinkTicks(ILinkTicks* t) { linkTicks_ = t; }
  void SetSerialHandler(ISerialHandler* h) { serialHandler_ = h; }
  void SetWorkstationPort(IWorkstationPort* p) { port_ = p; }
  void SetSurGardSink(ISurGardSink* sink) { surGardSink_.store(sink); }
  ISurGardSink* SurGardSink() const { return surGardSink_.load(); }
  IEthernetHandler* EthernetHandler() const { return ethernetHandler_; }
  ISerialHandler* SerialHandler() const { return serialHandler_; }
  IWorkstationPort* WorkstationPort() const { return port_; }

  // Sends through the listener of the interface; a failure goes to the
  // debug report and is otherwise ignored. Any thread. On the thread that
  // holds the drain token (the Ethernet worker, or a listener draining the
  // ring itself) the datagram joins the batch, which leaves in order once
  // that thread has released Lock (the failure report then comes with it).
  bool SendToDevice(uint8_t interfaceIndex, std::string_view address, uint16_t port,
                    const uint8_t* data, std::size_t size);

  // Table files. Load reads the file and builds the index outside Lock and
  // only swaps them in under it; save copies the records a slice at a time
  // (each record whole) and writes outside Lock. Neither may be called with
  // Lock held.
  bool LoadTable();
  bool SaveTable();
  // Operations of the windows (and the control command) on the table. Each
  // takes Lock inside, briefly; passes over the whole table run in slices
  // with Lock released between them. None may be called with Lock held.
  static constexpr std::size_t kSliceCells = 256;
  std::size_t CellCount();
  std::vector<DeviceRow> DeviceRows();  // rows of the cells in use, cell order
  // The cell's peer and number; nothing when the cell lies beyond the table.
  std::optional<TDeviceInfo> DeviceInfo(uint16_t cell);
  // Lowest cell in use with this console number.
  std::optional<uint16_t> FindDevice(uint8_t n1, uint8_t n2, uint8_t n3);
  bool DeleteOne(uint16_t cell);
  void DeleteAll();
  void ClearUnusedCells();
  bool SetDisabled(uint16_t cell, bool disabled);  // also tells the device (switch request)
  bool PermitSubstitution(uint16_t cell);
  bool DopRequest(uint16_t cell, DopRequestKind kind);
  // The workstation hears at its next poll that service of the device
  // begins (or ends); BeginService also makes it the device under service.
  bool BeginService(uint16_t cell);
  bool EndService(uint16_t cell);
  // All records' bytes, copied in slices (each record whole).
  std::vector<uint8_t> TableSnapshot();
  // One interface-management round, counting and clearing in slices.
  TInterfaceSelection SelectActiveInterface(TInterfaceManagement& state,
                                            const std::array<bool, kInterfaceCount>& inUse);

  // Asks for a save some 30-40 s later (see TDelayedSave); any thread.
  void RequestTableSave() { saveRequested_.store(true, std::memory_order_release); }
  bool TakeSaveRequest() { return saveRequested_.exchange(false, std::memory_order_acq_rel); }

  // The window's one-second tick: sets FlI_GivTimer and wakes the worker.
  // Returns the tick's second counter, 0..59.
  uint8_t TimerIGivTick();
  uint8_t IGivSecond() const { return iGivSecond_; }

  // Duplicate-number check, run by the Ethernet worker.
  void RequestRegOneNumberCheck() {
    regOneCheckRequested_.store(true, std::memory_order_release);
    ethernWake_.Signal();
  }

  // A frame injected into the workstation stream (length byte + 2, at most
  // 128); the serial worker takes it before it reads the port.
  void InjectWorkstationFrame(const uint8_t* frame);
  bool TakeInjectedFrame(std::array<uint8_t, kFrameSlotSize>& out);

  // SurGard converter state shared with the serial worker.
  std::atomic<bool> SurGardEnabled{false};
  std::atomic<bool> SurGardRunning{false};

  // Times a signal ended a sleep of the Ethernet worker.
  uint64_t EthernetWakeups() const { return ethernWake_.Notifies(); }
  // Times the worker's safety time-out, not a signal, found datagrams
  // waiting in the ring.
  uint64_t EthernetTimeoutFinds() const { return timeoutFinds_.load(std::memory_order_relaxed); }

  void StartWorkers();
  void StopWorkers();  // waits until both workers have left their loops
  bool WorkersRunning() const;

 private:
  friend class TEthernThread;
  friend class TCOMThread;

  // Sends the batch; the drain token's holder only.
  void FlushSends();

  // Only the holder of the drain token reads the ring and handles its
  // slots, so that they are handled once each and in ring order. The
  // Ethernet worker holds it while it is awake and draining; a listener
  // takes it while the worker sleeps and drains its own datagrams, which
  // saves two thread wake-ups per datagram of sparse traffic.
  bool TakeDrainToken();
  // Sends the holder's batch first, so that the next holder's answers
  // follow it.
  void ReleaseDrainToken();
  void AfterWrite() override;  // a listener's batch is in the ring
  // Handles up to one ring's worth of slots, each under Lock; false when
  // Lock was busy. A listener never waits for Lock, so that it goes on
  // taking datagrams in while the table is held up.
  bool DrainRingInline();
  // With Lock held by the caller and the drain token taken: the next slot
  // of the ring handled (`slot` is the working copy), the index settled.
  void HandleNextSlot(RxSlot& slot);
  void ReportSendFailure(std::string_view address, uint16_t port);

  TLockStats lockStats_;
  IReports& reports_;
  TEngineSettings& settings_;
  TCipherConstants cipher_;
  std::string ndxPath_;
  TBuffClient table_;
  TServiceState service_;
  TTrafficFilter filter_;
  TInternetState internet_;
  RxRing ring_;
  WakeEvent ethernWake_;
  WakeEvent comWake_;
  std::atomic<IDatagramSender*> sender_{nullptr};
  // The sends of the drain token's holder, and its thread.
  TSendBatch sendBatch_;
  std::atomic<std::thread::id> batchThread_{};
  std::atomic<bool> drainToken_{false};
  // Listeners may drain while the workers run; StopWorkers clears it and
  // waits for the token, so that nothing is handled after it returns.
  std::atomic<bool> inlineDrain_{false};
  std::atomic<uint64_t> timeoutFinds_{0};
  IEthernetHandler* ethernetHandler_ = nullptr;
  ILinkTicks* linkTicks_ = nullptr;
  ISerialHandler* serialHandler_ = nullptr;
  IWorkstationPort* port_ = nullptr;
  std::atomic<ISurGardSink*> surGardSink_{nullptr};
  TJournalBridge* journal_ = nullptr;

  std::atomic<bool> FlI_GivTimer{false};
  uint8_t supervisionSecond_ = 0;  // Ethernet worker only
  uint8_t iGivSecond_ = 0;         // window thread only
  std::atomic<bool> regOneCheckRequested_{false};
  std::atomic<bool> saveRequested_{false};
  std::array<uint8_t, kFrameSlotSize> injected_{};
  std::atomic<bool> injectedPending_{false};
  std::mutex injectedMutex_;

  TSystemClock systemClock_;
  IClock* clock_ = &systemClock_;
  std::unique_ptr<TIntake> intake_;
  std::unique_ptr<TWorkstationLink> link_;
  std::unique_ptr<TSupervision> supervision_;
  std::unique_ptr<ILinkTicks> ticks_;
  std::unique_ptr<TEthernThread> ethern_;
  std::unique_ptr<TCOMThread> com_;
};

}  // namespace lorvex
