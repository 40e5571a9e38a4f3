// Arbitrary service replies from the device under service fed to the radio
// extension's settings read and write, its state reading and the editing of
// its detector tables: the blocks and tables must stay inside their
// buffers, and every request sent must be a valid radio service frame.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "configurator/RadioExtension.h"
#include "engine/Crc8.h"

namespace {

using namespace lorvex;
using namespace lorvex::configurator;

struct TDevice final : service::IServiceTransport, service::IServicePump, service::IServiceMessages, IRadioView {
  TDevice(TServiceState& s, const uint8_t* d, std::size_t n) : state(s), data(d), size(n) {}
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    const std::size_t n = bytes.size();
    if (n < 5 || n > kFrameSlotSize || bytes[0] != 0xFE || bytes[1] + 2u != n || bytes[2] != 0x55 ||
        Crc8(bytes.data(), n) != 0)
      __builtin_trap();
    // The next piece of the input is the device's reply, delivered as the
    // engine would for the awaited code.
    if (at >= size) return true;
    const std::size_t length = data[at] % (kFrameSlotSize + 1);
    ++at;
    const std::size_t take = std::min(length, size - at);
    std::array<uint8_t, kFrameSlotSize> slot{};
    std::copy_n(data + at, take, slot.begin());
    at += take;
    state.DeliverReply(slot.data(), state.AwaitedCode.load());
    if (take > 3 && slot[3] == 0xF4) state.ConfigRefresh.store(true);
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return now; }
  void PumpOnce() override { now += 100; }
  void Message(std::string_view) override {}
  void ServiceProgress(int position, int maximum) override {
    if (position < 0 || position > maximum) __builtin_trap();
  }
  TServiceState& state;
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 1;
  uint64_t now = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TServiceState state;
  state.SetDeviceUnderService(0);
  TDevice device(state, data, size);
  service::TServiceExchange service(state, device, device, device);
  TRadioExtension radio(service, device);
  const TRadioKind kind = (data[0] & 1) ? TRadioKind::Astra : TRadioKind::Rielta;
  radio.ReadSettings(kind);
  // Edits chosen by the rest of the input, then the write-back.
  TRadioTable& table = radio.Table(kind);
  while (device.at + 2 < size) {
    const int slot = data[device.at] % (kRadioSlots + 2) - 1;
    const int column = data[device.at + 1] % TRadioTable::kColumns;
    const int item = data[device.at + 2] % 40 - 2;
    device.at += 3;
    if (slot < 0 || slot >= kRadioSlots) {
      radio.RemovalQuestion(slot + 1);
      continue;
    }
    if (table.ListFor(slot, column)) {
      table.ZoneWarnings(slot, item);
      table.ApplyListItem(slot, column, item);
    }
    table.ToggleTamper(slot);
    if (item > 30) break;
  }
  radio.WriteSettings(kind);
  radio.RequestState(kind);
  radio.Tick();
  return 0;
}
