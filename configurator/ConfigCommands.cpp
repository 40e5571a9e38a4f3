#include "configurator/ConfigCommands.h"

#include "configurator/ConfigFile.h"

namespace lorvex::configurator {

namespace {

// The exchange's texts as lines of the answer.
class TCommandView final : public IConfigView {
 public:
  explicit TCommandView(service::TServiceExchange& s) : service_(s) {}
  void TitleChanged(std::string_view title) override {
    if (!title.empty()) service_.Message(title);
  }
  void StatusChanged(std::string_view status) override {
    if (!status.empty()) service_.Message(status);
  }
  bool AskContinue() override {
    service_.Message(std::string(kTextNoAnswerCaption));
    return false;
  }

 private:
  service::TServiceExchange& service_;
};

std::string Prefix(std::string_view console) { return "<Пульт. номер - " + std::string(console) + ">"; }

void BadFile(service::TServiceExchange& s) {
  s.Message(std::string(kTextBadFileCaption) + ": " + std::string(kTextBadFileText));
}

// Identification, which must name a type with a layout.
bool Identified(TConfigExchange& e, TConfigFrameQueue& q, std::string_view console) {
  return e.Identify(q, Prefix(console)) && FileImageSize(e.DeviceType()) != 0;
}

}  // namespace

int ConfigReadToFile(service::TServiceExchange& service, TConfigFrameQueue& queue,
                     std::string_view console, const std::string& path) {
  TCommandView view(service);
  TConfigExchange exchange(service, view);
  const bool read = Identified(exchange, queue, console) && exchange.ReadImage(queue);
  exchange.Close();
  if (!read) return kConfigDeviceFailed;
  if (std::string e = SaveConfigFile(path, exchange.DeviceType(), exchange.Image()); !e.empty()) {
    service.Message(e);
    return kConfigBadInput;
  }
  return kConfigOk;
}

int ConfigWriteFromFile(service::TServiceExchange& service, TConfigFrameQueue& queue,
                        std::string_view console, const std::string& path) {
  TBuffConfig image;
  const TLoadResult file = LoadConfigFile(path, 0, image);
  if (!file.ok) {
    if (!file.error.empty()) service.Message(file.error);
    BadFile(service);
    return kConfigBadInput;
  }
  TCommandView view(service);
  TConfigExchange exchange(service, view);
  if (!Identified(exchange, queue, console)) {
    exchange.Close();
    return kConfigDeviceFailed;
  }
  // Only a configuration of the device's own type goes to the device.
  if (exchange.DeviceType() != file.type) {
    BadFile(service);
    exchange.Close();
    return kConfigBadInput;
  }
  exchange.Image() = image;
  const bool written = exchange.WriteImage(queue);
  exchange.Close();
  return written ? kConfigOk : kConfigDeviceFailed;
}

}  // namespace lorvex::configurator
