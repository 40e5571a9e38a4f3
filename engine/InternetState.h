// What the Internet check publishes: written by its thread, read (and the
// pending flags cleared) by the workstation link, without a lock.
#pragma once

#include <atomic>

namespace lorvex {

struct TInternetState {
  std::atomic<bool> online{false};
  std::atomic<bool> offline{false};  // neither is set until the first result
  std::atomic<bool> restoredPending{false};
  std::atomic<bool> lostPending{false};
};

}  // namespace lorvex
