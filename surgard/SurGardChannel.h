// The SurGard output channel: a thread that owns the link to the
// central-station receiver, keeps a queue of message texts and sends them one
// at a time, each until the receiver acknowledges it with 0x06 (0x15 asks for
// the same text again). It connects and reconnects by itself and tells its
// owner when contact is lost (three failed attempts in a row) and restored
// (the first receipt after that).
//
// The link itself comes from a transport factory, so the channel knows
// nothing of sockets or serial ports.
//
// Threads: every public function may be called from any thread; none waits
// for the channel's thread except the destructor. The handlers run on the
// channel's thread with no lock of the channel held: they may call the
// setters, but must not free the channel, and must stay valid until the
// destructor has returned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "surgard/SurGardTransport.h"

namespace lorvex {

class TSurGardChannel {
 public:
  using TNotice = std::function<void()>;
  using TDebugLog = std::function<void(const std::string&)>;

  struct THandlers {
    TNotice contactLost;      // after the third failed attempt in a row
    TNotice contactRestored;  // with the first receipt after a loss
    // Diagnostic lines (texts sent, receipts, port errors) for the server's
    // debug log; never meant for the event pane. Discarded when empty.
    TDebugLog debug;
  };

  static constexpr int kDefaultReceiverNumber = 99;
  static constexpr int kDefaultLineNumber = 1;
  static constexpr std::chrono::milliseconds kDefaultTimeout{3000};
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kNak = 0x15;

  // Starts the thread; the channel stays inactive until SetActive(true).
  explicit TSurGardChannel(TSurGardTransportFactory factory, THandlers handlers = {});
  // Stops the thread, closes the link and drops the queue.
  ~TSurGardChannel();
  TSurGardChannel(const TSurGardChannel&) = delete;
  TSurGardChannel& operator=(const TSurGardChannel&) = delete;

  // true: connect (unless already active). false: drop the queue at once
  // and disconnect (unless already inactive). Texts added while inactive
  // are kept and go out once the channel is active again.
  void SetActive(bool active);
  bool Active() const { return active_.load(); }

  // Changing the mode, or the settings of the mode in use, while active
  // drops the queue at once (the text being sent included), closes the
  // link and connects anew. Settings equal to the current ones (the serial
  // port name without regard to case) change nothing.
  void SetTransportMode(TSurGardMode mode);
  TSurGardMode Mode() const;
  void SetSerialSettings(const TSurGardSerialSettings& settings);
  TSurGardSerialSettings SerialSettings() const;
  void SetTcpSettings(const std::string& host, uint16_t port);
  TSurGardTcpSettings TcpSettings() const;

  // The receiver number is two digits (0..99) and the line number one
  // (0..9): other values are refused (false) and the old one kept.
  bool SetReceiverNumber(int number);
  int ReceiverNumber() const;
  bool SetLineNumber(int number);
  int LineNumber() const;
  // Connection attempt period, TCP connect time-out and receipt time-out.
  // Only a positive value is taken.
  bool SetTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds Timeout() const;

  // Texts the queue holds at most: a receiver that accepts the connection
  // and never answers must not make it grow without end.
  static constexpr std::size_t kMaxQueuedTexts = 256;

  // Appends texts to the queue, oldest first, and wakes the sender when the
  // channel is active and idle. Texts beyond kMaxQueuedTexts are dropped;
  // returns how many were.
  std::size_t AddTexts(std::vector<std::string> texts);
  // True from half the bound on, so that the texts of a frame taken while it
  // is false still fit.
  bool QueueFull() const;

  // Whether the link is up now.
  bool Connected() const;
  // Whether a text is being sent (and awaits its receipt) now.
  bool Sending() const;

 private:
  // In the order they are handled when several are pending: a stop or a
  // change of settings goes before a connect, and the connect sees `active`
  // as it is by then, so any sequence of on and off ends as the last call
  // left it.
  enum TEvent : int { kTerminate, kDisconnect, kReconfigure, kConnect, kSend, kEventCount };

  // Auto-reset events the thread waits on together.
  class TEventSet {
   public:
    void Signal(TEvent e);
    // Waits for any event and takes the first pending one.
    TEvent Wait();
    bool AnyPending(unsigned mask) const;
    // Sleeps for `d`, or until one of the events in `mask` is signalled or
    // `stop` holds after a signal. `stop` runs under the set's lock and must
    // not call back into the set.
    void SleepFor(std::chrono::milliseconds d, unsigned mask, const std::function<bool()>& stop);

   private:
    bool AnyLocked(unsigned mask) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool flags_[kEventCount] = {};
  };

  void Run();
  // True when the work in hand must stop: switched off, freed, or a
  // disconnect or reconfiguration waits to be handled.
  bool Interrupted() const;
  void SleepInterruptible(std::chrono::milliseconds d);

  TSurGardTransportConfig Snapshot() const;
  bool TransportConnected() const;
  void CloseTransport();
  void ClearQueue();
  void Connect();
  void SendQueue();
  void SendWithReceipt(const std::string& text);
  // Reads and drops what comes for `d`, so that a late byte is not taken
  // for the receipt of the next attempt.
  void Drain(std::chrono::milliseconds d);

  void Debug(const std::string& line) const;
  void PortError(TSurGardMode mode, const char* op, const TSurGardTransportError& error) const;

  const TSurGardTransportFactory factory_;
  const THandlers handlers_;

  mutable std::mutex mutex_;  // settings, queue, sending
  TSurGardMode mode_ = TSurGardMode::kTcp;
  int receiverNumber_ = kDefaultReceiverNumber;
  int lineNumber_ = kDefaultLineNumber;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  TSurGardSerialSettings serial_;
  TSurGardTcpSettings tcp_;
  std::deque<std::string> queue_;
  bool sending_ = false;

  std::atomic<bool> active_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<bool> running_{false};

  TEventSet events_;

  // The link is made, used and dropped on the channel's thread only; the
  // lock lets Connected() look at it from other threads.
  mutable std::mutex transportMutex_;
  std::unique_ptr<ISurGardTransport> transport_;
  TSurGardMode transportMode_ = TSurGardMode::kTcp;  // the mode the link was made for

  std::thread thread_;
};

}  // namespace lorvex
