// One device under service at a time, shared by the remote-service window and
// the control command: whoever holds the session, the other is refused.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace lorvex::service {

class TServiceSession {
 public:
  // False when someone holds it; `holder` names the one who asks.
  bool TryAcquire(const std::string& holder) {
    std::lock_guard<std::mutex> g(mutex_);
    if (holder_) return false;
    holder_ = holder;
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mutex_);
    holder_.reset();
  }
  std::optional<std::string> Holder() const {
    std::lock_guard<std::mutex> g(mutex_);
    return holder_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> holder_;
};

// Holders' names, shown in the refusal.
inline constexpr char kHolderWindow[] = "окно \"Удаленное обслуживание\"";
inline constexpr char kHolderControl[] = "lorvex-ctl";

}  // namespace lorvex::service
