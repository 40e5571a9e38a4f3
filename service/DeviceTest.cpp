#include "service/DeviceTest.h"

#include <cstdio>
#include <string>

#include "engine/Engine.h"
#include "engine/Intake.h"

namespace lorvex::service {
namespace {

constexpr uint8_t kCodeTest = 100;
constexpr uint8_t kCodeEndOfTest = 0;
constexpr uint16_t kWaitMs = 15000;

uint8_t Mask4(const std::array<bool, 4>& boxes) {
  uint8_t m = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i]) m = static_cast<uint8_t>(m | 1u << i);
  return m;
}

std::string Hex(std::string_view prefix, uint8_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%X", v);
  return std::string(prefix) + s;
}

// The nine boxes whose tags exclude each other.
bool Exclusive(TBlockBox box) { return box != TBlockBox::SimSwitch && box != TBlockBox::Packet41; }

}  // namespace

int BlockBoxTag(TBlockBox box) {
  switch (box) {
    case TBlockBox::AllPackets: return 0;
    case TBlockBox::Packet1: return 1;
    case TBlockBox::Packet2: return 2;
    case TBlockBox::Packet3: return 3;
    case TBlockBox::Packet41: return 4;
    case TBlockBox::Packet4: return 4;
    case TBlockBox::Packet5: return 5;
    case TBlockBox::Packet6: return 6;
    case TBlockBox::Packet7: return 7;
    case TBlockBox::Packet8: return 8;
    case TBlockBox::SimSwitch: return 5;
  }
  return -1;
}

TBlockStates ClickBlockBox(TBlockStates states, TBlockBox clicked) {
  const int tag = BlockBoxTag(clicked);
  for (std::size_t i = 0; i < kBlockBoxCount; ++i) {
    const auto box = static_cast<TBlockBox>(i);
    if (Exclusive(box) && BlockBoxTag(box) != tag) states[i] = false;
  }
  return states;
}

void TBlockSelection::Store(const TBlockStates& states) {
  for (std::size_t i = 0; i < kBlockBoxCount; ++i)
    flags_[i].store(states[i], std::memory_order_relaxed);
}

TBlockStates TBlockSelection::Load() const {
  TBlockStates s{};
  for (std::size_t i = 0; i < kBlockBoxCount; ++i) s[i] = flags_[i].load(std::memory_order_relaxed);
  return s;
}

void InstallReplyPermission(TEngine& engine, const TBlockSelection& selection) {
  std::lock_guard<std::mutex> g(engine.Lock);
  engine.Intake().SetReplyPermission(
      [&selection](uint16_t cell) { return selection.PermitsReply(cell); });
}

uint8_t LanMask(const TChannels& c) { return Mask4(c.lan); }
uint8_t SimMask(const TChannels& c) {
  return static_cast<uint8_t>(Mask4(c.sim1) | Mask4(c.sim2) << 4);
}

bool RunChannelBlocking(TServiceExchange& exchange, const TChannels& channels) {
  const uint8_t lan = LanMask(channels);
  const uint8_t data[] = {1, lan, SimMask(channels)};
  const auto frame = BuildServiceFrame(kCipheredService, kCodeTest, data);
  for (int attempt = 0; attempt < 3; ++attempt) {
    exchange.Message(Hex(testtext::kSend, lan));
    auto reply = exchange.Request(frame, kCodeTest, kWaitMs);
    if (exchange.State().ServiceAbort.load(std::memory_order_acquire)) return false;
    if (!reply) {
      exchange.Message(testtext::kNoAnswer);
      continue;
    }
    const auto& r = *reply;
    if (ServiceReplyValid(r, kCodeTest) && r[1] >= 5 && r[4] == 1) {
      exchange.Message(Hex(testtext::kConfirmed, r[5]));
      exchange.SendToRecordedDevice(BuildServiceFrame(kPlainService, kCodeEndOfTest));
      return true;
    }
  }
  exchange.ReportLinkBroken();
  return false;
}

bool RestoreChannels(TServiceExchange& exchange, TChannels& channels) {
  channels.lan = {true, true, true, true};
  channels.sim1[0] = channels.sim1[1] = true;
  return RunChannelBlocking(exchange, channels);
}

void Reset87J60(TServiceExchange& exchange) {
  const uint8_t data[] = {5, 123};
  exchange.SendEnciphered(BuildServiceFrame(kCipheredService, kCodeTest, data));
}

}  // namespace lorvex::service
