// The radio part of TFormConfig: the extension, the hand-overs of the image
// exchange, the detector tables of the two radio pages, their state reading
// and the settling progress after an image write. The configurator window
// owns one and calls it from its tick, its showing and its closing.
#pragma once

#include <memory>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "configurator/RadioExtension.h"
#include "configurator/ui/RadioWindows.h"

namespace lorvex::configurator {

class TFormConfigRadio final : public IRadioView {
 public:
  TFormConfigRadio(service::TServiceExchange& service, IConfigView& windowView);

  // The view the image exchange is built with.
  IConfigView& View() { return view_; }
  TRadioExtension& Radio() { return radio_; }

  struct TControls {
    QPushButton* read;
    QPushButton* write;
    QLabel* status;          // LabelBagRielta
    QProgressBar* progress;  // ProgressBar1
    QTabWidget* pages;       // PageControl1
    QTimer* settling;        // Timer2
    QCheckBox* rieltaBox;    // CheckBRHSen
    QCheckBox* astraBox;     // CheckAstraEn
  };
  // Once the exchange exists and the window's controls are built.
  void Attach(TConfigExchange& exchange, const TControls& controls);
  // The detector table page of a kind, created on first use.
  TRadioPage* Page(TRadioKind kind);

  void Tick() { radio_.Tick(); }
  // The window is shown: modes cleared, state reading stopped.
  void Shown();
  // The window closes: operation windows closed, state reading stopped.
  void Closed();
  // The operator clicked an enable box.
  void BoxClicked(TRadioKind kind) { radio_.ClearMode(kind); }
  void StopStateReading();
  // One second of the settling progress (Timer2).
  void SettlingSecond();
  bool Settling() const { return settling_.Running(); }

  // IRadioView
  void StatusChanged(std::string_view status) override;
  void TableChanged(TRadioKind kind) override;
  void StateChanged(TRadioKind kind, std::string_view caption) override;
  void PageShown(TRadioKind kind) override;

 private:
  TRadioExtension radio_;
  TRadioConfigView view_;
  TControls controls_{};
  std::array<TRadioPage*, 2> pages_{};
  TSettlingProgress settling_;
};

}  // namespace lorvex::configurator
