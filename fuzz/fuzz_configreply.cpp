// Arbitrary datagrams from the device under service fed to the
// configurator's exchange between 50 ms ticks, in each of its operations:
// the reply assembly, the chunk chain and the key poll must stay inside
// their buffers, and every request sent must be a valid configurator frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "configurator/ConfigExchange.h"

namespace {

using namespace lorvex;
using namespace lorvex::configurator;

struct TSink final : service::IServiceTransport, service::IServicePump, service::IServiceMessages, IConfigView {
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    if (bytes.size() > kFrameMax || !ConfigFrameValid(bytes)) __builtin_trap();
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return now; }
  void PumpOnce() override { now += 10; }
  void Message(std::string_view) override {}
  bool AskContinue() override { return (asks++ & 1) == 0; }
  void ProgressChanged(int position, int maximum) override {
    if (position < 0 || position > maximum) __builtin_trap();
  }
  uint64_t now = 0;
  unsigned asks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TSink sink;
  TServiceState state;
  state.SetDeviceUnderService(0);
  service::TServiceExchange service(state, sink, sink, sink);
  TConfigExchange exchange(service, sink);
  switch (data[0] % 4) {
    case 0: exchange.Open("<Пульт. номер - 1/1/1>"); break;
    case 1: exchange.ButtonReadClick(); break;
    case 2: exchange.ButtonWriteClick(); break;
    default: exchange.ButtonKeyClick(); break;
  }
  // Then: a length byte, that many bytes as one datagram, a tick count byte.
  std::size_t at = 1;
  while (at < size) {
    const std::size_t n = data[at++] % 130;
    const std::size_t take = n < size - at ? n : size - at;
    exchange.ReceiveReply(std::span<const uint8_t>(data + at, take));
    at += take;
    if (at < size) {
      for (int t = 0; t < (data[at] & 0x0F) * 8; ++t) exchange.Timer1Timer();
      ++at;
    }
    if (exchange.TransferOffset() > kWriteSpan + kChunkSize * 300) __builtin_trap();
  }
  return 0;
}
