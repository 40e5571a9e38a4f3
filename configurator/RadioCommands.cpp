/*
 * Runs the radio extension's reading, state request and changes as blocking commands. Each command
 * builds its own session, which identifies the device, reads the image, waits for the radio
 * settings and fills the listing. A state request or a change then starts on that open session,
 * and Run pumps the service until its condition holds. Afterwards the listing is built again from
 * the table, so the caller sees the result.
 */
#include "configurator/RadioCommands.h"

#include <functional>

namespace lorvex::configurator {

namespace {

class TCommandConfigView final : public IConfigView {
 public:
  explicit TCommandConfigView(service::TServiceExchange& s) : service_(s) {}
  void TitleChanged(std::string_view title) override {
    if (!title.empty()) service_.Message(title);
  }
  // A command has nobody to ask, so it reports the missing answer and declines to go on.
  bool AskContinue() override {
    service_.Message(std::string(kTextNoAnswerCaption));
    return false;
  }

 private:
  service::TServiceExchange& service_;
};

class TCommandRadioView final : public IRadioView {
 public:
  explicit TCommandRadioView(service::TServiceExchange& s) : service_(s) {}
  void StatusChanged(std::string_view status) override {
    if (!status.empty()) service_.Message(status);
  }

 private:
  service::TServiceExchange& service_;
};

// The window's parts without the window: the image exchange, the radio
// extension and the 50 ms tick that drives both.
class TRadioSession {
 public:
  // The exchange needs the view, and the view and the extension need the exchange; the constructor
  // takes one direction and the setters below close the loop.
  TRadioSession(service::TServiceExchange& service, TConfigFrameQueue& queue)
      : service_(service),
        queue_(queue),
        configView_(service),
        radioView_(service),
        radio_(service, radioView_),
        view_(configView_, radio_),
        exchange_(service, view_) {
    view_.SetExchange(exchange_);
    radio_.SetImageExchange(exchange_);
  }
  // Closing happens while the members are still alive; they are destroyed only after this body.
  ~TRadioSession() { exchange_.Close(); }

  TRadioExtension& Radio() { return radio_; }
  TConfigExchange& Exchange() { return exchange_; }

  // Tells only that nothing is in progress, not that it went well, so callers check the outcome
  // separately.
  bool Idle() const { return !exchange_.Outstanding() && !radio_.TransferRequested(); }

  // Ticks until `done` holds; false on ServiceAbort or after `limitMs`.
  // `second` runs once a second of the pump's clock.
  bool Run(const std::function<bool()>& done, uint64_t limitMs, const std::function<void()>& second = {}) {
    service::IServicePump& pump = service_.Pump();
    const uint64_t start = pump.NowMs();
    uint64_t lastTick = start;
    uint64_t lastSecond = start;
    // Frames already queued are handled before the first test, so a condition they satisfy returns
    // at once, even with an abort pending.
    exchange_.Drain(queue_);
    while (!done()) {
      if (service_.State().ServiceAbort.load(std::memory_order_acquire)) return false;
      const uint64_t now = pump.NowMs();
      if (now - start >= limitMs) return false;
      pump.PumpOnce();
      exchange_.Drain(queue_);
      // The pump may return sooner or later than a tick. The tick time restarts from the present
      // clock, so ticks missed during a long pump are not made up.
      if (pump.NowMs() - lastTick >= static_cast<uint64_t>(TConfigExchange::kTickMs)) {
        lastTick = pump.NowMs();
        exchange_.Timer1Timer();
        radio_.Tick();
      }
      if (second && pump.NowMs() - lastSecond >= 1000) {
        // Adding 1000 instead of taking the clock keeps the count of seconds exact. After a pump
        // of 3 seconds the callback runs once in each of the next passes until it has caught up.
        lastSecond += 1000;
        second();
      }
    }
    return true;
  }

  // Identification, the image read and the settings read of the fitted
  // extension.
  int Open(std::string_view console, TRadioListing& out) {
    // Drops frames left from earlier traffic, so that they are not taken for answers to this
    // identification.
    queue_.Clear();
    const std::string prefix = "<Пульт. номер - " + std::string(console) + ">";
    if (!exchange_.Identify(queue_, prefix) || exchange_.DeviceType() != kTypeVeltonNet) return kConfigDeviceFailed;
    if (!exchange_.ReadImage(queue_)) return kConfigDeviceFailed;
    // Stored before the test, so the caller finds false here when neither extension is fitted.
    out.fitted = radio_.Mode(TRadioKind::Rielta) || radio_.Mode(TRadioKind::Astra);
    if (!out.fitted) return kConfigDeviceFailed;
    out.kind = radio_.CurrentKind();
    if (!Run([&] { return Idle(); }, kTransferLimitMs)) return kConfigDeviceFailed;
    if (!radio_.Loaded(out.kind)) return kConfigDeviceFailed;
    List(out);
    return kConfigOk;
  }

  void List(TRadioListing& out) const {
    const TRadioKind kind = out.kind;
    const auto& a = radio_.Blocks().a;
    if (kind == TRadioKind::Rielta) {
      out.network = a[radioA::kNetNumber];
      out.letter = a[radioA::kLetter] & radioA::kLetterMask;
      out.newProtocol = (a[radioA::kLetter] & radioA::kNewProtocol) != 0;
      // Both values share one byte: 0x32 means item 2 and 3 missed, a control period of 30 * 4
      // seconds, shown as "2 мин 0 сек".
      out.checkInItem = a[radioA::kCheckIn] & 0x0F;
      out.missed = a[radioA::kCheckIn] >> 4;
      out.controlPeriod = ControlPeriodCaption(out.checkInItem, out.missed);
    } else {
      out.letter = a[radioA::kLetter];
      out.period = a[radioA::kCheckIn];
    }
    // The list is rebuilt from nothing because a command may call this twice with the same
    // listing.
    out.devices.clear();
    const TRadioTable& t = radio_.Table(kind);
    const int typeColumn = kind == TRadioKind::Rielta ? 2 : 1;
    for (int s = 0; s < kRadioSlots; ++s) {
      if (!t.Occupied(s)) continue;
      TRadioListing::TDevice d;
      d.row = s + 1;
      // Rielta shows class and type in decimal, so 0x11 and 0x41 read "17/65"; without a class
      // only the type is shown.
      d.type = kind == TRadioKind::Rielta && !t.Cell(s, 1).empty() ? t.Cell(s, 1) + "/" + t.Cell(s, typeColumn)
                                                                   : t.Cell(s, typeColumn);
      d.name = t.Cell(s, t.NameColumn());
      d.channel = t.Cell(s, t.ChannelColumn());
      d.section = t.Cell(s, t.SectionColumn());
      d.zone = t.Cell(s, t.ZoneColumn());
      d.owner = t.OwnerText(s);
      for (int k = 0; k < 4; ++k) d.marks += t.Cell(s, t.FirstStateColumn() + k);
      d.level = t.Cell(s, t.LevelColumn());
      d.triggers = t.Cell(s, t.TriggerColumn());
      out.devices.push_back(std::move(d));
    }
  }

  static constexpr uint64_t kTransferLimitMs = 120000;

 private:
  // The order of these members matters: each is built from ones declared above it, with the
  // exchange last because it takes the view.
  service::TServiceExchange& service_;
  TConfigFrameQueue& queue_;
  TCommandConfigView configView_;
  TCommandRadioView radioView_;
  TRadioExtension radio_;
  TRadioConfigView view_;
  TConfigExchange exchange_;
};

}  // namespace

int RadioRead(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
              TRadioListing& out) {
  TRadioSession session(service, queue);
  return session.Open(console, out);
}

int RadioState(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
               TRadioListing& out) {
  TRadioSession session(service, queue);
  if (int rc = session.Open(console, out); rc != kConfigOk) return rc;
  TRadioExtension& radio = session.Radio();
  service.State().ConfigRefresh.store(false, std::memory_order_release);
  radio.RequestState(out.kind);
  // The reply is not awaited by the device's protocol; a command still
  // gives up after one period of the cyclic reading.
  if (!session.Run([&] { return !radio.StateCaption(out.kind).empty(); }, TStateCycle::kPeriodMs))
    return kConfigDeviceFailed;
  // Opening has already listed the devices; this second pass picks up the letters, levels and
  // counters from the reply.
  session.List(out);
  return kConfigOk;
}

int RadioOperate(service::TServiceExchange& service, TConfigFrameQueue& queue, std::string_view console,
                 const TRadioOperation& op, TRadioListing& out) {
  TRadioSession session(service, queue);
  if (int rc = session.Open(console, out); rc != kConfigOk) return rc;
  TRadioExtension& radio = session.Radio();
  const TRadioKind kind = out.kind;
  // Seconds to wait for the notice, changed below for operations with a different time. Two more
  // are added as a margin, so 64 gives a limit of 66000 ms.
  uint64_t seconds = 64;
  TBindingRun binding(radio, kind);
  // Arguments are checked only now because the valid ones depend on the kind found while opening;
  // a bad one returns before anything is requested.
  switch (op.op) {
    case TRadioOp::BindDetectors:
    case TRadioOp::BindInterfaces:
      // Astra registers detectors only.
      if (kind == TRadioKind::Astra && op.op == TRadioOp::BindInterfaces) return kConfigBadInput;
      seconds = TBindingRun::kSeconds;
      binding.Start(op.op == TRadioOp::BindDetectors ? kBindDetectors : kBindInterfaces);
      break;
    case TRadioOp::Remove: {
      if (!radio.RemovalQuestion(op.row)) {
        service.Message(kTextUnknownDevice);
        return kConfigBadInput;
      }
      radio.Remove(kind, op.row);
      break;
    }
    case TRadioOp::RemoveAll:
      if (kind != TRadioKind::Astra) return kConfigBadInput;
      radio.RemoveAll();
      break;
    case TRadioOp::Network:
      if (kind == TRadioKind::Rielta) {
        // The item is an index into the six check-in periods, hence the limit of 5.
        if (op.network < 1 || op.network > 126 || op.letter < 1 || op.letter > 4 || op.checkInItem > 5 ||
            op.missed < 1 || op.missed > 15)
          return kConfigBadInput;
        seconds = 30;
        radio.SetRieltaNetwork(op.network, op.letter, op.newProtocol, op.checkInItem, op.missed);
      } else {
        if (op.letter < 1 || op.letter > 3 || op.period < 18 || op.period > 240) return kConfigBadInput;
        seconds = 80;
        radio.SetAstraNetwork(op.letter, op.period);
      }
      break;
  }
  // The operation window's time for the notice, then the cycle after it.
  // Like the window, a binding that ends with the notice sends no end request.
  const bool noticed = session.Run([&] { return !radio.Pending(); }, (seconds + 2) * 1000, [&] {
    if (binding.Binding()) binding.OneSecond();
  });
  if (!noticed) {
    // After a timeout or an abort, a binding still running is ended explicitly.
    if (binding.Binding()) binding.End();
    return kConfigDeviceFailed;
  }
  // The notice alone does not finish the work: the transfers that follow must end before the
  // status and the table are read.
  if (!session.Run([&] { return session.Idle(); }, TRadioSession::kTransferLimitMs)) return kConfigDeviceFailed;
  // Going idle can also follow a failed write, so success is judged by the status text.
  if (radio.Status() != kTextRadioWriteOk) return kConfigDeviceFailed;
  session.List(out);
  return kConfigOk;
}

}  // namespace lorvex::configurator
