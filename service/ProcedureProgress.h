// The step bar of a procedure (ProgressBar1 of the remote-service window).
// Procedures tell it the range and position; the window shows them, the
// control command ignores them.
#pragma once

namespace lorvex::service {

class IProcedureProgress {
 public:
  virtual ~IProcedureProgress() = default;
  virtual void Progress(int position, int maximum) = 0;
};

// Keeps the position so a procedure can advance, reset or fill the bar;
// works without a bar too.
class TProgressSteps {
 public:
  explicit TProgressSteps(IProcedureProgress* bar) : bar_(bar) {}
  void Reset(int maximum = 10) {
    maximum_ = maximum;
    position_ = 0;
    Show();
  }
  void Advance() {
    if (position_ < maximum_) ++position_;
    Show();
  }
  void Fill() {
    position_ = maximum_;
    Show();
  }

 private:
  void Show() {
    if (bar_) bar_->Progress(position_, maximum_);
  }
  IProcedureProgress* bar_;
  int maximum_ = 10;
  int position_ = 0;
};

}  // namespace lorvex::service
