#include "engine/Engine.h"

#include "engine/RecordCheck.h"

#include <cstdio>
#include <cstring>

#include "engine/COMThread.h"
#include "engine/EthernThread.h"
#include "engine/Intake.h"
#include "engine/Supervision.h"
#include "engine/WorkstationLink.h"
#include "engine/NdxFile.h"

namespace lorvex {

namespace {

// The Ethernet worker's one-second work: repeats every tick, supervision
// every eleventh.
class TEngineTicks final : public ILinkTicks {
 public:
  TEngineTicks(TSupervision& s, TWorkstationLink& l) : supervision_(s), link_(l) {}
  // The pass over all cells runs in slices between datagrams.
  void SupervisionPass() override {
    supervision_.BeginPass();
    supervision_.Slice();
  }
  void RepeatPass() override { link_.RepeatPass(); }
  bool PassPending() const override { return supervision_.PassActive(); }
  void ContinuePass() override { supervision_.Slice(); }

 private:
  TSupervision& supervision_;
  TWorkstationLink& link_;
};

}  // namespace

TEngine::TEngine(IReports& reports, TEngineSettings& settings, const TCipherConstants& cipher,
                 std::string ndxPath, IClock* clock)
    : reports_(reports),
      settings_(settings),
      cipher_(cipher),
      ndxPath_(std::move(ndxPath)),
      table_(reports, settings),
      intake_(std::make_unique<TIntake>(*this)),
      link_(std::make_unique<TWorkstationLink>(*this, clock ? *clock : systemClock_)),
      supervision_(std::make_unique<TSupervision>(*this)),
      ticks_(std::make_unique<TEngineTicks>(*supervision_, *link_)) {
  if (clock) clock_ = clock;
  ring_.SetWake(&ethernWake_);
  ring_.SetDrain(this);
  ethernetHandler_ = intake_.get();
  serialHandler_ = link_.get();
  linkTicks_ = ticks_.get();
}

TEngine::~TEngine() { StopWorkers(); }

bool TEngine::SendToDevice(uint8_t interfaceIndex, std::string_view address, uint16_t port,
                           const uint8_t* data, std::size_t size) {
  IDatagramSender* sender = sender_.load();
  if (sender && interfaceIndex < kInterfaceCount &&
      batchThread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // A full batch leaves first, so that the order stays as made.
    if (sendBatch_.Full()) FlushSends();
    if (sendBatch_.Add(interfaceIndex, address, port, data, size)) return true;
  }
  bool ok = interfaceIndex < kInterfaceCount && sender &&
            sender->Send(interfaceIndex, address, port, data, size);
  if (!ok) ReportSendFailure(address, port);
  return ok;
}

void TEngine::ReportSendFailure(std::string_view address, uint16_t port) {
  std::string text = "Узел ";
  text.append(address);
  text += ":" + std::to_string(port) + " недоступен.";
  reports_.ReportDebug(text);
}

void TEngine::FlushSends() {
  const std::size_t n = sendBatch_.Size();
  if (n == 0) return;
  bool ok[TSendBatch::kCapacity] = {};
  if (IDatagramSender* sender = sender_.load()) sender->SendBatch(sendBatch_.Items(), n, ok);
  for (std::size_t i = 0; i < n; ++i)
    if (!ok[i]) ReportSendFailure(sendBatch_.Items()[i].Address(), sendBatch_.Items()[i].port);
  sendBatch_.Clear();
}

bool TEngine::TakeDrainToken() {
  if (drainToken_.exchange(true, std::memory_order_seq_cst)) return false;
  batchThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void TEngine::ReleaseDrainToken() {
  FlushSends();
  batchThread_.store(std::thread::id(), std::memory_order_relaxed);
  drainToken_.store(false, std::memory_order_seq_cst);
  // Pairs with the fence of a writer: either it sees the token free, or
  // the caller's look at the ring that follows sees its datagram.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void TEngine::HandleNextSlot(RxSlot& slot) {
  if (ring_.Read(slot) && ethernetHandler_) ethernetHandler_->HandleEthernetSlot(slot);
  table_.Settle();
}

bool TEngine::DrainRingInline() {
  RxSlot slot;
  for (uint16_t i = 0; i < RxRing::kSlots && !ring_.Empty(); ++i) {
    {
      std::unique_lock<std::mutex> g(Lock, std::try_to_lock);
      if (!g.owns_lock()) return false;
      TLockHoldTimer held(lockStats_);
      HandleNextSlot(slot);
    }
    if (sendBatch_.Size() >= TSendBatch::kCapacity / 2) FlushSends();
  }
  return true;
}

void TEngine::AfterWrite() {
  // Pairs with the fence of ReleaseDrainToken (see there).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A holder that finds the ring filled again once it has let go drains
  // once more; traffic that keeps it busy longer goes to the worker.
  for (int round = 0; round < 2; ++round) {
    // An awake worker sees the datagrams itself (the signal then costs no
    // wake-up).
    if (!ethernWake_.Sleeping()) break;
    // Its holder looks at the ring again once it has let go.
    if (!TakeDrainToken()) return;
    if (!inlineDrain_.load(std::memory_order_seq_cst)) {
      ReleaseDrainToken();
      break;
    }
    const bool drained = DrainRingInline();
    ReleaseDrainToken();
    // Lock is busy: the worker waits for it instead.
    if (!drained) break;
    if (ring_.Empty()) return;
  }
  ethernWake_.Signal();
}

bool TEngine::LoadTable() {
  NdxLoadResult r = LoadNdx(ndxPath_);
  if (!r.message.empty()) reports_.ReportEvent(r.message);
  if (r.records.empty()) return r.status != NdxLoadStatus::Error;
  // Everything costly happens outside Lock: the counters of the previous
  // run are cleared, room for the largest table is made (so that growth
  // never copies the table under Lock) and the index is built; under Lock
  // the new table and index are only swapped in. The old ones are freed
  // after Lock is released.
  std::vector<TClientRec> records;
  records.reserve(kTableMaxCells);
  const std::size_t n = std::min(r.records.size(), kTableMaxCells);
  records.assign(r.records.begin(), r.records.begin() + static_cast<std::ptrdiff_t>(n));
  r.records = {};
  // A record whose stored lengths or indexes do not fit is cleared whole
  // before anything reads it.
  for (std::size_t i = 0; i < records.size(); ++i) {
    TClientRec& rec = records[i];
    if (const std::string why = CheckRecord(rec); !why.empty()) {
      rec = TClientRec();
      reports_.ReportEvent(ClearedRecordText(i, why));
    }
    rec.clearPerInterfaceFields();
  }
  TCellIndex index(records);
  {
    std::lock_guard<std::mutex> g(Lock);
    TLockHoldTimer held(lockStats_);
    table_.Install(records, index);
  }
  return r.status == NdxLoadStatus::Loaded;
}

bool TEngine::SaveTable() {
  std::vector<uint8_t> bytes = TableSnapshot();
  std::string err = SaveNdx(ndxPath_, bytes);
  if (!err.empty()) {
    reports_.ReportEvent(err);
    return false;
  }
  return true;
}

uint8_t TEngine::TimerIGivTick() {
  FlI_GivTimer.store(true, std::memory_order_release);
  ethernWake_.Signal();
  iGivSecond_ = static_cast<uint8_t>((iGivSecond_ + 1) % 60);
  return iGivSecond_;
}

void TEngine::InjectWorkstationFrame(const uint8_t* frame) {
  {
    // There is one slot: a frame not yet taken is replaced. DopRequest gets here with Lock held,
    // so nothing may take Lock while holding injectedMutex_.
    std::lock_guard<std::mutex> g(injectedMutex_);
    // L = 8 copies 10 bytes and the rest of the slot stays zero; L = 200 is cut to 128 bytes.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(frame[1]) + 2, kFrameSlotSize);
    injected_.fill(0);
    std::memcpy(injected_.data(), frame, n);
    injectedPending_.store(true, std::memory_order_release);
  }
  comWake_.Signal();
}

bool TEngine::TakeInjectedFrame(std::array<uint8_t, kFrameSlotSize>& out) {
  if (!injectedPending_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(injectedMutex_);
  // Tested again under the mutex, since the test above only spares the lock when nothing waits.
  if (!injectedPending_.load(std::memory_order_relaxed)) return false;
  out = injected_;
  injectedPending_.store(false, std::memory_order_release);
  return true;
}

void TEngine::StartWorkers() {
  if (!ethern_) ethern_ = std::make_unique<TEthernThread>(*this);
  if (!com_) com_ = std::make_unique<TCOMThread>(*this);
  ethern_->Start();
  com_->Start();
  inlineDrain_.store(true, std::memory_order_seq_cst);
}

void TEngine::StopWorkers() {
  const bool wasRunning = WorkersRunning();
  inlineDrain_.store(false, std::memory_order_seq_cst);
  if (com_) com_->Stop();
  if (ethern_) ethern_->Stop();
  // A listener that took the token before it saw the flag ends its round.
  while (drainToken_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  if (wasRunning && lockStats_.Enabled()) std::fputs(lockStats_.Text().c_str(), stderr);
}

bool TEngine::WorkersRunning() const {
  return (ethern_ && ethern_->Running()) || (com_ && com_->Running());
}

}  // namespace lorvex
