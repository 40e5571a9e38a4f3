#include "surgard/SurGardChannel.h"

#include <utility>

namespace lorvex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pause between connection attempts.
constexpr milliseconds kAttemptPause{10};
// The failure count only needs to tell "lost" from "not yet"; it stops here
// so that a long outage cannot overflow it.
constexpr int kFailureCountCap = 1000;
constexpr char kTerminator = 0x14;

// Bit number equals the TEvent value, so masks and the flags_ index must stay in step.
constexpr unsigned Bit(int e) { return 1u << static_cast<unsigned>(e); }

// The text as the debug log shows it: the terminator and the blanks made
// visible, since the receiver parses by position.
std::string Visible(const std::string& text) {
  std::string out;
  // Each marker takes six characters in place of one, so the extra 16 cover three replacements;
  // beyond that the string grows by itself.
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == kTerminator)
      out += "[0x14]";
    else if (c == ' ')
      out += "[0x20]";
    else
      out += c;
  }
  return out;
}

// Rounds up, so 0.4 ms left gives 1 ms: a caller sees zero only once the deadline has come. A
// deadline already past also gives zero, not a negative wait.
milliseconds Left(Clock::time_point end) {
  auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
  return left.count() > 0 ? left : milliseconds{0};
}

}  // namespace

// ---- TEventSet ----

void TSurGardChannel::TEventSet::Signal(TEvent e) {
  {
    // The flag changes under the lock so that a waiter cannot test it, miss the change and then
    // block. Signals of the same event that arrive before it is taken merge into one.
    std::lock_guard<std::mutex> g(mutex_);
    flags_[e] = true;
  }
  cv_.notify_all();
}

// The caller must hold mutex_.
bool TSurGardChannel::TEventSet::AnyLocked(unsigned mask) const {
  for (int e = 0; e < kEventCount; ++e)
    if ((mask & Bit(e)) && flags_[e]) return true;
  return false;
}

TSurGardChannel::TEvent TSurGardChannel::TEventSet::Wait() {
  std::unique_lock<std::mutex> l(mutex_);
  cv_.wait(l, [this] { return AnyLocked(~0u); });
  // The lowest number wins and only that flag is cleared. With kReconfigure and kConnect both
  // pending, this call returns kReconfigure and the next one kConnect.
  for (int e = 0; e < kEventCount; ++e) {
    if (flags_[e]) {
      flags_[e] = false;
      return static_cast<TEvent>(e);
    }
  }
  return kTerminate;  // not reached: the wait ends only with a flag set
}

bool TSurGardChannel::TEventSet::AnyPending(unsigned mask) const {
  std::lock_guard<std::mutex> g(mutex_);
  return AnyLocked(mask);
}

void TSurGardChannel::TEventSet::SleepFor(milliseconds d, unsigned mask,
                                          const std::function<bool()>& stop) {
  // Flags are looked at but not cleared, so the event that ended the sleep is still there for
  // Wait() to take. If one in the mask is already set, there is no sleep at all.
  std::unique_lock<std::mutex> l(mutex_);
  cv_.wait_for(l, d, [&] { return AnyLocked(mask) || stop(); });
}

// ---- TSurGardChannel ----

namespace {
// The bits are written as numbers because TEvent is private to the class; the static_assert in the
// constructor keeps them matched. kConnect and kSend are absent, so a newly queued text does not
// cut a pause short.
constexpr unsigned kInterruptMask = Bit(0) | Bit(1) | Bit(2);  // terminate, disconnect, reconfigure
}

TSurGardChannel::TSurGardChannel(TSurGardTransportFactory factory, THandlers handlers)
    : factory_(std::move(factory)), handlers_(std::move(handlers)) {
  static_assert(kTerminate == 0 && kDisconnect == 1 && kReconfigure == 2);
  // Set before the thread starts: Connect() and SendQueue() do nothing while it is false.
  running_.store(true);
  thread_ = std::thread([this] { Run(); });
}

TSurGardChannel::~TSurGardChannel() {
  // Set before the signal, so that work in progress stops and Run() ends even if it takes another
  // event first.
  destroying_.store(true);
  events_.Signal(kTerminate);
  if (thread_.joinable()) thread_.join();
  // Texts may still have been added after the thread made its own last clearing.
  ClearQueue();
}

void TSurGardChannel::Run() {
  for (;;) {
    TEvent e = events_.Wait();
    if (destroying_.load()) e = kTerminate;
    switch (e) {
      case kTerminate:
        active_.store(false);
        ClearQueue();
        CloseTransport();
        running_.store(false);
        return;
      // The queue was dropped by the setter already, so that a text added
      // after the call is never lost to a change made before it.
      case kDisconnect:
        // Only the link is closed here. After a quick off and on, kConnect is still pending behind
        // this event and brings the link back.
        CloseTransport();
        break;
      case kReconfigure:
        // If the channel has been switched off since, the new settings just wait for the next
        // Connect().
        if (active_.load()) {
          CloseTransport();
          Connect();
        }
        break;
      case kConnect: {
        Connect();
        // Texts added while the channel was off have had nobody to wake.
        bool queued;
        {
          std::lock_guard<std::mutex> g(mutex_);
          queued = !queue_.empty() && !sending_;
        }
        if (queued && active_.load()) events_.Signal(kSend);
        break;
      }
      case kSend:
        SendQueue();
        break;
      case kEventCount:
        break;
    }
  }
}

// Polled by the loops here and, through the abort callback, by the transport. active_ is tested as
// well as the flags because SetActive() clears it shortly before it signals.
bool TSurGardChannel::Interrupted() const {
  return destroying_.load() || !active_.load() || events_.AnyPending(kInterruptMask);
}

void TSurGardChannel::SleepInterruptible(milliseconds d) {
  if (d.count() <= 0) return;
  // The callback repeats two of the tests and does not call Interrupted(): it runs under the event
  // set's lock, which AnyPending() would try to take again and deadlock.
  events_.SleepFor(d, kInterruptMask, [this] { return destroying_.load() || !active_.load(); });
}

// ---- Settings ----

void TSurGardChannel::SetActive(bool active) {
  // kEventCount stands for "nothing to signal", as when the channel is already in the requested
  // state.
  TEvent signal = kEventCount;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (active && !active_.load()) {
      active_.store(true);
      signal = kConnect;
    } else if (!active && active_.load()) {
      active_.store(false);
      // Cleared directly, since ClearQueue() would lock mutex_ a second time.
      queue_.clear();
      signal = kDisconnect;
    }
  }
  if (signal != kEventCount) events_.Signal(signal);
}

void TSurGardChannel::SetTransportMode(TSurGardMode mode) {
  if (mode != TSurGardMode::kSerial && mode != TSurGardMode::kTcp) return;
  bool reconfigure = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (mode == mode_) return;
    mode_ = mode;
    // While inactive the mode is only stored, and queued texts are kept; Snapshot() picks it up at
    // the next connection.
    reconfigure = active_.load();
    if (reconfigure) queue_.clear();
  }
  if (reconfigure) events_.Signal(kReconfigure);
}

TSurGardMode TSurGardChannel::Mode() const {
  std::lock_guard<std::mutex> g(mutex_);
  return mode_;
}

void TSurGardChannel::SetSerialSettings(const TSurGardSerialSettings& settings) {
  bool reconfigure = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (SameSerialSettings(settings, serial_)) return;
    serial_ = settings;
    // Serial settings changed while TCP is in use are stored without disturbing the queue or the
    // link.
    reconfigure = active_.load() && mode_ == TSurGardMode::kSerial;
    if (reconfigure) queue_.clear();
  }
  if (reconfigure) events_.Signal(kReconfigure);
}

TSurGardSerialSettings TSurGardChannel::SerialSettings() const {
  std::lock_guard<std::mutex> g(mutex_);
  return serial_;
}

void TSurGardChannel::SetTcpSettings(const std::string& host, uint16_t port) {
  bool reconfigure = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (host == tcp_.host && port == tcp_.port) return;
    tcp_.host = host;
    tcp_.port = port;
    reconfigure = active_.load() && mode_ == TSurGardMode::kTcp;
    if (reconfigure) queue_.clear();
  }
  if (reconfigure) events_.Signal(kReconfigure);
}

TSurGardTcpSettings TSurGardChannel::TcpSettings() const {
  std::lock_guard<std::mutex> g(mutex_);
  return tcp_;
}

bool TSurGardChannel::SetReceiverNumber(int number) {
  if (number < 0 || number >= 100) return false;
  std::lock_guard<std::mutex> g(mutex_);
  // Only stored: the link stays up and texts already queued keep the number they were built with.
  receiverNumber_ = number;
  return true;
}

int TSurGardChannel::ReceiverNumber() const {
  std::lock_guard<std::mutex> g(mutex_);
  return receiverNumber_;
}

bool TSurGardChannel::SetLineNumber(int number) {
  if (number < 0 || number > 9) return false;
  std::lock_guard<std::mutex> g(mutex_);
  lineNumber_ = number;
  return true;
}

int TSurGardChannel::LineNumber() const {
  std::lock_guard<std::mutex> g(mutex_);
  return lineNumber_;
}

bool TSurGardChannel::SetTimeout(milliseconds timeout) {
  // A zero wait would turn every attempt into a busy loop.
  if (timeout.count() <= 0) return false;
  std::lock_guard<std::mutex> g(mutex_);
  // Takes effect without a reconnection, because Connect() and SendWithReceipt() read the value
  // afresh for each attempt.
  timeout_ = timeout;
  return true;
}

milliseconds TSurGardChannel::Timeout() const {
  std::lock_guard<std::mutex> g(mutex_);
  return timeout_;
}

TSurGardTransportConfig TSurGardChannel::Snapshot() const {
  TSurGardTransportConfig config;
  {
    // One lock covers all the fields, so that an attempt cannot mix an old host with a new port.
    std::lock_guard<std::mutex> g(mutex_);
    config.mode = mode_;
    config.serial = serial_;
    config.tcp = tcp_;
    config.timeout = timeout_;
  }
  // The callback holds a bare pointer to the channel, so a transport must not call it once the
  // channel is gone. Run() closes the link before the thread ends.
  config.abort = [this] { return Interrupted(); };
  return config;
}

// ---- Queue ----

std::size_t TSurGardChannel::AddTexts(std::vector<std::string> texts) {
  if (texts.empty()) return 0;
  bool wake;
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (std::string& t : texts) {
      if (queue_.size() >= kMaxQueuedTexts) {
        ++dropped;
        continue;
      }
      queue_.push_back(std::move(t));
    }
    wake = active_.load() && !sending_;
  }
  if (wake) events_.Signal(kSend);
  return dropped;
}

bool TSurGardChannel::QueueFull() const {
  std::lock_guard<std::mutex> g(mutex_);
  // Half the bound: room for the texts of one more frame.
  return queue_.size() >= kMaxQueuedTexts / 2;
}

void TSurGardChannel::ClearQueue() {
  std::lock_guard<std::mutex> g(mutex_);
  queue_.clear();
}

bool TSurGardChannel::Sending() const {
  std::lock_guard<std::mutex> g(mutex_);
  return sending_;
}

// ---- Link ----

bool TSurGardChannel::Connected() const {
  // Holding the lock through the call keeps CloseTransport() from freeing the link in the middle
  // of it.
  std::lock_guard<std::mutex> g(transportMutex_);
  return transport_ && transport_->Connected();
}

bool TSurGardChannel::TransportConnected() const {
  // Only this thread changes transport_, so it reads it without the lock.
  return transport_ && transport_->Connected();
}

void TSurGardChannel::CloseTransport() {
  // Declared outside the locked block so that the link is destroyed after the lock is released.
  // With no link the call does nothing.
  std::unique_ptr<ISurGardTransport> old;
  {
    std::lock_guard<std::mutex> g(transportMutex_);
    if (transport_) transport_->Close();
    old = std::move(transport_);
  }
}

// Tries until the link is up, the work is interrupted or one time-out has passed. The time is
// checked only after a failure: at 3000 ms, an attempt failing at 2980 ms is followed by another,
// which is given a full time-out of its own.
void TSurGardChannel::Connect() {
  const auto start = Clock::now();
  while (running_.load() && !Interrupted() && !TransportConnected()) {
    CloseTransport();
    TSurGardTransportConfig config = Snapshot();
    std::unique_ptr<ISurGardTransport> link = factory_ ? factory_(config) : nullptr;
    if (link && link->Open(config.timeout)) {
      // Open() ran without the lock, so Connected() was not held up by a slow connection; only the
      // handover is locked.
      std::lock_guard<std::mutex> g(transportMutex_);
      transport_ = std::move(link);
      transportMode_ = config.mode;
      return;
    }
    if (!Interrupted())
      PortError(config.mode, "connect",
                link ? link->LastError()
                     : TSurGardTransportError{0, "no transport for this mode"});
    // Frees the failed link before the pause, so it is gone when the factory makes the next one.
    link.reset();
    if (Clock::now() - start >= config.timeout) return;
    SleepInterruptible(kAttemptPause);
  }
}

void TSurGardChannel::SendQueue() {
  // Sends one text per kSend event. Going back to Run() between texts lets a pending stop or
  // change of settings go first.
  if (!running_.load() || Interrupted()) return;
  std::string text;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (sending_ || queue_.empty()) return;
    // The text leaves the queue before it is sent, so if the send is interrupted it is dropped,
    // not put back.
    text = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
  }
  SendWithReceipt(text);
  bool more;
  {
    std::lock_guard<std::mutex> g(mutex_);
    sending_ = false;
    more = !queue_.empty();
  }
  if (more && active_.load()) events_.Signal(kSend);
}

void TSurGardChannel::SendWithReceipt(const std::string& text) {
  int failures = 0;
  while (running_.load() && !Interrupted()) {
    // Taken before Connect(), so time spent connecting counts towards the length of the attempt.
    const auto attemptStart = Clock::now();
    const milliseconds timeout = Timeout();
    std::optional<uint8_t> receipt;
    bool linkFailed = false;

    if (!TransportConnected()) Connect();
    if (TransportConnected()) {
      if (transport_->Write(text)) {
        Debug("surGardMessage: " + Visible(text));
        std::optional<uint8_t> got = transport_->ReadByte(timeout);
        if (!got) {
          if (!Interrupted()) PortError(transportMode_, "receive", transport_->LastError());
          linkFailed = true;
        } else if (*got == kAck || *got == kNak) {
          receipt = got;
        } else if (transportMode_ == TSurGardMode::kSerial) {
          Drain(timeout);
        }
      } else {
        // The error has to be read before CloseTransport() frees the link.
        if (!Interrupted()) PortError(transportMode_, "send", transport_->LastError());
        // A link that cannot take a text is not trusted with the next.
        CloseTransport();
        linkFailed = true;
      }
    } else {
      linkFailed = true;
    }

    if (receipt) {
      Debug(std::string("квитанция: ") + (*receipt == kAck ? "[0x06]" : "[0x15]"));
      // Either receipt, a refusal included, proves contact. The count exceeds 2 only after
      // contactLost was due, so the two notices come in pairs.
      if (failures > 2) {
        Debug("reconnected");
        if (handlers_.contactRestored) handlers_.contactRestored();
      }
      failures = 0;
      if (*receipt == kAck) return;
      continue;  // refused: the same text again at once
    }
    // Switched off or reconfigured meanwhile: the text goes with the queue,
    // and the failure is none of the receiver's doing.
    if (Interrupted()) return;
    // The count is raised below, so 2 here means the third failure in a row: failures go 0, 1, 2
    // and the notice comes once, as later passes see 3 or more.
    if (failures == 2) {
      Debug("lost connection");
      if (handlers_.contactLost) handlers_.contactLost();
    }
    if (failures < kFailureCountCap) ++failures;
    // A receiver that drops every connection at once would otherwise keep
    // this loop spinning: a failed attempt lasts at least one time-out.
    if (linkFailed) SleepInterruptible(Left(attemptStart + timeout));
  }
}

void TSurGardChannel::Drain(milliseconds d) {
  // The deadline is fixed at the start, so a steady stream of bytes cannot prolong the draining.
  const auto end = Clock::now() + d;
  while (!Interrupted() && TransportConnected()) {
    milliseconds left = Left(end);
    if (left.count() == 0) return;
    if (!transport_->ReadByte(left)) {
      // Nothing more, or a failing port that answers at once: wait out the rest.
      SleepInterruptible(Left(end));
      return;
    }
  }
}

// ---- Diagnostics ----

void TSurGardChannel::Debug(const std::string& line) const {
  if (handlers_.debug) handlers_.debug(line);
}

void TSurGardChannel::PortError(TSurGardMode mode, const char* op,
                                const TSurGardTransportError& error) const {
  if (!handlers_.debug) return;
  // A factory that gives no link in TCP mode, for example, yields "TCP port error [connect] 0: no
  // transport for this mode".
  std::string line = mode == TSurGardMode::kTcp ? "TCP port error [" : "Serial port error [";
  line += op;
  line += "] ";
  line += std::to_string(error.code);
  line += ": ";
  line += error.description;
  handlers_.debug(line);
}

}  // namespace lorvex
