// Link supervision: a device silent for LinkLimit + 2 passes (11 s each)
// gets its link alarm due. Held while alarms are blocked for lack of the
// Internet.
#pragma once

#include <atomic>
#include <cstddef>

namespace lorvex {

class TEngine;

class TSupervision {
 public:
  // Cells per slice of a pass; Lock is released between slices.
  static constexpr std::size_t kSliceCells = 2048;

  explicit TSupervision(TEngine& engine) : engine_(engine) {}
  // A whole pass at once (under Lock).
  void SupervisionPass();
  // The same pass in slices: Begin takes the limit and the blocking state
  // as they are now, each Slice then covers the next cells (each under Lock).
  // A pass begun while another runs finishes the other first.
  void BeginPass();
  void Slice();
  bool PassActive() const { return active_.load(std::memory_order_acquire); }
  bool AlarmsBlocked() const;

 private:
  TEngine& engine_;
  std::atomic<bool> active_{false};
  std::size_t next_ = 0;
  unsigned limit_ = 0;
  bool blocked_ = false;
};

}  // namespace lorvex
