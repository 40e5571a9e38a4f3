// lorvex-config-screenshots: draws every page of the configurator window,
// filled from a simulated device, into PNG files.
//
//   lorvex-config-screenshots --out DIR [--surgard]
//
// The device is the simulator's configurator in the same process; nothing
// is sent anywhere.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "configurator/ui/FormConfig.h"
#include "tools/devsim/ConfigResponder.h"

using namespace lorvex;
using namespace lorvex::configurator;

namespace {

void Settle(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class TLocalDevice final : public service::IServiceTransport,
                           public service::IServicePump,
                           public service::IServiceMessages {
 public:
  explicit TLocalDevice(TConfigFrameQueue& q) : queue_(q) {}
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    for (const auto& d : responder.Answer(bytes)) queue_.OnConfiguratorFrame(d.data(), static_cast<uint16_t>(d.size()));
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return 0; }
  void PumpOnce() override {}
  void Message(std::string_view) override {}
  devsim::TConfigResponder responder;

 private:
  TConfigFrameQueue& queue_;
};

// A configuration that fills most controls.
void Fill(devsim::TConfigResponder::TConfig& c) {
  const uint8_t code1[] = {0x21, 0x43, 0, 0, 0x0F};
  const uint8_t code2[] = {0x65, 0x87, 0x21, 0x43, 0x13};
  std::copy(std::begin(code1), std::end(code1), c.begin());
  std::copy(std::begin(code2), std::end(code2), c.begin() + 5);
  const uint8_t loops[] = {0, 2, 5, 7};
  for (int i = 0; i < 4; ++i) {
    c[100 + i] = loops[i];
    c[104 + i] = static_cast<uint8_t>(10 * (i + 1));
    c[108 + i] = static_cast<uint8_t>(5 * (i + 1));
  }
  c[112] = 0x03;
  c[113] = 0x0C;
  c[114] = 0x05;
  c[115] = 30;
  c[116] = 255;
  c[117] = 60;
  c[118] = 0x82;
  c[119] = 3;
  c[121] = 15;
  c[123] = 30;
  c[124] = 0x03;
  c[125] = 0x0D;
  const uint8_t key[] = {0xD4, 0xC3, 0xB2, 0xA1};
  std::copy(std::begin(key), std::end(key), c.begin() + 156);
  c[235] = 0x31;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  bool surGard = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--surgard")) {
      surGard = true;
    } else {
      std::fprintf(stderr, "usage: lorvex-config-screenshots --out DIR [--surgard]\n");
      return 2;
    }
  }
  if (out.empty()) return 2;
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(out));

  TConfigFrameQueue queue;
  TServiceState state;
  state.SetDeviceUnderService(0);
  TLocalDevice device(queue);
  Fill(device.responder.Config());
  service::TServiceExchange service(state, device, device, device);
  TFormConfig form(service, queue, nullptr, std::string(), surGard);
  form.OpenFor("12/3/0");
  Settle(200);
  form.ButtonRead->click();
  Settle(300);

  const QString prefix = QString::fromStdString(out) + (surGard ? "/config-surgard-" : "/config-");
  int saved = 0;
  for (int i = 0; i < form.PageControl1->count(); ++i) {
    form.PageControl1->setCurrentIndex(i);
    Settle(100);
    if (form.grab().save(prefix + QString::number(i) + ".png")) ++saved;
  }
  form.close();
  std::printf("%d pictures in %s\n", saved, out.c_str());
  return saved > 0 ? 0 : 1;
}
