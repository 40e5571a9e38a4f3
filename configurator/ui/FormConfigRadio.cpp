#include "configurator/ui/FormConfigRadio.h"

namespace lorvex::configurator {

namespace {
constexpr int kRieltaTab = 3;
constexpr int kAstraTab = 4;
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

TFormConfigRadio::TFormConfigRadio(service::TServiceExchange& service, IConfigView& windowView)
    : radio_(service, *this), view_(windowView, radio_) {}

void TFormConfigRadio::Attach(TConfigExchange& exchange, const TControls& controls) {
  controls_ = controls;
  view_.SetExchange(exchange);
  radio_.SetImageExchange(exchange);
  view_.onAstraSettling = [this] {
    if (!controls_.progress || !controls_.settling) return;
    settling_.Start(controls_.progress->maximum());
    controls_.settling->start();
  };
  QObject::connect(controls_.rieltaBox, &QCheckBox::clicked, controls_.rieltaBox,
                   [this] { radio_.ClearMode(TRadioKind::Rielta); });
  QObject::connect(controls_.astraBox, &QCheckBox::clicked, controls_.astraBox,
                   [this] { radio_.ClearMode(TRadioKind::Astra); });
  // A read or a write stops the cyclic state reading.
  QObject::connect(controls_.read, &QPushButton::clicked, controls_.read, [this] { StopStateReading(); });
  QObject::connect(controls_.write, &QPushButton::clicked, controls_.write, [this] { StopStateReading(); });
  QObject::connect(controls_.pages, &QTabWidget::currentChanged, controls_.pages, [this] { StopStateReading(); });
  if (controls_.settling)
    QObject::connect(controls_.settling, &QTimer::timeout, controls_.settling, [this] { SettlingSecond(); });
}

void TFormConfigRadio::SettlingSecond() {
  if (!settling_.Running()) return;
  const bool done = settling_.OneSecond();
  controls_.progress->setValue(std::min(settling_.Position(), controls_.progress->maximum()));
  if (!done) return;
  controls_.settling->stop();
  controls_.status->setText(Q(kTextRadioWriteOk));
  controls_.read->setEnabled(true);
  controls_.write->setEnabled(true);
}

TRadioPage* TFormConfigRadio::Page(TRadioKind kind) {
  TRadioPage*& page = pages_[kind == TRadioKind::Rielta ? 0 : 1];
  if (!page) {
    page = new TRadioPage(radio_, kind);
    page->enableReadWrite = [this] {
      if (controls_.read) controls_.read->setEnabled(true);
      if (controls_.write) controls_.write->setEnabled(true);
    };
    page->astraShown = [this] { return controls_.astraBox && controls_.astraBox->isChecked(); };
  }
  return page;
}

void TFormConfigRadio::StopStateReading() {
  for (TRadioPage* p : pages_)
    if (p) p->CheckCycle->setChecked(false);
  radio_.StopStateCycle();
}

void TFormConfigRadio::Shown() {
  radio_.ClearModes();
  StopStateReading();
  for (TRadioPage* p : pages_)
    if (p) p->Refresh();
}

void TFormConfigRadio::Closed() {
  for (TRadioPage* p : pages_)
    if (p) p->CloseOperationWindows();
  StopStateReading();
}

void TFormConfigRadio::StatusChanged(std::string_view status) {
  if (controls_.status) controls_.status->setText(Q(status));
}

void TFormConfigRadio::TableChanged(TRadioKind kind) {
  if (TRadioPage* p = pages_[kind == TRadioKind::Rielta ? 0 : 1]) p->Refresh();
}

void TFormConfigRadio::StateChanged(TRadioKind kind, std::string_view) { TableChanged(kind); }

void TFormConfigRadio::PageShown(TRadioKind kind) {
  if (controls_.pages) controls_.pages->setCurrentIndex(kind == TRadioKind::Rielta ? kRieltaTab : kAstraTab);
}

}  // namespace lorvex::configurator
