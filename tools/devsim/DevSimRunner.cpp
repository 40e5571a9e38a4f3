#include "tools/devsim/DevSimRunner.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace lorvex::devsim {
namespace {

// As a due time, infinity loses every std::min against a real time, so "nothing due" needs no
// separate flag.
constexpr double kNever = std::numeric_limits<double>::infinity();
// Registrations in flight at once when no rate is given: the server takes
// datagrams through a ring of 255, and a burst of thousands would overrun it.
constexpr uint32_t kRegistrationWindow = 64;
// Descriptors beyond the device sockets: standard streams, epoll, state file.
constexpr rlim_t kSpareDescriptors = 64;
// A longer datagram is cut to this size by recvfrom.
constexpr std::size_t kReceiveSize = 2048;
constexpr uint32_t kExtraLoopbackAddresses = 64;
// One count for the whole run, not per device.
constexpr uint32_t kProblemsShown = 20;
constexpr auto kProgressEvery = std::chrono::seconds(5);
// Longest sleep when no deadline is open.
constexpr auto kIdleWake = std::chrono::seconds(1);

std::string ConsoleText(const TConsole& c) {
  return std::to_string(c[0]) + "/" + std::to_string(c[1]) + "/" + std::to_string(c[2]);
}

// Reads errno, so it has to come before any call that could change it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// A token bucket that starts full and holds 5 ms worth of telegrams, but at least one. A rate of
// 1000 gives a burst of 5; a rate of 100 would give 0.5 and is raised to 1, since Take needs a
// whole token.
TDevSimRunner::TPacer::TPacer(double rate)
    : rate_(rate), burst_(std::max(1.0, rate * 0.005)), tokens_(burst_) {}

// Refills by the time since the last call, then takes one token if a whole one is there. The first
// call adds nothing, as there is no earlier time to count from. A refused call keeps the fraction
// it gained, so frequent asking loses nothing.
bool TDevSimRunner::TPacer::Take(TClock::time_point now) {
  if (rate_ <= 0) return true;
  if (last_ != TClock::time_point{})
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
  last_ = now;
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

// Counts from the tokens left by the last Take. At a rate of 100 with 0.4 tokens left, the missing
// 0.6 take 6 ms.
TDevSimRunner::TClock::time_point TDevSimRunner::TPacer::NextToken(TClock::time_point now) const {
  if (rate_ <= 0 || tokens_ >= 1.0) return now;
  return now + std::chrono::duration_cast<TClock::duration>(
                   std::chrono::duration<double>((1.0 - tokens_) / rate_));
}

TDevSimRunner::TDevSimRunner(const TDevSimOptions& options, volatile std::sig_atomic_t& stop)
    : options_(options), stop_(stop), configs_(options.config), pacer_(options.rate) {}

// Setup can return early with some of the sockets open, so the descriptors are tested one by one.
TDevSimRunner::~TDevSimRunner() {
  for (TSlot& slot : slots_)
    if (slot.fd >= 0) ::close(slot.fd);
  if (epoll_ >= 0) ::close(epoll_);
}

std::string TDevSimRunner::Setup() {
  if (!options_.statePath.empty()) {
    bool existed = false;
    std::vector<std::string> extraLines;
    if (std::string e = LoadDeviceStates(options_.statePath, states_, existed, &extraLines);
        !e.empty())
      return e;
    std::vector<std::string> settingsLines;
    for (const std::string& line : extraLines) {
      if (line.rfind("settings ", 0) == 0) {
        settingsLines.push_back(line);
      } else if (!configs_.LoadLine(line)) {
        return "state file " + options_.statePath + ": expected config N1/N2/N3 HEX(512 digits)";
      }
    }
    if (std::string e = settings_.Load(settingsLines); !e.empty()) return options_.statePath + ": " + e;
  }

  // One socket per device: ask for as many descriptors as the hard limit allows.
  const rlim_t need = options_.devices + kSpareDescriptors;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SystemError("getrlimit");
  if (limit.rlim_cur < need) {
    const rlimit raised{std::min(limit.rlim_max, std::max(need, limit.rlim_cur)), limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur < need)
      return std::to_string(options_.devices) + " devices need " + std::to_string(need) +
             " open files (one socket each), but the limit is " + std::to_string(limit.rlim_cur) +
             " (hard limit " + std::to_string(limit.rlim_max) +
             "); raise it (ulimit -Hn, LimitNOFILE=) or run fewer devices per simulator";
  }

  // The source address the system would use towards the server; every device
  // binds to it with a port of its own.
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return SystemError("socket");
  socklen_t len = sizeof local_;
  const bool routed =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&options_.server), sizeof options_.server) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&local_), &len) == 0;
  const int probeErrno = errno;
  ::close(probe);
  if (!routed) {
    errno = probeErrno;
    return SystemError("no route to " + options_.serverText);
  }
  local_.sin_port = 0;

  if (options_.service.enabled) responder_ = std::make_unique<TServiceResponder>(options_.service);
  if (options_.service.haveCredentials) settings_.SetStartPair(options_.service.user, options_.service.password);

  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return SystemError("epoll_create1");

  slots_.resize(options_.devices);
  for (uint32_t i = 0; i < options_.devices; ++i) {
    TSlot& slot = slots_[i];
    slot.device = TSimDevice(IdentityOf(options_, i));
    if (auto it = states_.find(ConsoleKey(slot.device.Console())); it != states_.end())
      slot.device.Restore(it->second);
    slot.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) return SystemError("socket for device " + std::to_string(i));
    if (!BindDevice(slot.fd))
      return SystemError("no local port for device " + std::to_string(i + 1) + " of " +
                         std::to_string(options_.devices));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = i;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &ev) != 0) return SystemError("epoll_ctl");
  }
  return {};
}

bool TDevSimRunner::BindDevice(int fd) {
  for (;;) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) == 0) return true;
    // Some systems hand out only a few thousand ports per address. Towards
    // a server on loopback the next loopback address serves as well: the
    // server tells devices apart by address and port.
    const uint32_t address = ntohl(local_.sin_addr.s_addr);
    // The counter comes last in the condition, so it rises only for a real move to a new address.
    // It is shared by all devices and ends the search after 64 moves.
    if (errno != EADDRINUSE || (address >> 24) != 127 || ++extraAddresses_ > kExtraLoopbackAddresses)
      return false;
    local_.sin_addr.s_addr = htonl(address + 1);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local_.sin_addr, text, sizeof text);
    Progress("no more local ports on the previous address; further devices send from " +
             std::string(text));
  }
}

// Runs the two phases and saves the state after each. A failed first save skips the traffic and is
// returned. An interrupt during registration still saves what was registered, then skips the
// traffic as well.
std::string TDevSimRunner::Run(TDevSimStats& stats) {
  // Set first, because Send, Receive and the others count through this pointer.
  stats_ = &stats;
  stats.devices = options_.devices;
  // Counted before Register, while the devices registered so far are those from the state file.
  for (const TSlot& slot : slots_)
    if (slot.device.Registered()) ++stats.fromState;

  const auto start = TClock::now();
  Register();
  stats.registrationSeconds = std::chrono::duration<double>(TClock::now() - start).count();
  if (stats.sent[static_cast<std::size_t>(TKind::Registration)] > 0)
    Progress("registered " + std::to_string(stats.registered) + ", refused " +
             std::to_string(stats.refused));

  std::string error;
  if (!options_.statePath.empty()) error = SaveState();
  if (error.empty() && !options_.registerOnly && !stop_) {
    Traffic();
    if (!options_.statePath.empty()) error = SaveState();
  }
  stats.interrupted = stop_ != 0;
  return error;
}

// Sends one registration to each device that needs one, without repeating it. Two brakes apply: at
// most kRegistrationWindow in flight, and the pacer when a rate is set. After a stop no more are
// sent, but those in flight are still waited for.
void TDevSimRunner::Register() {
  std::vector<uint32_t> pending;
  for (uint32_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].device.Registered()) pending.push_back(i);
  if (pending.empty()) return;
  Progress("registering " + std::to_string(pending.size()) + " of " +
           std::to_string(slots_.size()) + " devices at " + options_.serverText);

  phase_ = TPhase::Registration;
  std::size_t next = 0;
  for (;;) {
    const auto now = TClock::now();
    const bool more = next < pending.size() && !stop_;
    // The window is tested before the pacer, so a full window does not use up a token.
    if (more)
      while (next < pending.size() && inFlight_ < kRegistrationWindow && pacer_.Take(now))
        Send(pending[next++], TKind::Registration, now);
    if ((next == pending.size() || stop_) && inFlight_ == 0) break;

    auto wakeAt = deadlines_.empty() ? now + kIdleWake : deadlines_.front().at;
    // With the window full a token is of no use, and waking for it would make the loop spin. An
    // answer or a deadline opens the window.
    if (next < pending.size() && inFlight_ < kRegistrationWindow)
      wakeAt = std::min(wakeAt, pacer_.NextToken(now));
    Poll(wakeAt);
  }
}

// Seconds from the start of traffic at which the next event is due. With 5 events in 10 s and
// phase 0.5 they fall at 1, 3, 5, 7 and 9 s. The first test also keeps the division from a zero
// count.
double TDevSimRunner::EventTime(const TSlot& slot) const {
  if (slot.eventsSent >= options_.events) return kNever;
  return options_.duration * (slot.eventsSent + slot.phase) / options_.events;
}

// A time request and an echo share one moment: with phase 0.25 and a duration of 10 s, both are
// due at 2.5 s.
double TDevSimRunner::NextDue(const TSlot& slot) const {
  double due = std::min(slot.nextKeepAlive, EventTime(slot));
  if (slot.timeDue || slot.echoDue) due = std::min(due, slot.phase * options_.duration);
  return due;
}

// The queue cannot drop an entry from its middle, so raising the generation makes older entries of
// this device stale, and Traffic discards them when they surface. At most one entry per device is
// valid. A device with nothing due gets none, which lets the queue run empty at the end.
void TDevSimRunner::Schedule(uint32_t index) {
  TSlot& slot = slots_[index];
  ++slot.generation;
  const double due = NextDue(slot);
  if (due != kNever) schedule_.push({due, index, slot.generation});
}

// Meaningful once Traffic has set runStart_.
double TDevSimRunner::Seconds(TClock::time_point t) const {
  return std::chrono::duration<double>(t - runStart_).count();
}

// Plays the registered devices from a queue ordered by due time. Each round sends what is due and
// allowed by the pacer, then sleeps until the next due time, token, deadline or end of the
// duration, whichever comes first.
void TDevSimRunner::Traffic() {
  phase_ = TPhase::Traffic;
  std::vector<uint32_t> active;
  for (uint32_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].device.Registered()) active.push_back(i);
  if (active.empty()) return;

  const double period = options_.keepAlivePeriod;
  const double duration = options_.duration;
  for (std::size_t r = 0; r < active.size(); ++r) {
    TSlot& slot = slots_[active[r]];
    // Devices are spread evenly over each interval, so the server sees a
    // steady stream rather than bursts.
    slot.phase = (static_cast<double>(r) + 0.5) / static_cast<double>(active.size());
    // Four devices with a period of 5 s start at 0.625, 1.875, 3.125 and 4.375 s. A first
    // keep-alive that would fall past the duration is not planned at all.
    slot.nextKeepAlive = period > 0 && slot.phase * period < duration ? slot.phase * period : kNever;
    slot.eventsSent = 0;
    slot.timeDue = options_.timeRequests;
    slot.echoDue = options_.echo;
    Schedule(active[r]);
  }
  char pace[160];
  std::snprintf(pace, sizeof pace,
                "traffic for %g s: %zu devices, keep-alive every %g s, %u events each%s%s", duration,
                active.size(), period, options_.events,
                options_.timeRequests ? ", time requests" : "", options_.echo ? ", echoes" : "");
  Progress(pace);

  // Taken after the scheduling above, whose times are relative, so that preparing many devices
  // does not eat into the run.
  runStart_ = TClock::now();
  nextProgress_ = runStart_ + kProgressEvery;
  double sendingEnd = duration;
  for (;;) {
    const auto now = TClock::now();
    const double t = Seconds(now);

    // Keep-alives end with the duration; the events, time requests and
    // echoes asked for are still sent, unless the run is interrupted.
    if (!keepAlivesStopped_ && (t >= duration || stop_)) {
      keepAlivesStopped_ = true;
      // An interrupt after 3 s of 10 gives 3; it is the base for the run time reported at the end.
      sendingEnd = std::min(t, duration);
      for (uint32_t index : active) {
        TSlot& slot = slots_[index];
        slot.nextKeepAlive = kNever;
        if (stop_) {
          // With the count at its maximum, EventTime answers kNever, so no further event is
          // planned. The statistics do not use this field.
          slot.eventsSent = options_.events;
          slot.timeDue = slot.echoDue = false;
        }
        // Needed to make the entries queued with the old due times stale.
        Schedule(index);
      }
    }

    bool paced = false;
    while (!schedule_.empty()) {
      const TScheduled top = schedule_.top();
      TSlot& slot = slots_[top.slot];
      // A busy device is scheduled again when its answer is in.
      if (top.generation != slot.generation || slot.device.Awaiting()) {
        // Nothing is lost here: a stale entry has a newer one or no work left, and Finished
        // schedules a busy device again.
        schedule_.pop();
        continue;
      }
      if (top.due > t) break;
      // Asked last, so a token is spent only on a telegram that will be sent. On refusal the entry
      // stays in the queue for the next round.
      if (!pacer_.Take(now)) {
        paced = true;
        break;
      }
      schedule_.pop();

      // The earliest of what is due; events first on a tie.
      const double eventAt = EventTime(slot);
      const double onceAt = slot.phase * duration;
      TKind kind = TKind::KeepAlive;
      if (eventAt <= t && eventAt <= slot.nextKeepAlive) {
        kind = TKind::Event;
        // The slot is moved on before Send in all four branches, because a failed send reaches
        // Schedule at once through Finished and would otherwise plan the same telegram again.
        ++slot.eventsSent;
      } else if (slot.timeDue && onceAt <= t && onceAt <= slot.nextKeepAlive) {
        kind = TKind::TimeRequest;
        slot.timeDue = false;
      } else if (slot.echoDue && onceAt <= t && onceAt <= slot.nextKeepAlive) {
        kind = TKind::Echo;
        slot.echoDue = false;
      } else {
        // Behind by more than an interval (a slow server): skip rather than burst.
        double next = slot.nextKeepAlive + period;
        if (next < t - period) next = t;
        slot.nextKeepAlive = next < duration ? next : kNever;
      }
      Send(top.slot, kind, now);
    }
    // An empty queue alone is not the end: a device waiting for its answer has no entry, yet may
    // have more to send afterwards.
    if (keepAlivesStopped_ && schedule_.empty() && inFlight_ == 0) break;

    auto wakeAt = deadlines_.empty() ? now + kIdleWake : deadlines_.front().at;
    if (!schedule_.empty()) {
      const auto dueAt = runStart_ + std::chrono::duration_cast<TClock::duration>(
                                         std::chrono::duration<double>(schedule_.top().due));
      // When the pacer refused, the due time has already passed, and waiting for it would return
      // at once again and again.
      wakeAt = std::min(wakeAt, paced ? pacer_.NextToken(now) : dueAt);
    }
    if (!keepAlivesStopped_)
      wakeAt = std::min(wakeAt, runStart_ + std::chrono::duration_cast<TClock::duration>(
                                                std::chrono::duration<double>(duration)));
    Poll(wakeAt);
    Progress(TClock::now());
  }
  // Events sent after the duration lengthen the run time. lastSend_ is also set by registrations,
  // so it counts only if traffic was sent.
  stats_->runSeconds = std::max(sendingEnd, stats_->runSent ? Seconds(lastSend_) : 0.0);
}

// Builds the telegram in the device and sends it from that device's own socket. The caller makes
// sure that the device is not awaiting an answer.
void TDevSimRunner::Send(uint32_t index, TKind kind, TClock::time_point now) {
  TSlot& slot = slots_[index];
  std::array<uint8_t, kMaxTelegramSize> buffer{};
  std::size_t size = 0;
  switch (kind) {
    case TKind::Registration:
      size = slot.device.BuildRegistration(options_.function, options_.cipher, buffer);
      break;
    case TKind::KeepAlive: size = slot.device.BuildKeepAlive(options_.cipher, buffer); break;
    case TKind::TimeRequest: size = slot.device.BuildTimeRequest(options_.cipher, buffer); break;
    case TKind::Event:
      size = slot.device.BuildEvent(options_.eventCode, options_.cipher, buffer);
      break;
    case TKind::Echo: size = slot.device.BuildEcho(buffer); break;
  }
  // Raised before sending, because the failure path below goes through Finished, which lowers it.
  ++inFlight_;
  const ssize_t n = ::sendto(slot.fd, buffer.data(), size, 0,
                             reinterpret_cast<const sockaddr*>(&options_.server),
                             sizeof options_.server);
  if (n != static_cast<ssize_t>(size)) {
    ++stats_->sendErrors;
    Problem(slot, std::string(KindName(kind)) + " not sent: " + std::strerror(errno));
    // A telegram that did not leave is settled at once: the device stops waiting, no deadline is
    // queued, and it counts neither as sent nor as missing.
    slot.device.Expire();
    Finished(index, kind);
    return;
  }
  ++stats_->sent[static_cast<std::size_t>(kind)];
  if (phase_ == TPhase::Traffic) ++stats_->runSent;
  lastSend_ = now;
  slot.sentAt = now;
  // Ties the deadline to this one telegram, so ExpireDue can tell it from a later one.
  ++slot.serial;
  // All deadlines use the same timeout and sends come in time order, so adding at the back keeps
  // the earliest in front.
  deadlines_.push_back({now + std::chrono::milliseconds(options_.timeoutMs), index, slot.serial});
}

// Waits for answers until wakeAt, but at most one second, so the loops look at the stop flag
// regularly. A signal makes epoll_wait return -1, and then no event is read.
void TDevSimRunner::Poll(TClock::time_point wakeAt) {
  const auto now = TClock::now();
  int ms = 0;
  if (wakeAt > now) {
    // Rounded up: 0.3 ms cut to 0 would keep the loop turning without sleep until the time is
    // reached.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
    ms = static_cast<int>(std::min<int64_t>(wait.count(), 1000));
  }
  std::array<epoll_event, 512> events{};
  const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), ms);
  for (int i = 0; i < n; ++i) Receive(events[static_cast<std::size_t>(i)].data.u32);
  // Comes after the receiving, so an answer already read counts as an answer even if its deadline
  // has just passed.
  ExpireDue(TClock::now());
}

void TDevSimRunner::Receive(uint32_t index) {
  TSlot& slot = slots_[index];
  std::array<uint8_t, kReceiveSize> buffer{};
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(slot.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    const auto now = TClock::now();
    // The configurator answers whoever asks, as the device's own does.
    const std::span<const uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
    if (TConfigResponder::IsRequest(datagram)) {
      AnswerConfigurator(slot, from, datagram);
      continue;
    }
    if (options_.radio && TRadioResponder::IsRequest(datagram)) {
      AnswerRadio(slot, from, datagram);
      continue;
    }
    if (from.sin_addr.s_addr != options_.server.sin_addr.s_addr ||
        from.sin_port != options_.server.sin_port) {
      ++stats_->foreign;
      continue;
    }
    if (TAnswers answers; bootLoader_ &&
        bootLoader_->Offer({buffer.data(), static_cast<std::size_t>(n)}, answers)) {
      for (const auto& a : answers)
        ::sendto(slot.fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
      continue;
    }
    if (responder_) {
      std::vector<uint8_t> reply;
      // A device with a settings store answers the access check with its own
      // pair (which service may have changed) and the version query with its
      // own versions; one without still has the configured ones.
      const TDeviceSettings* own = settings_.Find(slot.device);
      std::optional<TServiceResponder::TOwn> fromStore;
      if (own) fromStore = TServiceResponder::TOwn{own->user, own->password, own->j60Version, own->mainVersion};
      if (responder_->Handle({buffer.data(), static_cast<std::size_t>(n)}, reply,
                             fromStore ? &*fromStore : nullptr)) {
        if (!reply.empty() &&
            ::sendto(slot.fd, reply.data(), reply.size(), 0,
                     reinterpret_cast<const sockaddr*>(&options_.server), sizeof options_.server) < 0)
          ++stats_->sendErrors;
        continue;
      }
    }
    // Other service requests of a remote-service session go to the settings store.
    std::vector<uint8_t> reply;
    if (settings_.Take(slot.device, std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                       options_.cipher, reply)) {
      if (!reply.empty())
        ::sendto(slot.fd, reply.data(), reply.size(), 0,
                 reinterpret_cast<const sockaddr*>(&options_.server), sizeof options_.server);
      continue;
    }
    const uint8_t seq = slot.device.AwaitedSequence();
    const TVerdict v = slot.device.TakeAnswer(std::span<uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                                              options_.cipher, options_.expectLongKeepAlive);
    const auto kindIndex = static_cast<std::size_t>(v.kind);
    switch (v.type) {
      case TVerdict::Type::Ok:
        ++stats_->ok[kindIndex];
        stats_->latenciesMs.push_back(
            std::chrono::duration<float, std::milli>(now - slot.sentAt).count());
        Finished(index, v.kind);
        break;
      case TVerdict::Type::Bad:
        ++stats_->bad[kindIndex];
        ++stats_->badReasons[static_cast<std::size_t>(v.reason)];
        Problem(slot, std::string(KindName(v.kind)) + " answer bad (" + BadReasonName(v.reason) +
                          "), sequence " + std::to_string(seq));
        Finished(index, v.kind);
        break;
      case TVerdict::Type::Late: ++stats_->late; break;
      case TVerdict::Type::Command: ++stats_->commands; break;
      case TVerdict::Type::Stray:
        ++stats_->unexpected;
        Problem(slot, "unexpected datagram of " + std::to_string(n) + " bytes");
        break;
    }
  }
}

// Works from the front and stops at the first deadline still ahead, which relies on the order Send
// keeps.
void TDevSimRunner::ExpireDue(TClock::time_point now) {
  while (!deadlines_.empty() && deadlines_.front().at <= now) {
    const TDeadline d = deadlines_.front();
    deadlines_.pop_front();
    TSlot& slot = slots_[d.slot];
    // Answers do not remove their deadline, so many entries are out of date here. The serial
    // differs when a newer telegram went out, and Awaiting is false when the answer came and
    // nothing followed.
    if (slot.serial != d.serial || !slot.device.Awaiting()) continue;
    const TKind kind = slot.device.AwaitedKind();
    const uint8_t seq = slot.device.AwaitedSequence();
    slot.device.Expire();
    ++stats_->missing[static_cast<std::size_t>(kind)];
    Problem(slot, std::string(KindName(kind)) + " answer missing, sequence " + std::to_string(seq));
    Finished(d.slot, kind);
  }
}

// A registration is judged by the state of the device, so a missing answer, a bad one and a failed
// send all count as refused. Scheduling waits for the traffic phase, because phases and due times
// are not set before it.
void TDevSimRunner::Finished(uint32_t index, TKind kind) {
  --inFlight_;
  if (kind == TKind::Registration) {
    if (slots_[index].device.Registered())
      ++stats_->registered;
    else
      ++stats_->refused;
  }
  if (phase_ == TPhase::Traffic) Schedule(index);
}

// Shows 20 problems, prints the closing note for the 21st and is silent from then on. The counting
// in the statistics goes on regardless.
void TDevSimRunner::Problem(const TSlot& slot, const std::string& text) {
  if (options_.quiet || problemsShown_ > kProblemsShown) return;
  if (++problemsShown_ > kProblemsShown)
    std::fprintf(stderr, "lorvex-devsim: further problems are counted, not shown\n");
  else
    std::fprintf(stderr, "lorvex-devsim: device %s: %s\n", ConsoleText(slot.device.Console()).c_str(),
                 text.c_str());
}

void TDevSimRunner::Progress(const std::string& text) const {
  if (!options_.quiet) std::fprintf(stderr, "lorvex-devsim: %s\n", text.c_str());
}

void TDevSimRunner::Progress(TClock::time_point now) {
  if (now < nextProgress_) return;
  // Advances by a fixed step and not from now, so the lines keep to multiples of five seconds
  // after the start.
  nextProgress_ += kProgressEvery;
  const TDevSimStats& s = *stats_;
  char line[160];
  std::snprintf(line, sizeof line, "%.0f s: sent %llu, ok %llu, missing %llu, bad %llu",
                Seconds(now), static_cast<unsigned long long>(TDevSimStats::Total(s.sent)),
                static_cast<unsigned long long>(TDevSimStats::Total(s.ok)),
                static_cast<unsigned long long>(TDevSimStats::Total(s.missing)),
                static_cast<unsigned long long>(TDevSimStats::Total(s.bad)));
  Progress(std::string(line));
}

std::string TDevSimRunner::SaveState() {
  for (const TSlot& slot : slots_)
    if (slot.device.Registered()) states_[ConsoleKey(slot.device.Console())] = slot.device.Link();
  std::string extra;
  for (const std::string& line : settings_.Lines()) extra += line + "\n";
  extra += configs_.Lines();
  return SaveDeviceStates(options_.statePath, states_, extra);
}

void TDevSimRunner::AnswerConfigurator(TSlot& slot, const sockaddr_in& from,
                                       std::span<const uint8_t> request) {
  TConfigResponder& config = configs_.For(ConsoleKey(slot.device.Console()));
  if (options_.radio) RadioFor(slot);
  for (const auto& d : config.Answer(request))
    ::sendto(slot.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  if (!config.Changed()) return;
  config.ClearChanged();
  if (options_.statePath.empty()) return;
  if (std::string e = SaveState(); !e.empty()) Problem(slot, e);
}

TRadioResponder& TDevSimRunner::RadioFor(const TSlot& slot) {
  const uint32_t key = ConsoleKey(slot.device.Console());
  auto it = radios_.find(key);
  if (it != radios_.end()) return it->second;
  // The configuration says the extension is fitted when first asked for.
  TConfigResponder& config = configs_.For(key);
  config.Config()[124] = static_cast<uint8_t>(
      (config.Config()[124] & 0x77) | (*options_.radio == TRadioResponder::TKind::Rielta ? 0x08 : 0x80));
  return radios_.emplace(key, TRadioResponder(*options_.radio)).first->second;
}

void TDevSimRunner::AnswerRadio(TSlot& slot, const sockaddr_in& from, std::span<const uint8_t> request) {
  for (const auto& d : RadioFor(slot).Answer(request))
    ::sendto(slot.fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

}  // namespace lorvex::devsim
