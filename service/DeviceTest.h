// The device test: the block selection kept for the whole run (the engine
// asks it before answering a telegram), the channel-blocking command with
// its restore, and the restart of the device's 87J60 controller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "service/ServiceExchange.h"

namespace lorvex {
class TEngine;
}

namespace lorvex::service {

// The eleven block-selection boxes in the order their states are kept.
enum class TBlockBox : uint8_t {
  Packet1,     // CheckBlockPacket_1 "Блоктровка 1 пакета"
  AllPackets,  // CheckBlockAllPacket "Блоктровка всех пакетов"
  Packet2,     // CheckBlockPacket_2
  Packet3,     // CheckBlockPacket_3 "Блоктровка 3 (Ст.Алг. 1серв.)"
  Packet4,     // CheckBlockPacket_4 "Блоктровка 5 (Ст.Алг. 2серв.)"
  Packet5,     // CheckBlockPacket_5 "Блоктровка 6 пакетов"
  Packet6,     // CheckBlockPacket_6 "Блоктровка 7 пакетов"
  SimSwitch,   // CheckBoxPerex "Переход между SIM."
  Packet41,    // CheckBlockPacket_41 "Блоктровка 4 пакетов"
  Packet7,     // CheckBlockPacket_7 "Блоктровка 8 пакетов"
  Packet8,     // CheckBlockPacket_8 "Блоктровка 9 пакетов"
};
inline constexpr std::size_t kBlockBoxCount = 11;
using TBlockStates = std::array<bool, kBlockBoxCount>;

// The Tag of each box.
int BlockBoxTag(TBlockBox box);

// A click on a box (its state already toggled): every box among "all
// packets" and "packet 1".."packet 8" with another tag than the clicked one
// is unchecked; boxes with equal tags may stay checked together.
TBlockStates ClickBlockBox(TBlockStates states, TBlockBox clicked);

// Shared for the run of the program, outside the window. The engine reads
// it from the Ethernet worker, so the flags are atomic.
class TBlockSelection {
 public:
  void Store(const TBlockStates& states);
  TBlockStates Load() const;
  uint8_t PacketCounter() const { return counter_.load(std::memory_order_relaxed); }
  void ClearPacketCounter() { counter_.store(0, std::memory_order_relaxed); }
  // The engine's question before it answers a telegram of the cell. The
  // answer is always yes: the selection is kept, blocking is not done.
  bool PermitsReply(uint16_t /*cell*/) const { return true; }

 private:
  std::array<std::atomic<bool>, kBlockBoxCount> flags_{};
  std::atomic<uint8_t> counter_{0};
};

// Makes the engine ask the selection before every answer.
void InstallReplyPermission(TEngine& engine, const TBlockSelection& selection);

// The twelve channel boxes: a checked box leaves the channel working.
struct TChannels {
  std::array<bool, 4> lan{true, true, true, true};   // "LAN IP1".."LAN IP4"
  std::array<bool, 4> sim1{true, true, true, true};  // "SIM1 IP1".."SIM1 IP4"
  std::array<bool, 4> sim2{true, true, true, true};  // "SIM2 IP1".."SIM2 IP4"
};
uint8_t LanMask(const TChannels& channels);
uint8_t SimMask(const TChannels& channels);

// "Исполнить": the blocking command (enciphered code 100) with three
// attempts; when confirmed, the end-of-test frame. After three failures the
// link-broken lines and ServiceAbort.
bool RunChannelBlocking(TServiceExchange& exchange, const TChannels& channels);

// "Востановить": the LAN channels and the first two SIM 1 channels checked
// again, then "Исполнить".
bool RestoreChannels(TServiceExchange& exchange, TChannels& channels);

// "Reset 87J60": sent once, enciphered, nothing awaited.
void Reset87J60(TServiceExchange& exchange);

namespace testtext {
inline constexpr std::string_view kSend = "Отправить->\",HEX Регистр:->";
inline constexpr std::string_view kConfirmed = "OK \"Блок.<-\",HEX Регистр:->";
inline constexpr std::string_view kNoAnswer = "Нет ответа на ком.(Тест)\"Блок. ответа Сервера по каналам.\"";
}  // namespace testtext

}  // namespace lorvex::service
