// Datagrams into the device intake, against a table with registered cells.
// The first input byte picks switches; the second how the rest is used:
// as a datagram as it stands, as the plain inner telegram of an envelope
// enciphered for one of the cells (so the inner parsing is reached), or as
// the fields of a well-formed registration (so classification is reached).
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Intake.h"
#include "engine/ReportQueue.h"
#include "fuzz/FuzzSupport.h"

using namespace lorvex;

namespace {


constexpr const char* kPeers[] = {"10.0.0.1", "10.0.0.2", "10.0.3.1", "127.0.0.1"};

// Device-side copies of the registered cells' keys and counters.
struct World {
  TEngineSettings settings;
  TReportQueue reports{settings};
  TCipherConstants k = TCipherConstants::Defaults();
  std::unique_ptr<TEngine> engine;
  lorvex::fuzz::TouchingSender sender;
  std::array<TClientRec, 3> devices;

  World() {
    engine = std::make_unique<TEngine>(reports, settings, k, "/dev/null");
    engine->SetSender(&sender);
    for (uint16_t i = 0; i < 3; ++i) {
      TClientRec& c = engine->Table().Cell(i);
      const uint8_t seed[4] = {1, 2, 3, static_cast<uint8_t>(i)};
      const uint8_t id[6] = {9, 8, 7, 6, 5, static_cast<uint8_t>(i)};
      c.setConsole(1, 2, static_cast<uint8_t>(i));
      MakeDeviceKey(c, seed, id, k);
      c.setInUse(true);
      c.setPeerAddress(kPeers[i]);
      c.setPeerPort(4000);
      c.setLinkState(LinkState::AlarmReported);
      devices[i] = c;
    }
    engine->Service().SetDeviceUnderService(0);
    engine->Service().SetTarget({"10.0.3.1", 69, 0});
  }
};

void Apply(World& w, uint8_t flags) {
  TEngineSettings& s = w.settings;
  s.installer = flags & 0x01;
  s.interfaceManagement = flags & 0x02;
  s.trafficRunning = flags & 0x04;
  s.CheckOutEthern = flags & 0x04;
  s.CheckCryptTlg = flags & 0x08;
  w.engine->Filter().on = flags & 0x10;
  s.CheckSostAvar = flags & 0x20;
  w.engine->SurGardRunning = flags & 0x40;
  s.registrationEnabled = flags & 0x80;
  s.autoSubstitution = flags & 0x80;
  w.engine->Service().AwaitedCode = flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  World w;
  Apply(w, data[0]);
  const uint8_t mode = data[1] % 3;
  const uint8_t peer = data[2] % 4;
  data += 3;
  size -= 3;

  std::array<uint8_t, 256> d{};
  std::size_t n = 0;
  if (mode == 0) {
    n = size;
    std::memcpy(d.data(), data, std::min(size, d.size()));
  } else if (mode == 1 && size >= 1) {
    // An envelope around the rest, enciphered for cell data[0] % 3.
    const uint16_t cell = data[0] % 3;
    std::array<uint8_t, 128> inner{};
    const std::size_t innerSize = std::min<std::size_t>(size - 1, 120);
    std::memcpy(inner.data(), data + 1, innerSize);
    if (innerSize >= 2) {
      inner[1] = static_cast<uint8_t>(innerSize - 1 > 1 ? innerSize - 2 : 1);
      SetFrameCrc(inner);
    }
    std::size_t sealed = EncryptBuff_CBC(inner, w.devices[cell], w.k);
    if (sealed == 0 || sealed + 5 > 128) return 0;
    d[0] = 0xEA;
    d[1] = static_cast<uint8_t>(3 + sealed);
    d[2] = 0;
    d[3] = static_cast<uint8_t>(cell);
    std::memcpy(d.data() + 4, inner.data(), sealed);
    SetFrameCrc(d);
    n = sealed + 5;
  } else if (mode == 2 && size >= 23) {
    // A registration: function, console, sequence, seed, identifier, unique.
    TClientRec dev;
    dev.setConsole(data[1], data[2], data[3]);
    MakeDeviceKey(dev, std::span<const uint8_t, 4>(data + 5, 4),
                  std::span<const uint8_t, 6>(data + 9, 6), w.k);
    std::array<uint8_t, 128> proof{0xE9, 0x05, 0x55, 0x04, data[15], data[16]};
    SetFrameCrc(proof);
    EncryptBuff_CBC(proof, dev, w.k);
    d[0] = 0xEF;
    d[1] = 27;
    d[2] = 0x55;
    d[3] = (data[0] & 1) ? 0x07 : 0x87;
    std::memcpy(d.data() + 4, data + 1, 3);
    d[7] = data[4];
    std::memcpy(d.data() + 8, data + 5, 10);
    std::memcpy(d.data() + 18, proof.data(), 10);
    SetFrameCrc(d);
    n = 29;
  } else {
    return 0;
  }
  // Delivered as the ring would (cut to 128 bytes), twice: the second time
  // meets the state the first one left.
  for (int pass = 0; pass < 2; ++pass) {
    std::lock_guard<std::mutex> g(w.engine->Lock);
    RxSlot copy;
    w.engine->Ring().Write(d.data(), n, kPeers[peer], 4000, peer % 3);
    while (w.engine->Ring().Read(copy)) w.engine->Intake().HandleEthernetSlot(copy);
  }
  std::vector<ReportEntry> out;
  w.reports.Drain(out);
  return 0;
}
