#include "net/CheckInetThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lorvex {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;
constexpr auto kNoTimer = std::chrono::hours(1);  // only Start can cause a check

// The state is published after the check returns, without a signal.
bool WaitUntil(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + kDeadline; !condition();) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A check whose results the test scripts; it records, for each call, the
// phase the test was in when the check ran.
class TScriptedCheck {
 public:
  explicit TScriptedCheck(bool result = true) : result_(result) {}

  TCheckInetThread::CheckFn Fn() {
    return [this] {
      std::function<void(int)> hook;
      int n;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        n = ++calls_;
        phases_.push_back(phase_);
        hook = onCall_;
      }
      if (hook) hook(n);
      cv_.notify_all();
      return result_.load();
    };
  }

  bool WaitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return calls_ >= n; });
  }
  int PhaseOfCall(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return phases_.at(size_t(n - 1));
  }
  void SetPhase(int phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = phase;
  }
  void OnCall(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onCall_ = std::move(hook);
  }
  void SetResult(bool result) { result_ = result; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  int phase_ = 0;
  std::deque<int> phases_;
  std::function<void(int)> onCall_;
  std::atomic<bool> result_;
};

TEST(CheckInetThread, StartChecksAtOnce) {
  TInternetState state;
  TScriptedCheck check(false);
  TCheckInetThread thread(state, check.Fn(), kNoTimer);
  thread.Start();
  ASSERT_TRUE(check.WaitForCalls(1));
  // The first failure decides at once; the pending flag is written last.
  EXPECT_TRUE(WaitUntil([&] { return state.lostPending.load(); }));
  EXPECT_TRUE(state.offline);
}

TEST(CheckInetThread, ChecksRepeatWhileStarted) {
  TInternetState state;
  TScriptedCheck check;
  TCheckInetThread thread(state, check.Fn(), 1ms);
  thread.Start();
  EXPECT_TRUE(check.WaitForCalls(5));
}

TEST(CheckInetThread, StopPausesChecksUntilTheNextStart) {
  TInternetState state;
  TScriptedCheck check;
  std::atomic<TCheckInetThread*> self{nullptr};
  // The third check stops the thread from inside, so the pause begins
  // right after it; any check before the test's next Start is in phase 0.
  check.OnCall([&](int n) {
    if (n == 3) self.load()->Stop();
  });
  TCheckInetThread thread(state, check.Fn(), 1ms);
  self = &thread;
  thread.Start();
  ASSERT_TRUE(check.WaitForCalls(3));
  check.SetPhase(1);
  EXPECT_TRUE(state.online);
  thread.Start();
  ASSERT_TRUE(check.WaitForCalls(4));
  EXPECT_EQ(check.PhaseOfCall(4), 1);
}

TEST(CheckInetThread, StopKeepsTheStateAndStartAgainChecksAtOnce) {
  TInternetState state;
  TScriptedCheck check;
  TCheckInetThread thread(state, check.Fn(), kNoTimer);
  thread.Start();
  ASSERT_TRUE(check.WaitForCalls(1));
  thread.Stop();
  thread.Start();
  ASSERT_TRUE(check.WaitForCalls(2));
  EXPECT_TRUE(state.online);
  EXPECT_TRUE(state.restoredPending);  // still owed to the reader
  EXPECT_FALSE(state.offline);
}

TEST(CheckInetThread, SetEnabledActsOnlyOnAChange) {
  TInternetState state;
  TScriptedCheck check;
  TCheckInetThread thread(state, check.Fn(), kNoTimer);
  thread.SetEnabled(false);  // already disabled: nothing
  check.SetPhase(1);
  thread.SetEnabled(true);
  ASSERT_TRUE(check.WaitForCalls(1));
  EXPECT_EQ(check.PhaseOfCall(1), 1);
  thread.SetEnabled(true);  // no change: no second start
  check.SetPhase(2);
  thread.SetEnabled(false);
  thread.SetEnabled(true);
  ASSERT_TRUE(check.WaitForCalls(2));
  EXPECT_EQ(check.PhaseOfCall(2), 2);
}

TEST(CheckInetThread, ThrowingCheckCountsAsFailure) {
  TInternetState state;
  std::atomic<int> calls{0};
  TCheckInetThread thread(
      state,
      [&]() -> bool {
        ++calls;
        throw std::runtime_error("no route");
      },
      kNoTimer);
  thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return state.offline.load(); }));
}

struct TDestroyCase {
  const char* name;
  bool started;
};

class CheckInetThreadDestroy : public ::testing::TestWithParam<TDestroyCase> {};

// Destruction must return whether the thread idles or checks on a timer.
TEST_P(CheckInetThreadDestroy, EndsTheThread) {
  TInternetState state;
  TScriptedCheck check;
  auto thread = std::make_unique<TCheckInetThread>(state, check.Fn(), 1ms);
  if (GetParam().started) {
    thread->Start();
    ASSERT_TRUE(check.WaitForCalls(2));
  }
  thread.reset();
  SUCCEED();
}

const TDestroyCase kDestroyCases[] = {{"Idle", false}, {"Checking", true}};

INSTANTIATE_TEST_SUITE_P(Cases, CheckInetThreadDestroy, ::testing::ValuesIn(kDestroyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorvex
