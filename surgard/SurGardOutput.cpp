/*
 * Turns the settings texts into a running channel and passes workstation frames to it as message
 * texts. Start configures a fresh channel, activates it, reports the first connection result and
 * only then publishes it in channel_. From there SurGardSend converts each frame and queues its
 * texts, while the channel's own thread does the sending. Stop takes the channel back under the
 * same mutex that SurGardSend and SurGardFull hold, so neither can lose it halfway through a call.
 */
#include "surgard/SurGardOutput.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "surgard/SurGardConverter.h"

namespace lorvex {

namespace {

// The whole text must be a number: "3000 " or "" fails, as does a value too large for long. On
// failure `out` keeps its old value, so callers set their own fallback.
bool ParseNumber(const std::string& text, long& out) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

}  // namespace

// Index 3 gives COM1 and index 34 gives COM32.
std::string SurGardPortNameForIndex(int index) {
  if (index >= 0 && index <= 2) return "CNCB" + std::to_string(index);
  if (index >= 3 && index <= 34) return "COM" + std::to_string(index - 2);
  return {};
}

TSurGardOutput::TSurGardOutput(IReports& reports, TSurGardTransportFactory factory)
    : reports_(reports), factory_(std::move(factory)) {}

TSurGardOutput::~TSurGardOutput() { Stop(); }

TSurGardStartOutcome TSurGardOutput::Start(const TSurGardStartSettings& s) {
  TSurGardStartOutcome out;
  if (running_.load()) return out;
  // Set before the channel exists, because the notice handlers read it on the channel's thread.
  serial_ = s.serial;
  TSurGardChannel::THandlers handlers;
  // The notices come on the channel's thread; reports are queued, so they
  // may be made from there.
  handlers.contactLost = [this] { reports_.ReportEvent(SurGardLostNotice(serial_)); };
  handlers.contactRestored = [this] { reports_.ReportEvent(SurGardRestoredNotice(serial_)); };
  // The channel's diagnostic lines belong to the debug log, never to the
  // event pane: standard error, when LORVEX_DEBUG asks for it.
  if (const char* debug = std::getenv("LORVEX_DEBUG"); debug && *debug && *debug != '0')
    handlers.debug = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  auto channel = std::make_unique<TSurGardChannel>(factory_, handlers);

  long v = 0;
  // A setter runs only if its text parsed, and a refused value leaves the channel's default: "100"
  // parses, is refused, and the receiver stays 99.
  out.receiverDefaulted = !(ParseNumber(s.receiver, v) && channel->SetReceiverNumber(static_cast<int>(v)));
  out.lineDefaulted = !(ParseNumber(s.line, v) && channel->SetLineNumber(static_cast<int>(v)));
  out.timeoutDefaulted =
      !(ParseNumber(s.timeout, v) && channel->SetTimeout(std::chrono::milliseconds(v)));
  if (s.serial) {
    TSurGardSerialSettings serial;
    serial.portName = s.portName;
    if (!ParseNumber(s.baudRate, v)) {
      out.labelBag = std::string(kSurGardBaudRateError);
      v = 0;
    }
    serial.baudRate = static_cast<int>(v);
    channel->SetTransportMode(TSurGardMode::kSerial);
    channel->SetSerialSettings(serial);
  } else {
    if (!ParseNumber(s.tcpPort, v) || v < 0 || v > 65535) {
      out.labelBag = std::string(kSurGardTcpPortError);
      v = 0;
    }
    channel->SetTransportMode(TSurGardMode::kTcp);
    channel->SetTcpSettings(s.host, static_cast<uint16_t>(v));
  }
  // Activated last, since changing the mode or its settings on an active channel would drop the
  // link and reconnect.
  channel->SetActive(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Only a snapshot: a slower connect is reported as failed here, though the channel keeps trying.
  out.connected = channel->Connected();
  if (s.serial) {
    reports_.ReportEvent(SurGardSerialStartLine(out.connected, s.portName));
  } else {
    reports_.ReportEvent(SurGardTcpStartLine(out.connected, s.host, static_cast<int>(v)));
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    channel_ = std::move(channel);
  }
  running_.store(true);
  return out;
}

void TSurGardOutput::Stop() {
  if (!running_.exchange(false)) return;
  std::unique_ptr<TSurGardChannel> channel;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Moved out so that the destructor, which waits for the channel's thread, runs without mutex_
    // held.
    channel = std::move(channel_);
  }
  if (channel) channel->SetActive(false);
  // The channel's destructor ends its thread.
}

void TSurGardOutput::SurGardSend(const uint8_t* frame, std::size_t size) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!channel_) return;
  std::vector<std::string> texts =
      ConvertFrame(frame, size, static_cast<uint8_t>(channel_->ReceiverNumber()),
                   static_cast<uint8_t>(channel_->LineNumber()));
  if (texts.empty()) return;
  if (std::size_t dropped = channel_->AddTexts(std::move(texts)))
    reports_.ReportEvent("Очередь SurGard переполнена, сообщений отброшено: " +
                         std::to_string(dropped));
}

bool TSurGardOutput::SurGardFull() const {
  std::lock_guard<std::mutex> g(mutex_);
  return channel_ && channel_->QueueFull();
}

}  // namespace lorvex
