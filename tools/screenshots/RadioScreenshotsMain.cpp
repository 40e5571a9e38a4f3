// lorvex-radio-screenshots: draws the configurator's two radio pages, filled
// from a simulated radio extension, and the radio-network windows into PNG
// files.
//
//   lorvex-radio-screenshots --out DIR
//
// The device is the simulator's configurator and radio extension in the same
// process; nothing is sent anywhere.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "configurator/ui/FormConfig.h"
#include "configurator/ui/FormConfigRadio.h"
#include "tools/devsim/ConfigResponder.h"
#include "tools/devsim/RadioResponder.h"

using namespace lorvex;
using namespace lorvex::configurator;

namespace {

void Settle(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Answers at once: configurator frames into the queue, radio replies into
// the service state as the engine's intake would.
class TLocalDevice final : public service::IServiceTransport,
                           public service::IServicePump,
                           public service::IServiceMessages {
 public:
  TLocalDevice(TConfigFrameQueue& q, TServiceState& s, devsim::TRadioResponder::TKind kind)
      : radio(kind), queue_(q), state_(s) {}
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    if (devsim::TRadioResponder::IsRequest(bytes)) {
      for (const auto& d : radio.Answer(bytes)) {
        std::array<uint8_t, kFrameSlotSize> slot{};
        std::copy_n(d.begin(), std::min(d.size(), slot.size()), slot.begin());
        if (slot[3] == 0xF0) {
          state_.ConfigReread.store(true);
        } else if (slot[3] == 0xF4) {
          state_.DeliverReply(slot.data(), 0);
          state_.ConfigRefresh.store(true);
        } else {
          state_.DeliverReply(slot.data(), slot[3]);
        }
      }
      return true;
    }
    for (const auto& d : config.Answer(bytes)) queue_.OnConfiguratorFrame(d.data(), static_cast<uint16_t>(d.size()));
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return ++now_; }
  void PumpOnce() override {}
  void Message(std::string_view) override {}
  devsim::TConfigResponder config;
  devsim::TRadioResponder radio;

 private:
  TConfigFrameQueue& queue_;
  TServiceState& state_;
  uint64_t now_ = 0;
};

int Draw(const QString& prefix, devsim::TRadioResponder::TKind kind) {
  const bool rielta = kind == devsim::TRadioResponder::TKind::Rielta;
  TConfigFrameQueue queue;
  TServiceState state;
  state.SetDeviceUnderService(0);
  TLocalDevice device(queue, state, kind);
  device.config.Config()[121] = 15;
  device.config.Config()[123] = 30;
  device.config.Config()[124] = rielta ? 0x08 : 0x80;
  service::TServiceExchange service(state, device, device, device);
  TFormConfig form(service, queue, nullptr, std::string(), false);
  form.show();
  form.OpenFor("12/3/0");
  Settle(200);
  form.ButtonRead->click();
  Settle(600);
  TRadioExtension& radio = form.Radio().Radio();
  radio.RequestState(rielta ? TRadioKind::Rielta : TRadioKind::Astra);
  Settle(200);
  int saved = 0;
  form.PageControl1->setCurrentIndex(rielta ? 3 : 4);
  Settle(100);
  if (form.grab().save(prefix + "page.png")) ++saved;

  TRadioPage* page = form.Radio().Page(rielta ? TRadioKind::Rielta : TRadioKind::Astra);
  auto shoot = [&](const char* name) {
    Settle(100);
    if (QDialog* w = page->OperationWindow(); w && w->grab().save(prefix + name)) ++saved;
    page->CloseOperationWindows();
  };
  device.radio.HoldNotices(10);  // the windows stay open for their pictures
  page->Register();
  shoot("binding.png");
  page->NetworkParameters();
  shoot("network.png");
  page->Grid->setCurrentCell(1, 3);
  page->RemoveSelected();
  shoot("removal.png");
  form.close();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "usage: lorvex-radio-screenshots --out DIR\n");
      return 2;
    }
  }
  if (out.empty()) return 2;
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(out));
  // The removal question is answered Yes, so its window can be drawn too.
  SetRadioAskHook([](const QString&, const QString&) { return true; });
  const QString dir = QString::fromStdString(out);
  int saved = Draw(dir + "/radio-rielta-", devsim::TRadioResponder::TKind::Rielta);
  saved += Draw(dir + "/radio-astra-", devsim::TRadioResponder::TKind::Astra);
  std::printf("%d pictures in %s\n", saved, out.c_str());
  return saved > 0 ? 0 : 1;
}
