// The workstation simulator as users run it: the real lorvex-armsim
// executable on the slave end of a pseudo-terminal pair, against a small
// scripted server on the master end that answers its polls the way the
// relay server does (one frame per poll, a kept frame retransmitted instead
// of handling the next frame until it is acknowledged, at most three times),
// with broken and cut frames where the script says so. Each run's --json
// summary and trace are checked against what the scripted server saw.
//
// Its SurGard receiver mode likewise, over TCP on 127.0.0.1 and over a
// pseudo-terminal, against a scripted sender that sends texts one at a time
// and reads the receipt of each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "engine/Crc8.h"
#include "tools/armsim/Link.h"

#ifndef LORVEX_ARMSIM_PATH
#error "LORVEX_ARMSIM_PATH must name the lorvex-armsim executable"
#endif

namespace lorvex {
namespace {

using TBytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The wire constants, restated so that a change to them is caught.
constexpr uint8_t kSecondN = 5, kThirdN = 9;  // N2, N3 of every device the script plays
constexpr uint8_t kFirstPacket = 0x40;        // the scripted server's packet numbers start here

TBytes WithCrc(TBytes f) {
  f[1] = static_cast<uint8_t>(f.size() - 1);
  f.push_back(0);
  SetFrameCrc(f);
  return f;
}

TBytes EmptyAnswer(uint8_t n1) { return WithCrc({0xFE, 0, 0x01, n1, 0x00}); }
TBytes ServerEvent(uint8_t n1, uint8_t n2, uint8_t n3, uint8_t packet, uint8_t code) {
  return WithCrc({0xFE, 0, 0x03, n1, n2, n3, 0x00, packet, code});
}
TBytes DeviceEvent(uint8_t n1, uint8_t packet, uint8_t code, const TBytes& data) {
  TBytes f{0xFE, 0, 0x03, n1, kSecondN, kThirdN, 0x00, packet, code};
  f.insert(f.end(), data.begin(), data.end());
  return WithCrc(f);
}
TBytes InternetNotice(uint8_t n1, uint8_t packet, uint8_t state) {
  return WithCrc({0xFE, 0, 0x01, n1, 0x00, packet, 0x33, state, 0x00});
}
TBytes CommandAck(uint8_t n1, uint8_t packet) { return WithCrc({0xFE, 0, 0x01, n1, 0x00, packet}); }

// ---- the summary: a flat view of the JSON object, nested keys joined by '.' ----

class TJsonSummary {
 public:
  bool Parse(const std::string& text) {
    text_ = text;
    pos_ = 0;
    if (!Object("")) return false;
    Skip();
    return pos_ == text_.size();
  }
  double operator[](const std::string& key) const {
    const auto it = values_.find(key);
    EXPECT_NE(it, values_.end()) << "summary has no " << key;
    return it == values_.end() ? -1 : it->second;
  }
  // An array of strings.
  std::vector<std::string> List(const std::string& key) const {
    const auto it = lists_.find(key);
    EXPECT_NE(it, lists_.end()) << "summary has no list " << key;
    return it == lists_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Eat(char c) {
    Skip();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Object(const std::string& prefix) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      if (!Eat('"')) return false;
      const std::size_t end = text_.find('"', pos_);
      if (end == std::string::npos) return false;
      const std::string key = prefix + text_.substr(pos_, end - pos_);
      pos_ = end + 1;
      if (!Eat(':')) return false;
      Skip();
      if (pos_ < text_.size() && text_[pos_] == '{') {
        if (!Object(key + ".")) return false;
        continue;
      }
      if (Eat('[')) {
        std::vector<std::string>& list = lists_[key];
        if (Eat(']')) continue;
        do {
          std::string item;
          if (!String(item)) return false;
          list.push_back(std::move(item));
        } while (Eat(','));
        if (!Eat(']')) return false;
        continue;
      }
      char* stop = nullptr;
      values_[key] = std::strtod(text_.c_str() + pos_, &stop);
      if (stop == text_.c_str() + pos_) return false;
      pos_ = static_cast<std::size_t>(stop - text_.c_str());
    } while (Eat(','));
    return Eat('}');
  }

  bool String(std::string& out) {
    if (!Eat('"')) return false;
    for (; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
      if (text_[pos_] == '\\' && ++pos_ == text_.size()) return false;
      out += text_[pos_];
    }
    return false;
  }

  std::string text_;
  std::size_t pos_ = 0;
  std::map<std::string, double> values_;
  std::map<std::string, std::vector<std::string>> lists_;
};

// ---- the pseudo-terminal pair ----

// The test keeps the master and also holds the slave open: its termios
// stays raw and the master never sees the slave close when the simulator
// exits.
class TPtyPair {
 public:
  TPtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~TPtyPair() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  // Bytes written to the master that nobody has read from the slave yet.
  int Unread() const {
    int n = 0;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// ---- the scripted server ----

enum class TReply {
  Empty,             // FE 04 01 N1 00 CRC
  ServerEvent,       // code; kept for acknowledgement
  DeviceEvent,       // code, data; kept
  Internet,          // state; kept
  SplitServerEvent,  // a server event written in two pieces, the first read before the second is
                     // written
  BadCrcThenDeviceEvent,  // a server event with a spoilt check byte, then a device event, in one
                          // write
  GarbageThenEmpty,       // noise that cannot start a frame, then an empty answer, in one write
  CutThenInternet,        // the first bytes of a frame, then an Internet notice, in one write
};

struct TStep {
  TReply reply = TReply::Empty;
  uint8_t code = 0;  // event code, or the Internet state
  TBytes data = {};
};

struct TServerView {
  std::vector<uint8_t> polledN1;  // every poll, answered or not, in order
  std::vector<uint8_t> kept;      // packet numbers of frames kept for acknowledgement, in order
  std::vector<uint8_t> acks;      // packet numbers acknowledged while kept, in order
  int strayAcks = 0;              // acknowledgements of nothing kept
  int retransmitted = 0;
  std::vector<TBytes> commands;
  int malformed = 0;  // bytes from the simulator that were no valid frame
};

class TScriptedServer {
 public:
  TScriptedServer(TPtyPair& pty, std::vector<TStep> script, std::set<uint8_t> absent)
      : pty_(pty), script_(std::move(script)), absent_(std::move(absent)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~TScriptedServer() { Stop(); }
  // Reads what the simulator wrote before it ended, then stops.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  TServerView View() {
    std::lock_guard lock(mutex_);
    return view_;
  }

 private:
  void Loop() {
    TBytes in;
    for (;;) {
      pollfd p{pty_.Master(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        if (stop_) break;
        continue;
      }
      uint8_t buf[512];
      const ssize_t n = ::read(pty_.Master(), buf, sizeof buf);
      if (n <= 0) continue;
      in.insert(in.end(), buf, buf + n);
      while (!in.empty()) {
        if (in[0] != 0xFE) {
          Count([](TServerView& v) { ++v.malformed; });
          in.erase(in.begin());
          continue;
        }
        if (in.size() < 2 || in.size() < in[1] + 2u) break;
        const TBytes frame(in.begin(), in.begin() + in[1] + 2);
        in.erase(in.begin(), in.begin() + in[1] + 2);
        if (!FrameValid(frame)) {
          Count([](TServerView& v) { ++v.malformed; });
          continue;
        }
        Handle(frame);
      }
    }
  }

  template <class F>
  void Count(F f) {
    std::lock_guard lock(mutex_);
    f(view_);
  }

  void Write(const TBytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(pty_.Master(), bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else {
        pollfd p{pty_.Master(), POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Lets the simulator take the first piece of a frame before the rest
  // comes. Only makes the split likely; the outcome does not depend on it.
  void WaitUntilRead() {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    const auto arrival = std::chrono::steady_clock::now() + 20ms;
    bool arrived = false;
    while (std::chrono::steady_clock::now() < deadline) {
      const int unread = pty_.Unread();
      arrived = arrived || unread > 0;
      if (unread == 0 && (arrived || std::chrono::steady_clock::now() > arrival)) return;
      ::poll(nullptr, 0, 1);
    }
  }

  void Keep(const TBytes& frame, uint8_t n1, uint8_t packet) {
    kept_ = frame;
    keptN1_ = n1;
    keptPacket_ = packet;
    retries_ = 0;
    Count([&](TServerView& v) { v.kept.push_back(packet); });
  }

  void Handle(const TBytes& f) {
    if (f[1] == 4) Count([&](TServerView& v) { v.polledN1.push_back(f[3]); });
    if (kept_) {
      if (f[1] == 5 && f[2] == 1 && f[3] == keptN1_ && f[5] == keptPacket_) {
        Count([&](TServerView& v) { v.acks.push_back(keptPacket_); });
        kept_.reset();
        return;
      }
      if (retries_ < 3) {
        ++retries_;
        Count([](TServerView& v) { ++v.retransmitted; });
        Write(*kept_);
        return;
      }
      kept_.reset();  // given up; this frame is handled as usual
    }
    if (f[1] == 4) {
      Poll(f[3]);
    } else if (f[1] == 5) {
      Count([](TServerView& v) { ++v.strayAcks; });
    } else {
      Count([&](TServerView& v) { v.commands.push_back(f); });
      const uint8_t n1 = f[3], packet = f[7];
      if (f[1] == 8 && f[8] == 0x69) {
        // Switched off: answered with an event under the command's packet number.
        const TBytes e = ServerEvent(n1, f[4], f[5], packet, 0x08);
        Keep(e, n1, packet);
        Write(e);
      } else {
        Write(CommandAck(n1, packet));
      }
    }
  }

  void Poll(uint8_t n1) {
    if (absent_.contains(n1)) return;
    const TStep step = next_ < script_.size() ? script_[next_++] : TStep{};
    const uint8_t packet = packet_;
    auto kept = [&](const TBytes& frame) {
      ++packet_;
      Keep(frame, n1, packet);
      return frame;
    };
    switch (step.reply) {
      case TReply::Empty:
        Write(EmptyAnswer(n1));
        break;
      case TReply::ServerEvent:
        Write(kept(ServerEvent(n1, kSecondN, kThirdN, packet, step.code)));
        break;
      case TReply::DeviceEvent:
        Write(kept(DeviceEvent(n1, packet, step.code, step.data)));
        break;
      case TReply::Internet:
        Write(kept(InternetNotice(n1, packet, step.code)));
        break;
      case TReply::SplitServerEvent: {
        const TBytes e = kept(ServerEvent(n1, kSecondN, kThirdN, packet, step.code));
        Write(TBytes(e.begin(), e.begin() + 4));
        WaitUntilRead();
        Write(TBytes(e.begin() + 4, e.end()));
        break;
      }
      case TReply::BadCrcThenDeviceEvent: {
        TBytes bytes = ServerEvent(n1, kSecondN, kThirdN, 0x99, 0x16);
        bytes.back() ^= 0x5A;
        const TBytes e = kept(DeviceEvent(n1, packet, step.code, step.data));
        bytes.insert(bytes.end(), e.begin(), e.end());
        Write(bytes);
        break;
      }
      case TReply::GarbageThenEmpty: {
        TBytes bytes{0x00, 0x41, 0xFE, 0x02, 0x13, 0xFE, 0xFF};
        const TBytes e = EmptyAnswer(n1);
        bytes.insert(bytes.end(), e.begin(), e.end());
        Write(bytes);
        break;
      }
      case TReply::CutThenInternet: {
        TBytes bytes{0xFE, 0x08, 0x03, n1, kSecondN};
        const TBytes e = kept(InternetNotice(n1, packet, step.code));
        bytes.insert(bytes.end(), e.begin(), e.end());
        Write(bytes);
        break;
      }
    }
  }

  TPtyPair& pty_;
  const std::vector<TStep> script_;
  const std::set<uint8_t> absent_;
  std::size_t next_ = 0;
  uint8_t packet_ = kFirstPacket;
  std::optional<TBytes> kept_;
  uint8_t keptN1_ = 0, keptPacket_ = 0;
  int retries_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  TServerView view_;
  std::thread thread_;
};

// ---- running the executable ----

struct TRun {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
  std::string LastLine() const {
    std::size_t end = out.size();
    while (end > 0 && out[end - 1] == '\n') --end;
    const std::size_t begin = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(begin == std::string::npos ? 0 : begin + 1,
                      end - (begin == std::string::npos ? 0 : begin + 1));
  }
};

// The simulator started in the background, its output collected as it
// comes. Dropped while it still runs, it is killed.
class TArmSimProcess {
 public:
  explicit TArmSimProcess(const std::vector<std::string>& args) : child_(Argv(args)) {}

  // Waits until done(out, err) holds, the program has ended or the timeout
  // has passed; returns whether done held. done is asked again at least
  // every 20 ms, so it may look at more than the output.
  bool WaitFor(const std::function<bool(const std::string&, const std::string&)>& done,
               std::chrono::milliseconds timeout) {
    bool held = false;
    child_.WaitFor(
        [&] {
          held = done(child_.Output(), child_.Errors());
          return held || child_.Exited();
        },
        timeout);
    return held;
  }

  void Signal(int signal) { child_.Signal(signal); }

  // Waits for the program to end, killing it when the timeout passes first.
  TRun Finish(std::chrono::milliseconds timeout) {
    TRun run;
    const std::optional<int> status = child_.WaitExit(timeout);
    run.timedOut = !status;
    if (!status) child_.Stop(SIGKILL);
    run.exitCode = status.value_or(-1);
    run.out = child_.Output();
    run.err = child_.Errors();
    return run;
  }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> all{LORVEX_ARMSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  lorvex::test::TChild child_;
};

constexpr auto kRunLimit = 60s;

// Runs the simulator to its end; when stopWhen turns true, it is sent one
// SIGTERM.
TRun RunArmSim(const std::vector<std::string>& args, std::function<bool()> stopWhen = {}) {
  TArmSimProcess process(args);
  if (stopWhen &&
      process.WaitFor([&](const std::string&, const std::string&) { return stopWhen(); },
                      kRunLimit))
    process.Signal(SIGTERM);
  return process.Finish(kRunLimit);
}

// ---- scenarios against the scripted server ----

struct TExpect {
  const char* key;
  double value;
};

struct TScenario {
  const char* name;
  std::vector<TStep> script;
  std::vector<std::string> args;  // besides --port and --json
  std::vector<uint8_t> pollCycle = {1};
  std::set<uint8_t> absent = {};  // N1 values the server does not answer
  std::vector<TExpect> expect = {};
  std::vector<std::string> printed = {};  // pieces of the trace
  // The server saw every frame it kept acknowledged, in order; when false,
  // it saw exactly `acks` acknowledged instead.
  bool everyKeptFrameAcknowledged = true;
  std::vector<uint8_t> acks = {};
  int retransmitted = 0;
  std::vector<TBytes> commands = {};  // as the server must receive them, packet byte 0
};

void PrintTo(const TScenario& s, std::ostream* os) { *os << s.name; }

// Frames go out with packet numbers kFirstPacket, kFirstPacket + 1, ... in
// the order they are kept.
std::vector<TScenario> Scenarios() {
  const uint8_t p0 = kFirstPacket;
  return {
      {"EveryKindOfAnswerReadAndAcknowledged",
       {{TReply::Empty},
        {TReply::ServerEvent, 0x16},
        {TReply::DeviceEvent, 0x2A, {0x01, 0x02, 0x03}},
        {TReply::SplitServerEvent, 0x17},
        {TReply::BadCrcThenDeviceEvent, 0x2B, {0xFE}},
        {TReply::GarbageThenEmpty},
        {TReply::CutThenInternet, 2},
        {TReply::ServerEvent, 0x2E},
        {TReply::ServerEvent, 0x10}},
       {"--poll", "1-3", "--count", "10", "--answer-timeout", "5000"},
       {1, 2, 3},
       {},
       {{"polls", 10},
        {"no_answer", 0},
        {"received.empty", 3},
        {"received.server_event", 4},
        {"received.device_event", 2},
        {"received.internet_notice", 1},
        {"events.16", 1},
        {"events.17", 1},
        {"events.2A", 1},
        {"events.2B", 1},
        {"events.2E", 1},
        {"events.10", 1},
        {"events.33", 1},
        {"acks_sent", 7},
        {"retransmissions", 0},
        {"bad_frames.garbage", 1},
        {"bad_frames.total", 3}},
       {"empty answer 1", "server event 2/5/9 packet 64 code 16 Авария",
        "device event 3/5/9 packet 65 code 2A data 01 02 03", "code 17 Восстановление",
        "code 2B data FE", "Internet notice 1 packet 68 code 33 Интернет state 2 (lost)",
        "code 2E Начало обслуживания", "code 10 Подмена", "acknowledgement 2 packet 64",
        "wrong check byte", "garbage"}},
      // The first arrival is left; its retransmission is acknowledged.
      {"RetransmissionSeenThenAcknowledged",
       {{TReply::ServerEvent, 0x16}},
       {"--no-ack", "16", "--no-ack-count", "1", "--count", "4", "--answer-timeout", "5000"},
       {1},
       {},
       {{"retransmissions", 1},
        {"left_unacknowledged", 1},
        {"acks_sent", 1},
        {"events.16", 1},
        {"received.server_event", 2},
        {"received.empty", 2},
        {"no_answer", 0}},
       {"(retransmission)", "left unacknowledged"},
       false,
       {p0},
       1},
      // Never acknowledged: the server sends it three more times and gives up.
      {"NeverAcknowledgedGivenUpAfterThree",
       {{TReply::DeviceEvent, 0x2A, {0x07}}},
       {"--no-ack", "2A", "--no-ack", "16", "--count", "6", "--answer-timeout", "5000"},
       {1},
       {},
       {{"retransmissions", 3},
        {"left_unacknowledged", 4},
        {"acks_sent", 0},
        {"events.2A", 1},
        {"received.device_event", 4},
        {"received.empty", 2}},
       {},
       false,
       {},
       3},
      // Every second new frame is left once, whatever its code; the
      // retransmissions are not counted as new and are acknowledged.
      {"EveryNthNewFrameLeftOnce",
       {{TReply::ServerEvent, 0x16},
        {TReply::DeviceEvent, 0x2A, {0x01}},
        {TReply::ServerEvent, 0x17},
        {TReply::DeviceEvent, 0x2B, {0x02}},
        {TReply::Empty}},
       {"--no-ack-every", "2", "--count", "7", "--answer-timeout", "5000"},
       {1},
       {},
       {{"retransmissions", 2},
        {"left_unacknowledged", 2},
        {"acks_sent", 4},
        {"events.16", 1},
        {"events.2A", 1},
        {"events.17", 1},
        {"events.2B", 1},
        {"received.server_event", 2},
        {"received.device_event", 4},
        {"received.empty", 1},
        {"no_answer", 0}},
       {"code 2A data 01 (retransmission)", "code 2B data 02 - left unacknowledged"},
       true,
       {},
       2},
      {"CommandsAcknowledgedOrAnsweredByEvent",
       {},
       {"--command", "1/2/3:65:0102", "--command", "4/5/6:69", "--count", "2", "--answer-timeout",
        "5000"},
       {1},
       {},
       {{"commands.sent", 2},
        {"commands.acknowledged", 1},
        {"commands.answered_by_event", 1},
        {"commands.unanswered", 0},
        {"events.08", 1},
        {"acks_sent", 1},
        {"received.command_ack", 1},
        {"received.server_event", 1}},
       {"command 1/2/3 packet", "code 65 data 01 02", "command acknowledgement 1",
        "server event 4/5/6", "code 08 Выключен за неуплату"},
       true,
       {},
       0,
       {WithCrc({0xFE, 0, 0x03, 1, 2, 3, 0x00, 0, 0x65, 0x01, 0x02}),
        WithCrc({0xFE, 0, 0x03, 4, 5, 6, 0x00, 0, 0x69})}},
      {"CommandAtItsTime",
       {},
       {"--command-at", "0.3:7/8/9:7F:01", "--duration", "1", "--answer-timeout", "5000"},
       {1},
       {},
       {{"commands.sent", 1}, {"commands.acknowledged", 1}, {"no_answer", 0}},
       {"command 7/8/9", "command acknowledgement 7"},
       true,
       {},
       0,
       {WithCrc({0xFE, 0, 0x03, 7, 8, 9, 0x00, 0, 0x7F, 0x01})}},
      {"PollOfAbsentN1Unanswered",
       {},
       {"--poll", "1,9", "--count", "4", "--answer-timeout", "1000"},
       {1, 9},
       {9},
       {{"polls", 4}, {"no_answer", 2}, {"received.empty", 2}, {"received.total", 2}}},
  };
}

class ArmSimScenario : public ::testing::TestWithParam<TScenario> {};

TEST_P(ArmSimScenario, SummaryAndTraceMatchWhatTheServerDid) {
  const TScenario& sc = GetParam();
  TPtyPair pty;
  ASSERT_TRUE(pty.Ok());
  TScriptedServer server(pty, sc.script, sc.absent);
  std::vector<std::string> args{"--port", pty.SlavePath(), "--json"};
  args.insert(args.end(), sc.args.begin(), sc.args.end());

  const TRun run = RunArmSim(args);
  server.Stop();
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  TJsonSummary s;
  ASSERT_TRUE(s.Parse(run.LastLine())) << run.out;
  const TServerView v = server.View();

  // What the simulator says it sent is what arrived, every frame valid.
  EXPECT_EQ(v.malformed, 0);
  EXPECT_EQ(s["polls"], v.polledN1.size());
  for (std::size_t i = 0; i < v.polledN1.size(); ++i)
    EXPECT_EQ(v.polledN1[i], sc.pollCycle[i % sc.pollCycle.size()]) << "poll " << i;
  EXPECT_EQ(s["acks_sent"], v.acks.size() + v.strayAcks);
  EXPECT_EQ(v.strayAcks, 0);
  EXPECT_EQ(v.retransmitted, sc.retransmitted);
  EXPECT_EQ(v.acks, sc.everyKeptFrameAcknowledged ? v.kept : sc.acks);

  EXPECT_EQ(s["commands.sent"], v.commands.size());
  ASSERT_EQ(v.commands.size(), sc.commands.size());
  std::set<uint8_t> packets;
  for (std::size_t i = 0; i < v.commands.size(); ++i) {
    TBytes got = v.commands[i];
    packets.insert(got[7]);
    got[7] = 0;
    SetFrameCrc(got);
    EXPECT_EQ(got, sc.commands[i]) << "command " << i;
  }
  EXPECT_EQ(packets.size(), v.commands.size()) << "each command has a packet number of its own";

  for (const TExpect& e : sc.expect) EXPECT_EQ(s[e.key], e.value) << e.key;
  for (const std::string& piece : sc.printed)
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(Link, ArmSimScenario, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArmSimSignal, SigtermEndsARunWithoutLimitAndStillSummarises) {
  TPtyPair pty;
  ASSERT_TRUE(pty.Ok());
  TScriptedServer server(pty, {{TReply::ServerEvent, 0x16}}, {});
  const TRun run = RunArmSim({"--port", pty.SlavePath(), "--json", "--quiet", "--interval", "5",
                              "--answer-timeout", "5000"},
                             [&] { return server.View().polledN1.size() >= 3; });
  server.Stop();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  TJsonSummary s;
  ASSERT_TRUE(s.Parse(run.LastLine())) << run.out;
  EXPECT_EQ(run.out, run.LastLine() + "\n") << "--quiet leaves only the summary";
  const TServerView v = server.View();
  EXPECT_EQ(s["polls"], v.polledN1.size());
  EXPECT_EQ(s["acks_sent"], v.acks.size());
  EXPECT_EQ(v.acks, v.kept);
}

TEST(ArmSimPort, MissingPortIsAClearFailure) {
  const TRun run = RunArmSim({"--port", "/nonexistent/ports/COM2", "--count", "1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("/nonexistent/ports/COM2"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// ---- command line ----

struct TBadOptions {
  const char* name;
  std::vector<std::string> args;  // "{pty}" is a working port
  const char* mentions;           // in the error text
};

void PrintTo(const TBadOptions& c, std::ostream* os) { *os << c.name; }

class ArmSimBadOptions : public ::testing::TestWithParam<TBadOptions> {};

TEST_P(ArmSimBadOptions, RefusedWithExitCodeTwo) {
  const TBadOptions& c = GetParam();
  TPtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "{pty}" ? pty.SlavePath() : a);
  const TRun run = RunArmSim(args);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ArmSimBadOptions,
    ::testing::Values(
        TBadOptions{"NoPort", {"--count", "1"}, "--port"},
        TBadOptions{"PollPastByte", {"--port", "{pty}", "--poll", "1,256"}, "--poll"},
        TBadOptions{"PollRangeBackwards", {"--port", "{pty}", "--poll", "5-1"}, "--poll"},
        TBadOptions{"PollEmptyItem", {"--port", "{pty}", "--poll", "1,,2"}, "--poll"},
        TBadOptions{"ZeroCount", {"--port", "{pty}", "--count", "0"}, "--count"},
        TBadOptions{
            "ZeroAnswerTimeout", {"--port", "{pty}", "--answer-timeout", "0"}, "--answer-timeout"},
        TBadOptions{"NegativeInterval", {"--port", "{pty}", "--interval", "-1"}, "--interval"},
        TBadOptions{"NegativeDuration", {"--port", "{pty}", "--duration", "-1"}, "--duration"},
        TBadOptions{"ShortConsole", {"--port", "{pty}", "--command", "1/2:65"}, "--command"},
        TBadOptions{"CodeNotHex", {"--port", "{pty}", "--command", "1/2/3:6G"}, "--command"},
        TBadOptions{"OddHexData", {"--port", "{pty}", "--command", "1/2/3:65:012"}, "HEXDATA"},
        TBadOptions{"DataPastFrame",
                    {"--port", "{pty}", "--command", "1/2/3:65:" + std::string(238, 'A')},
                    "data bytes"},
        TBadOptions{"CommandAtWithoutTime",
                    {"--port", "{pty}", "--command-at", "1/2/3:65"},
                    "--command-at"},
        TBadOptions{"NoAckNotHex", {"--port", "{pty}", "--no-ack", "XY"}, "--no-ack"},
        TBadOptions{"NoAckCountAlone", {"--port", "{pty}", "--no-ack-count", "1"}, "--no-ack"},
        TBadOptions{"NoAckEveryZero", {"--port", "{pty}", "--no-ack-every", "0"}, "--no-ack-every"},
        TBadOptions{"NoAckEveryInReceiver",
                    {"--surgard-tcp", "1026", "--no-ack-every", "10"},
                    "--no-ack-every is for the workstation"},
        TBadOptions{"UnknownOption", {"--port", "{pty}", "--receiver"}, "unknown option"},
        TBadOptions{"MissingValue", {"--port"}, "needs a value"},
        TBadOptions{"ValueOnFlag", {"--port", "{pty}", "--quiet=1"}, "takes no value"},
        TBadOptions{"TwoModes", {"--port", "{pty}", "--surgard-tcp", "1026"}, "only one"},
        TBadOptions{"TcpPortPastRange", {"--surgard-tcp", "65536"}, "--surgard-tcp"},
        TBadOptions{
            "ListenNotNumeric", {"--surgard-tcp", "1026", "--listen", "localhost"}, "--listen"},
        TBadOptions{"ListenWithSerial",
                    {"--surgard-serial", "{pty}", "--listen", "127.0.0.1"},
                    "--listen goes with --surgard-tcp"},
        TBadOptions{"BaudWithTcp", {"--surgard-tcp", "1026", "--baud", "9600"}, "--baud goes with"},
        TBadOptions{"BaudUnknown", {"--surgard-serial", "{pty}", "--baud", "9601"}, "--baud"},
        TBadOptions{"PollInReceiver",
                    {"--surgard-tcp", "1026", "--poll", "1"},
                    "--poll is for the workstation"},
        TBadOptions{"NakInWorkstation",
                    {"--port", "{pty}", "--nak", "1"},
                    "--nak is for the SurGard receiver"},
        TBadOptions{"NakZero", {"--surgard-tcp", "1026", "--nak", "0"}, "--nak"},
        TBadOptions{"TwoAnswersForOneText",
                    {"--surgard-tcp", "1026", "--nak", "2", "--garbage", "2"},
                    "text 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArmSimHelp, DescribesEveryOption) {
  const TRun run = RunArmSim({"--help"});
  ASSERT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--port",    "--poll",        "--interval", "--answer-timeout", "--duration", "--count",
        "--command", "--command-at",  "--no-ack",   "--no-ack-count",   "--quiet",    "--json",
        "--no-ack-every",
        "Авария",    "--surgard-tcp", "--listen",   "--surgard-serial", "--baud",     "--nak",
        "--silent",  "--garbage",     "Burglary"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

// ---- the SurGard receiver ----

constexpr char kTerminator = 0x14;
constexpr auto kReceiptWait = 10s;

// What the scripted sender does in one step, and what it expects back.
enum class TStepKind {
  Ack,        // a text; 0x06 comes back
  Nak,        // a text; 0x15 comes back
  Garbage,    // a text; a byte that is neither comes back
  Silent,     // a text; nothing comes back, the next step goes on at once
  Fragment,   // bytes that end no text; nothing comes back
  Reconnect,  // the connection is closed and a new one opened
};

struct TSendStep {
  TStepKind kind;
  std::string bytes = {};  // as written; texts carry their terminator
};

TSendStep Text(TStepKind kind, const std::string& text) { return {kind, text + kTerminator}; }

// Valid texts: kind 5, receiver, line, blank, 18, account, E/R, event,
// group, zone or three blanks.
const std::string kBurglary = "5991 181234E13001005";
const std::string kPeriodicTest = "5991 181234R60212   ";
const std::string kOpening = "5071 183234E40102003";
const std::string kMainsBack = "5991 180012R30100   ";
const std::string kUnknownCode = "5991 181234E99901001";

struct TReceiverScenario {
  const char* name;
  std::vector<std::string> args;  // besides the mode, --json and --count
  std::vector<TSendStep> steps;
  uint64_t distinct;
  uint64_t duplicates;
  uint64_t badTexts;
  std::vector<std::string> printed = {};  // pieces of the trace
};

std::vector<TReceiverScenario> ReceiverScenarios() {
  using enum TStepKind;
  return {
      {"EachTextDecodedAndAcknowledged",
       {},
       {Text(Ack, kBurglary), Text(Ack, kPeriodicTest), Text(Ack, kOpening), Text(Ack, kMainsBack),
        Text(Ack, kUnknownCode)},
       5,
       0,
       0,
       {"<- #1 5991 181234E13001005[14]  receiver 99 line 1 account 1234 event 130 Burglary (new) "
        "group 01 zone 005",
        "-> #1 06 acknowledged",
        "5991 181234R60212   [14]  receiver 99 line 1 account 1234 event 602 Periodic test "
        "(restoral) group 12 zone none",
        "receiver 07 line 1 account 3234 event 401 Open/close by user (new) group 02 zone 003",
        "account 0012 event 301 AC loss (restoral)", "event 999 (new) group 01 zone 001"}},
      // A refused text is sent again, and the copy counts as the next text.
      {"RefusedTextAcknowledgedWhenSentAgain",
       {"--nak", "2", "--nak", "3"},
       {Text(Ack, kBurglary), Text(Nak, kPeriodicTest), Text(Nak, kPeriodicTest),
        Text(Ack, kPeriodicTest), Text(Ack, kOpening)},
       3,
       0,
       0,
       {"-> #2 15 refused (--nak)", "-> #4 06 acknowledged"}},
      {"SilenceAndGarbageThenTheCopyAcknowledged",
       {"--silent", "2", "--garbage", "3"},
       {Text(Ack, kBurglary), Text(Silent, kOpening), Text(Garbage, kOpening), Text(Ack, kOpening),
        Text(Ack, kMainsBack)},
       3,
       0,
       0,
       {"-- #2 no receipt (--silent)", "-> #3 55 garbage (--garbage)"}},
      {"TextAgainAfterItsAcknowledgementIsADuplicate",
       {},
       {Text(Ack, kBurglary), Text(Ack, kOpening), Text(Ack, kBurglary)},
       2,
       1,
       0,
       {"(duplicate: acknowledged before)"}},
      // Refused, not acknowledged: the sender is to send it again.
      {"BadTextsRefusedAndCounted",
       {},
       {Text(Nak, "5991 18123E13001005"),
        Text(Nak, "6991 181234E13001005"),
        Text(Nak, "5991 171234E13001005"),
        Text(Nak, "5991 181234X13001005"),
        Text(Nak, "59911181234E13001005"),
        Text(Nak, "5991 181234E130010 5"),
        {Nak, std::string(64, 'x')},
        Text(Ack, kBurglary)},
       1,
       0,
       7,
       {"wrong length: 19 bytes, not 20", "kind is not 5", "format is not 18", "qualifier",
        "no blank after the line", "zone is neither", "no terminator within 64 bytes",
        "-> #8 06 acknowledged"}},
      {"ReconnectingSenderServedAgain",
       {},
       {Text(Ack, kBurglary),
        {Fragment, "5991 18"},
        {Reconnect},
        Text(Ack, kOpening),
        {Reconnect},
        Text(Ack, kMainsBack)},
       3,
       0,
       1,
       {"bad text: cut short by the closed connection", "closed by the sender"}},
  };
}

enum class TTransport { Tcp, Serial };

struct TReceiverCase {
  TReceiverScenario scenario;
  TTransport transport;
};

void PrintTo(const TReceiverCase& c, std::ostream* os) { *os << c.scenario.name; }

// Every scenario over TCP; over the serial port all those that need no
// second connection.
std::vector<TReceiverCase> ReceiverCases() {
  std::vector<TReceiverCase> cases;
  for (const TReceiverScenario& s : ReceiverScenarios()) {
    cases.push_back({s, TTransport::Tcp});
    const bool reconnects = std::any_of(s.steps.begin(), s.steps.end(), [](const TSendStep& st) {
      return st.kind == TStepKind::Reconnect;
    });
    if (!reconnects) cases.push_back({s, TTransport::Serial});
  }
  return cases;
}

// The sender's end: a TCP connection to the receiver, or the master of the
// pseudo-terminal whose slave the receiver reads.
class TSender {
 public:
  static std::unique_ptr<TSender> OverTcp(uint16_t port) {
    auto sender = std::unique_ptr<TSender>(new TSender(-1, true));
    sender->Connect(port);
    return sender;
  }
  static std::unique_ptr<TSender> OverPty(int master) {
    return std::unique_ptr<TSender>(new TSender(master, false));
  }
  ~TSender() { Close(); }
  TSender(const TSender&) = delete;
  TSender& operator=(const TSender&) = delete;

  bool Ok() const { return fd_ >= 0; }

  void Reconnect() {
    Close();
    Connect(port_);
  }

  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kReceiptWait;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
    return done == bytes.size();
  }

  // The next byte, waited for up to `wait`.
  std::optional<uint8_t> Read(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    uint8_t b = 0;
    if (::read(fd_, &b, 1) != 1) return std::nullopt;
    return b;
  }

  // Once the receiver has ended: whatever it wrote that was not read yet
  // (up to the end of the connection).
  std::string Leftover() {
    std::string rest;
    while (const auto b = Read(owned_ ? 1000ms : 0ms)) rest += static_cast<char>(*b);
    return rest;
  }

 private:
  TSender(int fd, bool owned) : fd_(fd), owned_(owned) {}

  void Connect(uint16_t port) {
    port_ = port;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Close();
    // A text written right after an unanswered one goes out at once.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  void Close() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool owned_ = true;  // a socket of its own, not the pseudo-terminal's master
  uint16_t port_ = 0;
};

// The port from "listening on 127.0.0.1:PORT" once the receiver has
// written it.
std::optional<uint16_t> ListeningPort(TArmSimProcess& process) {
  constexpr std::string_view kPrefix = "listening on 127.0.0.1:";
  std::optional<uint16_t> port;
  process.WaitFor(
      [&](const std::string&, const std::string& err) {
        const std::size_t at = err.find(kPrefix);
        const std::size_t end = at == std::string::npos ? at : err.find('\n', at);
        if (end == std::string::npos) return false;
        port = static_cast<uint16_t>(std::stoul(err.substr(at + kPrefix.size())));
        return true;
      },
      10s);
  return port;
}

class ArmSimReceiver : public ::testing::TestWithParam<TReceiverCase> {};

TEST_P(ArmSimReceiver, ReceiptsAndSummaryMatchWhatTheSenderSaw) {
  using enum TStepKind;
  const TReceiverScenario& sc = GetParam().scenario;
  const bool tcp = GetParam().transport == TTransport::Tcp;

  // The run ends at the last acknowledgement.
  std::vector<std::string> acknowledged;
  std::map<TStepKind, uint64_t> steps;
  for (const TSendStep& st : sc.steps) {
    ++steps[st.kind];
    if (st.kind == Ack) acknowledged.push_back(st.bytes.substr(0, st.bytes.size() - 1));
  }
  TPtyPair pty;
  ASSERT_TRUE(pty.Ok());
  std::vector<std::string> args =
      tcp ? std::vector<std::string>{"--surgard-tcp", "0"}
          : std::vector<std::string>{"--surgard-serial", pty.SlavePath()};
  args.insert(args.end(), {"--json", "--count", std::to_string(acknowledged.size())});
  args.insert(args.end(), sc.args.begin(), sc.args.end());
  TArmSimProcess process(args);

  std::unique_ptr<TSender> sender;
  if (tcp) {
    const std::optional<uint16_t> port = ListeningPort(process);
    ASSERT_TRUE(port) << process.Finish(0s).err;
    sender = TSender::OverTcp(*port);
  } else {
    ASSERT_TRUE(process.WaitFor(
        [](const std::string&, const std::string& err) {
          return err.find("reading") != std::string::npos && err.back() == '\n';
        },
        10s))
        << process.Finish(0s).err;
    sender = TSender::OverPty(pty.Master());
  }
  ASSERT_TRUE(sender->Ok());

  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    const TSendStep& st = sc.steps[i];
    if (st.kind == Reconnect) {
      sender->Reconnect();
      ASSERT_TRUE(sender->Ok()) << "step " << i;
      continue;
    }
    ASSERT_TRUE(sender->Write(st.bytes)) << "step " << i;
    if (st.kind == Silent || st.kind == Fragment) continue;
    const std::optional<uint8_t> receipt = sender->Read(kReceiptWait);
    ASSERT_TRUE(receipt) << "no receipt at step " << i;
    switch (st.kind) {
      case Ack:
        EXPECT_EQ(*receipt, 0x06) << "step " << i;
        break;
      case Nak:
        EXPECT_EQ(*receipt, 0x15) << "step " << i;
        break;
      default:
        EXPECT_NE(*receipt, 0x06) << "step " << i;
        EXPECT_NE(*receipt, 0x15) << "step " << i;
    }
  }

  const TRun run = process.Finish(kRunLimit);
  ASSERT_FALSE(run.timedOut) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A receipt given where none was due would still be waiting here.
  EXPECT_EQ(sender->Leftover(), "");

  TJsonSummary s;
  ASSERT_TRUE(s.Parse(run.LastLine())) << run.out;
  EXPECT_EQ(s["received"], steps[Ack] + steps[Nak] + steps[Garbage] + steps[Silent]);
  EXPECT_EQ(s["acknowledged"], steps[Ack]);
  EXPECT_EQ(s["refused"], steps[Nak]);
  EXPECT_EQ(s["garbage_answers"], steps[Garbage]);
  EXPECT_EQ(s["unanswered"], steps[Silent]);
  EXPECT_EQ(s["connections"], tcp ? 1 + steps[Reconnect] : 0);
  EXPECT_EQ(s.List("acknowledged_texts"), acknowledged);
  EXPECT_EQ(s["distinct"], sc.distinct);
  EXPECT_EQ(s["duplicates"], sc.duplicates);
  EXPECT_EQ(s["bad_texts"], sc.badTexts);
  for (const std::string& piece : sc.printed)
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(SurGard, ArmSimReceiver, ::testing::ValuesIn(ReceiverCases()),
                         [](const auto& info) {
                           return std::string(info.param.scenario.name) +
                                  (info.param.transport == TTransport::Tcp ? "_Tcp" : "_Serial");
                         });

TEST(ArmSimReceiverRun, DurationEndsARunThatNobodyConnectedTo) {
  const TRun run = RunArmSim({"--surgard-tcp", "0", "--duration", "0.3", "--quiet", "--json"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, run.LastLine() + "\n") << "--quiet leaves only the summary";
  TJsonSummary s;
  ASSERT_TRUE(s.Parse(run.LastLine())) << run.out;
  EXPECT_EQ(s["connections"], 0);
  EXPECT_EQ(s["received"], 0);
  EXPECT_TRUE(s.List("acknowledged_texts").empty());
  EXPECT_GE(s["seconds"], 0.3);
}

TEST(ArmSimReceiverRun, PortAlreadyTakenIsAClearFailure) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));

  const TRun run = RunArmSim({"--surgard-tcp", port, "--duration", "5"});
  ::close(holder);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1 port " + port), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// ---- reassembly, on its own: every way the reads can cut the stream ----

using armsim::TFrameReader;
using armsim::TItemKind;
using armsim::TLinkItem;

std::vector<std::pair<TItemKind, TBytes>> Drain(TFrameReader& reader) {
  std::vector<std::pair<TItemKind, TBytes>> items;
  TLinkItem item;
  while (reader.Pop(item)) items.emplace_back(item.kind, item.bytes);
  return items;
}

TEST(ArmSimFrameReader, SameItemsHoweverTheStreamIsCut) {
  const TBytes a = ServerEvent(1, 2, 3, 0x10, 0x16);
  TBytes spoilt = DeviceEvent(1, 0x11, 0x2A, {0xFE, 0x08});
  spoilt.back() ^= 0xFF;
  const TBytes b = InternetNotice(4, 0x12, 1);
  const TBytes c = EmptyAnswer(7);
  const TBytes noise{0x00, 0x55, 0xFE, 0x01};  // 0xFE with an impossible length
  const TBytes cut{0xFE, 0x06, 0x03, 0x01};    // takes the next frame's bytes as its rest

  TBytes stream = noise;
  for (const TBytes& part : {a, spoilt, b, cut, c})
    stream.insert(stream.end(), part.begin(), part.end());
  const std::vector<std::pair<TItemKind, TBytes>> expected = {
      {TItemKind::Garbage, noise}, {TItemKind::Frame, a},    {TItemKind::BadCrc, spoilt},
      {TItemKind::Frame, b},       {TItemKind::BadCrc, cut}, {TItemKind::Frame, c}};

  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    TFrameReader reader;
    std::vector<std::pair<TItemKind, TBytes>> items;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const std::size_t n = std::min(piece, stream.size() - at);
      reader.Feed(std::span<const uint8_t>(stream.data() + at, n));
      for (auto& item : Drain(reader)) items.push_back(std::move(item));
    }
    EXPECT_EQ(items, expected) << "pieces of " << piece;
    EXPECT_FALSE(reader.Holding());
  }
}

TEST(ArmSimFrameReader, GivingUpACutFrameFreesTheFrameBehindIt) {
  TFrameReader reader;
  const TBytes head{0xFE, 0x20, 0x01};  // claims 34 bytes
  const TBytes c = EmptyAnswer(7);
  TBytes stream = head;
  stream.insert(stream.end(), c.begin(), c.end());
  reader.Feed(stream);
  EXPECT_TRUE(Drain(reader).empty()) << "the long frame may still be coming";
  EXPECT_TRUE(reader.Holding());
  reader.GiveUp();
  const std::vector<std::pair<TItemKind, TBytes>> expected = {{TItemKind::Incomplete, head},
                                                              {TItemKind::Frame, c}};
  EXPECT_EQ(Drain(reader), expected);
  EXPECT_FALSE(reader.Holding());
}

}  // namespace
}  // namespace lorvex
