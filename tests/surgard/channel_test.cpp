// The SurGard output channel against real receivers: a TCP listener on
// 127.0.0.1 inside the test that answers every text as the test scripts it,
// and a virtual pair whose published end the test opens as the receiver
// program would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/SurGardSerialTransport.h"
#include "net/SurGardTcpTransport.h"
#include "surgard/SurGardChannel.h"
#include "tests/net/PtyTestSupport.h"
#include "tests/support/Loopback.h"

namespace lorvex {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Runs a channel end to end: texts passed to AddTexts travel over a TCP connection or a virtual
// serial pair, and the tests compare what arrived and what was acknowledged with what was queued.
// On TCP a receiver thread cuts the byte stream into texts, records each arrival and asks the
// test's script for the answer. A second recorder collects the handlers the channel calls. Both
// recorders keep their state under a mutex and wake waiting tests on a change, so tests wait for a
// condition rather than sleep. The receiver is built first because the channel needs its port.
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kTerminator = 0x14;
// Bound of every wait for a condition; only reached when something is wrong.
constexpr milliseconds kDeadline = 20s;
// Short enough that a run of failed attempts costs little.
constexpr milliseconds kShortTimeout = 100ms;

// A Contact ID text of account 1234, event 130, group 01 and the given zone.
std::string Text(int zone) {
  char buf[32];
  // The remainder keeps the zone at three digits. Text(1) is "5991 181234E13001001" plus the
  // terminator, 21 bytes, so zones 0 to 999 all give texts of equal length; the serial test relies
  // on that when it reads by size.
  std::snprintf(buf, sizeof buf, "5991 181234E13001%03d", zone % 1000);
  return std::string(buf) + kTerminator;
}

// ---- Receiver over TCP ----

struct TReply {
  std::string bytes;     // written back at once; empty: no answer at all
  bool restart = false;  // drop the connections and the listener, listen again later
};

TReply Answer(char b) { return {std::string(1, b), false}; }
TReply Silence() { return {}; }

using TScript = std::function<TReply(const std::string& text, std::size_t arrival)>;

// Ignores the text and its number, so repeated copies are acknowledged like first ones.
TScript AckAll() {
  return [](const std::string&, std::size_t) { return Answer(kAck); };
}
TScript SilentAlways() {
  return [](const std::string&, std::size_t) { return Silence(); };
}

// One entry per copy received, not per distinct text: a text sent three times gives three entries.
struct TArrival {
  std::string text;
  int connection = 0;  // 1 for the first accepted connection
};

// What the receiver has seen since it was built. Nothing is reset by a restart, so counts and
// arrivals run on across connections.
struct TReceiverState {
  std::vector<TArrival> arrivals;
  // Filled after the answer has been sent, so a text is in `arrivals` before it is here, and the
  // channel may not have read the receipt yet when it appears.
  std::vector<std::string> acknowledged;  // texts answered with 0x06, in order
  int accepted = 0;
  // Connections the channel ended or that failed on reading; those dropped by a scripted restart
  // are not counted.
  int closedByPeer = 0;
  int restarts = 0;
  std::string error;
};

// Starting at `from` lets a test look only at what came after a moment it noted as the size of
// `arrivals`; a start at or past the end gives an empty list.
std::vector<std::string> TextsOf(const std::vector<TArrival>& arrivals, std::size_t from = 0) {
  std::vector<std::string> texts;
  for (std::size_t i = from; i < arrivals.size(); ++i) texts.push_back(arrivals[i].text);
  return texts;
}

// One thread owns the client sockets and runs the script; the test's thread reaches the shared
// state and the script through the mutex. `downtime` is how long the port stays closed after a
// scripted restart.
class TScriptedReceiver {
 public:
  explicit TScriptedReceiver(TScript script, milliseconds downtime = 300ms)
      : script_(std::move(script)), downtime_(downtime) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      stopRead_ = p[0];
      stopWrite_ = p[1];
    }
    // Listening begins before the thread starts, so Port() is settled when the constructor returns
    // and an early connection waits in the backlog until the loop accepts it.
    Listen();
    thread_ = std::thread([this] { Loop(); });
  }

  ~TScriptedReceiver() {
    // The byte wakes the loop from a poll that has no time limit. The descriptors are closed only
    // after the join, since the thread still polls them until then.
    if (stopWrite_ >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(stopWrite_, &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listenFd_, stopRead_, stopWrite_})
      if (fd >= 0) ::close(fd);
  }

  uint16_t Port() const { return port_; }

  // Takes effect with the next text recorded. A text already recorded is still answered by the
  // script copied for it.
  void SetScript(TScript script) {
    std::lock_guard<std::mutex> g(mutex_);
    script_ = std::move(script);
  }

  // Returns a copy, so a test can look at several fields of one moment while the receiver goes on.
  TReceiverState State() const {
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
  }

  // The condition runs with the mutex held, so it must look only at the state it is given: calling
  // State() or SetScript() from it would lock the same mutex twice. On a time-out the result is
  // that of a last check.
  bool WaitUntil(const std::function<bool(const TReceiverState&)>& condition) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, kDeadline, [&] { return condition(state_); });
  }

 private:
  struct TClient {
    int fd;
    int id;
    // Bytes after the last terminator, kept until the rest of the text arrives.
    std::string pending;
  };

  void Listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A restart closes connections from this side, and these can linger on the port; without the
    // option the second bind could then be refused.
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero on the first call, so the system picks a port. Later calls ask for that same port
    // again, because the channel keeps connecting to the address it was given.
    a.sin_port = htons(port_);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0) {
      // The message is built before the close, which could overwrite errno.
      Fail("listen: " + std::string(std::strerror(errno)));
      ::close(listenFd_);
      listenFd_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> g(mutex_);
    state_.error = what;
    cv_.notify_all();
  }

  // Changes the state and wakes the waiters in one step, so no waiter misses a change. `f` runs
  // under the mutex and must not lock it again.
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> g(mutex_);
    f(state_);
    cv_.notify_all();
  }

  // Handles what one client sent; false when the receiver is to restart.
  bool Serve(TClient& c, const char* data, std::size_t size) {
    // TCP keeps no text boundaries: one read may hold half a text or several. With "AB" pending
    // and "C", terminator, "D" arriving, the loop takes "ABC" with its terminator and leaves "D".
    c.pending.append(data, size);
    std::size_t end;
    while ((end = c.pending.find(kTerminator)) != std::string::npos) {
      // The terminator stays part of the text, so arrivals compare equal to what Text() returns.
      std::string text = c.pending.substr(0, end + 1);
      c.pending.erase(0, end + 1);
      std::size_t index;
      TScript script;
      {
        std::lock_guard<std::mutex> g(mutex_);
        // The size before the push is the arrival number the script gets: 0 for the first copy of
        // the first text, counted over all connections.
        index = state_.arrivals.size();
        state_.arrivals.push_back({text, c.id});
        // The script is copied here and called after the lock is released, so it may take other
        // locks, as the one that reads the notices does, and SetScript() can replace it meanwhile.
        script = script_;
        cv_.notify_all();
      }
      TReply reply = script(text, index);
      // MSG_NOSIGNAL matters because the channel may have closed the connection by now; a SIGPIPE
      // would end the whole test program.
      if (!reply.bytes.empty()) {
        ::send(c.fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        // Only an answer of exactly one 0x06 counts; a refusal or a stray byte leaves the text
        // unacknowledged.
        if (reply.bytes == std::string(1, kAck)) Update([&](TReceiverState& s) {
            s.acknowledged.push_back(text);
          });
      }
      // Complete texts still pending behind this one are neither recorded nor answered; they go
      // with the connection.
      if (reply.restart) return false;
    }
    return true;
  }

  void Loop() {
    std::vector<TClient> clients;
    int nextId = 0;
    for (;;) {
      // Rebuilt each round in a fixed order: the stop pipe at 0, client i at i + 1, and the
      // listener last when it is open. The lookups below depend on this order.
      std::vector<pollfd> fds;
      fds.push_back({stopRead_, POLLIN, 0});
      for (const TClient& c : clients) fds.push_back({c.fd, POLLIN, 0});
      if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        Fail("poll");
        break;
      }
      if (fds[0].revents) break;

      bool restart = false;
      std::vector<TClient> kept;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        TClient& c = clients[i];
        // Once a restart is asked for, the remaining clients are kept unread, so that the restart
        // branch below finds and closes their sockets too.
        if (restart || !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
          kept.push_back(std::move(c));
          continue;
        }
        char buf[256];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative value an error; both end the client. A close is
        // reported only after the data before it has been read, so all that client's complete
        // texts are recorded by the time the count rises.
        if (n <= 0) {
          ::close(c.fd);
          Update([](TReceiverState& s) { ++s.closedByPeer; });
          continue;
        }
        restart = !Serve(c, buf, static_cast<std::size_t>(n));
        // Kept even when Serve() asked for a restart: the socket is still open and is closed with
        // the others below.
        kept.push_back(std::move(c));
      }
      clients = std::move(kept);

      // Accepting comes after the clients have been served, so a new client never meets the poll
      // results of a round it was not in. On a restart the waiting connection is left to go with
      // the listener.
      if (!restart && listenFd_ >= 0 && (fds.back().revents & POLLIN)) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients.push_back({fd, ++nextId, {}});
          Update([](TReceiverState& s) { ++s.accepted; });
        }
      }

      if (restart) {
        for (TClient& c : clients) ::close(c.fd);
        clients.clear();
        ::close(listenFd_);
        listenFd_ = -1;
        // Announced before the pause, so a test waiting for the restart can queue texts while
        // nobody listens.
        Update([](TReceiverState& s) { ++s.restarts; });
        // The receiver is away for a while, as a restarted program is.
        pollfd stop{stopRead_, POLLIN, 0};
        // A sleep that the stop pipe can cut short: 0 means the pause has passed, more than 0 that
        // the destructor wants the thread to end.
        if (::poll(&stop, 1, static_cast<int>(downtime_.count())) > 0) break;
        Listen();
      }
    }
    // The listener is left to the destructor, which closes it after the join.
    for (TClient& c : clients) ::close(c.fd);
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  TReceiverState state_;
  TScript script_;
  milliseconds downtime_;
  int listenFd_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// ---- What the channel tells its owner ----

struct TNoticeState {
  int lost = 0;
  int restored = 0;
  std::vector<std::string> debug;

  // Counts lines equal to `line` as a whole; a line that only contains it does not count.
  int DebugCount(const std::string& line) const {
    return static_cast<int>(std::count(debug.begin(), debug.end(), line));
  }
};

class TNotices {
 public:
  // The handlers hold this object's address, so it must stay in place and outlive the channel they
  // are given to. They may run on the channel's thread, hence the mutex.
  TSurGardChannel::THandlers Handlers() {
    TSurGardChannel::THandlers h;
    h.contactLost = [this] { Update([](TNoticeState& s) { ++s.lost; }); };
    h.contactRestored = [this] { Update([](TNoticeState& s) { ++s.restored; }); };
    h.debug = [this](const std::string& line) {
      Update([&](TNoticeState& s) { s.debug.push_back(line); });
    };
    return h;
  }

  TNoticeState State() const {
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
  }

  // As with the receiver, the condition runs under the mutex and must not call State().
  bool WaitUntil(const std::function<bool(const TNoticeState&)>& condition) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, kDeadline, [&] { return condition(state_); });
  }

 private:
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> g(mutex_);
    f(state_);
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  TNoticeState state_;
};

// Gives a transport for TCP only and null for another mode, so a test on this factory cannot end
// up on a serial port.
TSurGardTransportFactory TcpFactory() {
  return [](const TSurGardTransportConfig& c) -> std::unique_ptr<ISurGardTransport> {
    if (c.mode != TSurGardMode::kTcp) return nullptr;
    return std::make_unique<TSurGardTcpTransport>(c.tcp, c.timeout, c.abort);
  };
}

TSurGardTransportFactory SerialFactory(const std::string& dataDir) {
  // The directory is captured by value, since the factory outlives the call that passed it.
  return [dataDir](const TSurGardTransportConfig& c) -> std::unique_ptr<ISurGardTransport> {
    if (c.mode != TSurGardMode::kSerial) return nullptr;
    return std::make_unique<TSurGardSerialTransport>(c.serial, dataDir, c.timeout, c.abort);
  };
}

// An active channel to a receiver on 127.0.0.1. The notices outlive the
// channel, whose thread calls them until it has stopped.
struct TTcpChannel {
  TTcpChannel(uint16_t port, milliseconds timeout)
      : channel(std::make_unique<TSurGardChannel>(TcpFactory(), notices.Handlers())) {
    // Address and time-out are set before activation, so the channel starts with the test's
    // values.
    channel->SetTcpSettings("127.0.0.1", port);
    channel->SetTimeout(timeout);
    channel->SetActive(true);
  }
  // Declared before the channel on purpose: members are built in this order and destroyed in
  // reverse, so the handlers are valid from the channel's construction to the end of its
  // destruction.
  TNotices notices;
  std::unique_ptr<TSurGardChannel> channel;
};


// ---- Receipts ----

struct TReceiptCase {
  const char* name;
  std::vector<char> answers;  // to the first text's copies, in turn; 0x06 afterwards
  // Equals the position of the first 0x06 in `answers`: two refusals and then a receipt make three
  // copies.
  std::size_t copies;         // copies of the first text before the second
};

class ReceiptTest : public ::testing::TestWithParam<TReceiptCase> {};

TEST_P(ReceiptTest, TextIsRepeatedUntilAcknowledgedThenTheNextGoes) {
  const TReceiptCase& c = GetParam();
  // The answer is chosen by arrival number. For {0x15, 0x15, 0x06} arrivals 0 and 1 are refused, 2
  // is acknowledged, and 3, the second text, lies past the list and gets 0x06.
  TScriptedReceiver receiver([&c](const std::string&, std::size_t arrival) {
    return Answer(arrival < c.answers.size() ? c.answers[arrival] : kAck);
  });
  // Two seconds is far longer than a local answer takes, so the extra copies come from the answers
  // and not from time-outs.
  TTcpChannel rig(receiver.Port(), 2000ms);
  rig.channel->AddTexts({Text(1), Text(2)});

  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return s.acknowledged.size() == 2; }))
      << receiver.State().error;
  std::vector<std::string> expected(c.copies, Text(1));
  expected.push_back(Text(2));
  EXPECT_EQ(TextsOf(receiver.State().arrivals), expected);
  // The receiver has answered; the channel logs the receipt once it has read it.
  EXPECT_TRUE(rig.notices.WaitUntil(
      [](const TNoticeState& s) { return s.DebugCount("квитанция: [0x06]") == 2; }));
  TNoticeState notices = rig.notices.State();
  EXPECT_EQ(notices.lost, 0);
  // At least one, because each further copy may log the line again. The log shows the space and
  // the terminator as bracketed hex codes.
  EXPECT_GE(notices.DebugCount("surGardMessage: 5991[0x20]181234E13001001[0x14]"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Receipts, ReceiptTest,
    ::testing::Values(TReceiptCase{"Ack", {kAck}, 1},
                      TReceiptCase{"TwoRefusalsThenAck", {kNak, kNak, kAck}, 3},
                      TReceiptCase{"GarbageThenAck", {'X', kAck}, 2},
                      TReceiptCase{"RefusalThenGarbageThenAck", {kNak, '?', kAck}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Contact notices ----

TEST(SurGardChannelTest, SilentReceiverGivesLostOnceAfterThirdTimeoutAndRestoredWithFirstReceipt) {
  // The script needs the notices, but these are built with the channel, which needs the receiver's
  // port first. The pointer closes that circle: it is stored before AddTexts, so it is set by the
  // time a text can reach the script.
  std::atomic<TNotices*> notices{nullptr};
  std::atomic<int> lostAtThirdCopy{-1};
  std::atomic<int> lostAtFourthCopy{-1};
  TScriptedReceiver receiver([&](const std::string&, std::size_t arrival) {
    // Each copy comes after the previous one's time-out.
    if (arrival == 2) lostAtThirdCopy = notices.load()->State().lost;
    // Arrival 2 is the third copy, sent after two time-outs, when nothing may be reported yet;
    // arrival 3 follows the third time-out, so the loss must already be counted.
    if (arrival == 3) lostAtFourthCopy = notices.load()->State().lost;
    return Silence();
  });
  TTcpChannel rig(receiver.Port(), kShortTimeout);
  notices.store(&rig.notices);
  rig.channel->AddTexts({Text(1)});

  // Six copies mean five time-outs have passed, two more than the loss needs, so a notice repeated
  // with each time-out would show as a count above 1.
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return s.arrivals.size() >= 6; }));
  EXPECT_EQ(lostAtThirdCopy.load(), 0);
  EXPECT_EQ(lostAtFourthCopy.load(), 1);
  TNoticeState during = rig.notices.State();
  EXPECT_EQ(during.lost, 1);
  EXPECT_EQ(during.restored, 0);
  EXPECT_EQ(during.DebugCount("lost connection"), 1);

  // Text(1) is still being repeated, so its next copy gets the first receipt and brings the
  // restored notice without a new text being queued.
  receiver.SetScript(AckAll());
  ASSERT_TRUE(rig.notices.WaitUntil([](const TNoticeState& s) { return s.restored == 1; }));
  rig.channel->AddTexts({Text(2)});
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return s.acknowledged.size() == 2; }));

  TNoticeState after = rig.notices.State();
  EXPECT_EQ(after.lost, 1);
  EXPECT_EQ(after.restored, 1);
  EXPECT_EQ(after.DebugCount("reconnected"), 1);
  TReceiverState state = receiver.State();
  EXPECT_EQ(state.acknowledged, (std::vector<std::string>{Text(1), Text(2)}));
  // Text(2) comes exactly once and last; whatever precedes it must be a copy of Text(1).
  EXPECT_EQ(state.arrivals.back().text, Text(2));
  for (std::size_t i = 0; i + 1 < state.arrivals.size(); ++i)
    EXPECT_EQ(state.arrivals[i].text, Text(1)) << "arrival " << i;
}

// ---- Switching off and changing settings ----

TEST(SurGardChannelTest, DeactivationDropsTheQueue) {
  TScriptedReceiver receiver(SilentAlways());
  TTcpChannel rig(receiver.Port(), kShortTimeout);
  // Text(1) is sent and waits for its receipt while Text(2) stays behind it, so the switch-off has
  // both a text under way and a queued one to drop.
  rig.channel->AddTexts({Text(1), Text(2)});
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return !s.arrivals.empty(); }));

  rig.channel->SetActive(false);
  // Once the receiver has seen the close, no more texts can come over the old connection, so the
  // arrival count taken below is final for it.
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return s.closedByPeer >= 1; }));
  EXPECT_FALSE(rig.channel->Connected());

  receiver.SetScript(AckAll());
  const std::size_t before = receiver.State().arrivals.size();
  rig.channel->SetActive(true);
  rig.channel->AddTexts({Text(3)});
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return !s.acknowledged.empty(); }));

  TReceiverState state = receiver.State();
  // If the queue had survived, Text(1) or Text(2) would come before Text(3) here.
  EXPECT_EQ(TextsOf(state.arrivals, before), std::vector<std::string>{Text(3)});
  EXPECT_EQ(state.acknowledged, std::vector<std::string>{Text(3)});
  for (const TArrival& a : state.arrivals) EXPECT_NE(a.text, Text(2));
}

struct TReconfigureCase {
  const char* name;
  // Gets the port of the second receiver; cases that should change nothing ignore it.
  std::function<void(TSurGardChannel&, uint16_t otherPort)> change;
  bool movesToOther;  // else the link and the queue stay as they were
};

class ReconfigureTest : public ::testing::TestWithParam<TReconfigureCase> {};

TEST_P(ReconfigureTest, ChangedSettingsOfTheModeInUseDropTheQueueAndConnectAnew) {
  const TReconfigureCase& c = GetParam();
  // The first receiver never answers, so both texts are still held when the settings change. The
  // second runs in every case, so that a wrong move to it would be seen.
  TScriptedReceiver first(SilentAlways());
  TScriptedReceiver other(AckAll());
  TTcpChannel rig(first.Port(), kShortTimeout);
  rig.channel->AddTexts({Text(1), Text(2)});
  ASSERT_TRUE(first.WaitUntil([](const TReceiverState& s) { return !s.arrivals.empty(); }));

  c.change(*rig.channel, other.Port());

  if (c.movesToOther) {
    // Text(3) is added only once the new link is up. Finding it alone there shows that the two
    // earlier texts were not carried over.
    ASSERT_TRUE(other.WaitUntil([](const TReceiverState& s) { return s.accepted >= 1; }));
    rig.channel->AddTexts({Text(3)});
    ASSERT_TRUE(other.WaitUntil([](const TReceiverState& s) { return !s.acknowledged.empty(); }));
    EXPECT_EQ(TextsOf(other.State().arrivals), std::vector<std::string>{Text(3)});
    EXPECT_TRUE(first.WaitUntil([](const TReceiverState& s) { return s.closedByPeer >= 1; }));
    // Text(2) was waiting behind the unanswered Text(1), so it must not have reached the first
    // receiver either.
    for (const TArrival& a : first.State().arrivals) EXPECT_EQ(a.text, Text(1));
  } else {
    rig.channel->AddTexts({Text(3)});
    // With receipts now given, the kept queue empties in its order: 1, 2, then the newly added 3.
    first.SetScript(AckAll());
    ASSERT_TRUE(first.WaitUntil([](const TReceiverState& s) { return s.acknowledged.size() == 3; }));
    EXPECT_EQ(first.State().acknowledged, (std::vector<std::string>{Text(1), Text(2), Text(3)}));
    EXPECT_EQ(other.State().accepted, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReconfigureTest,
    ::testing::Values(
        TReconfigureCase{"OtherTcpPort",
                         [](TSurGardChannel& ch, uint16_t port) {
                           ch.SetTcpSettings("127.0.0.1", port);
                         },
                         true},
        TReconfigureCase{"SameTcpSettings",
                         [](TSurGardChannel& ch, uint16_t) {
                           // Writes back the values just read, so the setter is called without any
                           // difference.
                           TSurGardTcpSettings now = ch.TcpSettings();
                           ch.SetTcpSettings(now.host, now.port);
                         },
                         false},
        TReconfigureCase{"SerialSettingsWhileOnTcp",
                         [](TSurGardChannel& ch, uint16_t) {
                           TSurGardSerialSettings s;
                           s.portName = "CNCB2";
                           s.baudRate = 19200;
                           ch.SetSerialSettings(s);
                         },
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurGardChannelTest, SettersKeepTheOldValueOutsideTheirLimits) {
  struct TStep {
    const char* what;
    std::function<void(TSurGardChannel&)> apply;
    // Returns text, so that numbers, times and names fit one table.
    std::function<std::string(const TSurGardChannel&)> read;
    std::string expected;
  };
  auto receiver = [](const TSurGardChannel& ch) { return std::to_string(ch.ReceiverNumber()); };
  auto line = [](const TSurGardChannel& ch) { return std::to_string(ch.LineNumber()); };
  auto timeout = [](const TSurGardChannel& ch) { return std::to_string(ch.Timeout().count()); };
  auto portName = [](const TSurGardChannel& ch) { return ch.SerialSettings().portName; };
  auto setPort = [](std::string name) {
    return [name](TSurGardChannel& ch) {
      // Starts from the current settings, so only the name differs.
      TSurGardSerialSettings s = ch.SerialSettings();
      s.portName = name;
      ch.SetSerialSettings(s);
    };
  };
  const TStep steps[] = {
      {"receiver 150", [](TSurGardChannel& ch) { ch.SetReceiverNumber(150); }, receiver, "99"},
      {"receiver 100", [](TSurGardChannel& ch) { ch.SetReceiverNumber(100); }, receiver, "99"},
      {"receiver -1", [](TSurGardChannel& ch) { ch.SetReceiverNumber(-1); }, receiver, "99"},
      {"receiver 7", [](TSurGardChannel& ch) { ch.SetReceiverNumber(7); }, receiver, "7"},
      {"receiver 0", [](TSurGardChannel& ch) { ch.SetReceiverNumber(0); }, receiver, "0"},
      {"line 12", [](TSurGardChannel& ch) { ch.SetLineNumber(12); }, line, "1"},
      {"line 10", [](TSurGardChannel& ch) { ch.SetLineNumber(10); }, line, "1"},
      {"line 9", [](TSurGardChannel& ch) { ch.SetLineNumber(9); }, line, "9"},
      {"line 0", [](TSurGardChannel& ch) { ch.SetLineNumber(0); }, line, "0"},
      {"timeout 0", [](TSurGardChannel& ch) { ch.SetTimeout(0ms); }, timeout, "3000"},
      {"timeout 250", [](TSurGardChannel& ch) { ch.SetTimeout(250ms); }, timeout, "250"},
      {"port CNCB1", setPort("CNCB1"), portName, "CNCB1"},
      {"port cncb1 is the same port", setPort("cncb1"), portName, "CNCB1"},
      {"port COM3", setPort("COM3"), portName, "COM3"},
  };
  // Never activated: the setters and getters are checked without a receiver.
  TSurGardChannel channel(TcpFactory());
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.apply(channel);
    EXPECT_EQ(step.read(channel), step.expected);
  }
}

// ---- Receiver going away ----

TEST(SurGardChannelTest, ReceiverRestartLosesAndReordersNothing) {
  constexpr int kCount = 50;
  constexpr int kRestartAt = 25;
  std::atomic<bool> restarted{false};
  // The receiver goes away on the first copy of one text, without answering it.
  TScriptedReceiver receiver([&](const std::string& text, std::size_t) {
    // The flag is exchanged only when the text matches, and only the first exchange gives false.
    // So the first copy of text 25 causes the restart and a later copy is acknowledged.
    if (text == Text(kRestartAt) && !restarted.exchange(true)) return TReply{{}, true};
    return Answer(kAck);
  });
  TTcpChannel rig(receiver.Port(), kShortTimeout);

  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(Text(i));
  // Part of the texts come while the receiver is away.
  rig.channel->AddTexts({expected.begin(), expected.begin() + 30});
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return s.restarts == 1; }));
  // Texts 0 to 29 were queued before the restart and include number 25, which triggers it; 30 to
  // 49 follow in two batches and must line up behind those still waiting.
  rig.channel->AddTexts({expected.begin() + 30, expected.begin() + 40});
  rig.channel->AddTexts({expected.begin() + 40, expected.end()});

  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) {
    // An error ends the wait too, so a receiver that could not listen again is reported at once
    // instead of at the deadline.
    return s.acknowledged.size() == static_cast<std::size_t>(kCount) || !s.error.empty();
  })) << receiver.State().acknowledged.size();
  TReceiverState state = receiver.State();
  ASSERT_EQ(state.error, "");
  EXPECT_EQ(state.acknowledged, expected);
  // Copies of an unanswered text may come again, but only one after another.
  std::vector<std::string> arrived = TextsOf(state.arrivals);
  // std::unique removes only neighbouring repeats: 24, 25, 25, 26 becomes 24, 25, 26, while 25,
  // 26, 25 stays as it is and fails the comparison.
  arrived.erase(std::unique(arrived.begin(), arrived.end()), arrived.end());
  EXPECT_EQ(arrived, expected);
  EXPECT_GE(state.accepted, 2);
}

// The owner frees the channel whatever it is waiting for.
struct TStuckCase {
  const char* name;
  bool receiverListens;  // else nobody listens and the channel keeps connecting
};

class DestructionTest : public ::testing::TestWithParam<TStuckCase> {};

TEST_P(DestructionTest, FreeingTheChannelEndsAnyWait) {
  TScriptedReceiver receiver(SilentAlways());
  // The port was free a moment ago and has no listener, so connecting to it fails and the channel
  // keeps trying.
  const uint16_t port = GetParam().receiverListens ? receiver.Port() : test::FreeTcpPort();
  // The 60 s time-out exceeds the 20 s deadline below, so a channel that merely sat out its
  // time-out would fail the test.
  auto rig = std::make_unique<TTcpChannel>(port, 60000ms);
  rig->channel->AddTexts({Text(1)});
  if (GetParam().receiverListens) {
    ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return !s.arrivals.empty(); }));
  } else {
    // A logged connect error shows that the channel has really begun trying. Only the start of the
    // line is compared, since the rest depends on the error.
    ASSERT_TRUE(rig->notices.WaitUntil([](const TNoticeState& s) {
      return std::any_of(s.debug.begin(), s.debug.end(), [](const std::string& l) {
        return l.rfind("TCP port error [connect] ", 0) == 0;
      });
    }));
  }

  // Freed on another thread so that the wait for it can be bounded. The future is destroyed before
  // `rig` and joins that thread, so the captured reference stays valid.
  auto freed = std::async(std::launch::async, [&rig] { rig.reset(); });
  EXPECT_EQ(freed.wait_for(kDeadline), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Waits, DestructionTest,
                         ::testing::Values(TStuckCase{"WaitingForReceipt", true},
                                           TStuckCase{"Connecting", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Serial port ----

TEST(SurGardChannelTest, VirtualPairCarriesTextsAndReceipts) {
  test::TTempDataDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TNotices notices;
  // Held by pointer so that it can be freed before the last check, while the directory still
  // exists.
  auto channel = std::make_unique<TSurGardChannel>(SerialFactory(dir.Path()), notices.Handlers());
  TSurGardSerialSettings settings;
  settings.portName = "CNCB1";
  channel->SetTransportMode(TSurGardMode::kSerial);
  channel->SetSerialSettings(settings);
  // Long enough that the test's own answers are never late.
  channel->SetTimeout(5000ms);
  channel->SetActive(true);

  const std::string partner = dir.Port("COM21");
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // Both are awaited: the channel must report the link and the partner's name must be in place
  // before the test can open it.
  while (!(channel->Connected() && std::filesystem::is_symlink(partner)) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(channel->Connected());
  test::TWorkstationEnd receiverEnd(partner);
  ASSERT_TRUE(receiverEnd.IsOpen());

  channel->AddTexts({Text(1), Text(2)});
  // One answer per copy: Text(1) is refused, its repeat acknowledged, then Text(2) acknowledged,
  // which gives the arrivals 1, 1, 2.
  const std::vector<char> answers = {kNak, kAck, kAck};
  std::vector<std::string> arrived;
  for (char answer : answers) {
    // Reads one text by its length; this works for Text(2) as well because both have 21 bytes. The
    // deadline is passed as 20000 ms.
    test::TBytes bytes = receiverEnd.ReadBytes(Text(1).size(), static_cast<int>(kDeadline.count()));
    arrived.emplace_back(bytes.begin(), bytes.end());
    ASSERT_TRUE(receiverEnd.Write({static_cast<uint8_t>(answer)}));
  }
  EXPECT_EQ(arrived, (std::vector<std::string>{Text(1), Text(1), Text(2)}));
  EXPECT_TRUE(notices.WaitUntil(
      [](const TNoticeState& s) { return s.DebugCount("квитанция: [0x06]") == 2; }));
  // Freeing the channel must take the partner's name away. The directory object is still alive, so
  // its own clean-up cannot be the cause.
  channel.reset();
  EXPECT_FALSE(std::filesystem::exists(partner));
}

struct TNameCase {
  const char* name;
  TSurGardSerialTransport::TKind kind;
  std::string partner;  // pairs
  std::string device;   // devices
};

class PortNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(PortNameTest, NameLeadsToPairOrDevice) {
  using TKind = TSurGardSerialTransport::TKind;
  const TNameCase& c = GetParam();
  TSurGardSerialTransport::TTarget t = TSurGardSerialTransport::Resolve(c.name);
  EXPECT_EQ(t.kind, c.kind);
  // The partner and the device path are compared only for the kind that uses them; for an invalid
  // name the kind alone is checked.
  if (c.kind == TKind::kPair) {
    EXPECT_EQ(t.partnerName, c.partner);
  }
  if (c.kind == TKind::kDevice) {
    EXPECT_EQ(t.devicePath, c.device);
  }
}

using TKind = TSurGardSerialTransport::TKind;
// The accepted names follow two sums, whatever their case: CNCBn pairs with COM(20 + n), and COMn
// is /dev/ttyS(n - 1), so COM32 gives ttyS31. A /dev path stands for itself. The refused ones
// include zero, a leading zero and numbers that are too high.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(TNameCase{"CNCB0", TKind::kPair, "COM20", ""},
                      TNameCase{"cncb1", TKind::kPair, "COM21", ""},
                      TNameCase{"CNCB2", TKind::kPair, "COM22", ""},
                      TNameCase{"COM1", TKind::kDevice, "", "/dev/ttyS0"},
                      TNameCase{"com3", TKind::kDevice, "", "/dev/ttyS2"},
                      TNameCase{"COM32", TKind::kDevice, "", "/dev/ttyS31"},
                      TNameCase{"/dev/ttyUSB0", TKind::kDevice, "", "/dev/ttyUSB0"},
                      TNameCase{"COM0", TKind::kInvalid, "", ""},
                      TNameCase{"COM01", TKind::kInvalid, "", ""},
                      TNameCase{"COM256", TKind::kInvalid, "", ""},
                      TNameCase{"LPT1", TKind::kInvalid, "", ""},
                      TNameCase{"CNCB8", TKind::kInvalid, "", ""},
                      TNameCase{"", TKind::kInvalid, "", ""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so other characters are left out
      // and the index keeps the results distinct: "/dev/ttyUSB0" becomes "devttyUSB0_6".
      std::string n;
      for (char ch : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
      return n.empty() ? std::string("Empty") : n + "_" + std::to_string(info.index);
    });

}  // namespace
}  // namespace lorvex

namespace lorvex {
namespace {

// A receiver that takes the connection and never answers: the queue stops
// at its bound instead of growing, says how many texts it refused, and is
// full for the link (which then leaves the frames in their cells) from half
// the bound on.
TEST(SurGardQueueBound, SilentReceiverLeavesTheQueueBounded) {
  TScriptedReceiver receiver(SilentAlways());
  // With 60 s to wait for a receipt, no time-out interferes while the queue is being filled.
  TTcpChannel rig(receiver.Port(), 60000ms);
  constexpr std::size_t kMax = TSurGardChannel::kMaxQueuedTexts;
  std::size_t dropped = 0;
  // One short of half the bound, so the queue cannot count as full yet, whether or not the first
  // text has already been taken out.
  for (std::size_t i = 0; i < kMax / 2 - 1; ++i) dropped += rig.channel->AddTexts({Text(1)});
  EXPECT_FALSE(rig.channel->QueueFull());
  // The first text is taken out to be sent (and waits for its receipt).
  ASSERT_TRUE(receiver.WaitUntil([](const TReceiverState& s) { return !s.arrivals.empty(); }));
  // Taking out the first text left half the bound minus 2; these two bring the queue to exactly
  // half, where it starts to count as full.
  dropped += rig.channel->AddTexts({Text(2), Text(3)});
  EXPECT_TRUE(rig.channel->QueueFull());
  std::vector<std::string> many(kMax, Text(4));
  dropped += rig.channel->AddTexts(many);
  // From half full, a batch as large as the bound fits only by half. With a bound of 1000, 500 are
  // taken and 500 refused. The sum also shows that the earlier calls refused nothing.
  EXPECT_EQ(dropped, kMax / 2);
  EXPECT_TRUE(rig.channel->QueueFull());
}

}  // namespace
}  // namespace lorvex
