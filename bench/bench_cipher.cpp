// Cost of the per-telegram cipher work on the Ethernet worker: the check
// byte, enciphering an answer, and deciphering with the look-ahead at its
// best (first chaining value) and worst accepted case (sixth).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "engine/Cipher.h"
#include "engine/ClientRec.h"
#include "engine/Crc8.h"

namespace {

using lorvex::TCipherConstants;
using lorvex::TClientRec;

constexpr uint32_t kCounter = 0xD5A73C3A;

// The counter equals the key's first four bytes read least significant first (3A 3C A7 D5 gives
// 0xD5A73C3A), the state MakeDeviceKey leaves behind. Sender and receiver built here share key,
// console number and counters, so a telegram from one can be deciphered by the other.
TClientRec MakeCell() {
  TClientRec cell;
  const std::array<uint8_t, 10> key = {0x3A, 0x3C, 0xA7, 0xD5, 0xDA, 0x4D, 0xA6, 0x88, 0xF4, 0xC7};
  std::copy(key.begin(), key.end(), cell.deviceKey().begin());
  cell.setConsole(1, 2, 3);
  cell.setTxCounter(kCounter);
  cell.setRxCounter(kCounter);
  return cell;
}

// Keep-alive answer: the most frequent telegram.
constexpr std::array<uint8_t, 10> kKeepAlive = {0xEA, 0x07, 0x55, 0x08, 0x01,
                                                0x02, 0x03, 0x10, 0x9F, 0x00};

void BM_Crc8Frame128(benchmark::State& state) {
  std::array<uint8_t, 128> frame{};
  frame[0] = 0xFE;
  frame[1] = 126;  // CRC over bytes 0..126, check byte at 127
  for (std::size_t i = 2; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(lorvex::Crc8(std::span<const uint8_t>(frame)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 127);
}
BENCHMARK(BM_Crc8Frame128);

void BM_EncryptKeepAlive(benchmark::State& state) {
  const TCipherConstants constants = TCipherConstants::Defaults();
  TClientRec cell = MakeCell();
  std::array<uint8_t, 10> frame{};
  for (auto _ : state) {
    // Enciphering works in place, so the plain telegram is restored each pass. L is 7, so 8 bytes
    // are enciphered and the call returns 10. The check byte stays as it stands, since its value
    // does not change the cost.
    frame = kKeepAlive;
    benchmark::DoNotOptimize(lorvex::EncryptBuff_CBC(frame, cell, constants));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EncryptKeepAlive);

// Deciphers a keep-alive enciphered `lost` counter values ahead of C_iResiv.
void BM_DecryptKeepAlive(benchmark::State& state) {
  const TCipherConstants constants = TCipherConstants::Defaults();
  const auto lost = static_cast<uint32_t>(state.range(0));
  TClientRec sender = MakeCell();
  sender.setTxCounter(kCounter + lost);
  std::array<uint8_t, 10> cipherText = kKeepAlive;
  // The check byte at index L + 1 = 8 is itself enciphered, so it has to be written first.
  lorvex::SetFrameCrc(cipherText);
  lorvex::EncryptBuff_CBC(cipherText, sender, constants);

  TClientRec cell = MakeCell();
  std::array<uint8_t, 10> frame{};
  for (auto _ : state) {
    frame = cipherText;
    // Success moves the receive counter past the value used. Without this reset the second pass
    // with lost = 5 would start its tries at kCounter + 6 and miss the telegram's kCounter + 5.
    cell.setRxCounter(kCounter);
    if (!lorvex::DecryptBuff_CBC(frame, cell, constants)) state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecryptKeepAlive)->Arg(0)->Arg(5)->ArgName("lost");

// The refusal path: a stranger's telegram costs all six tries.
void BM_DecryptStranger(benchmark::State& state) {
  const TCipherConstants constants = TCipherConstants::Defaults();
  TClientRec cell = MakeCell();
  const std::array<uint8_t, 10> cipherText = {0xEA, 0x07, 0x5B, 0x67, 0x96,
                                              0x8B, 0x29, 0xD3, 0x89, 0x2E};
  std::array<uint8_t, 10> frame{};
  for (auto _ : state) {
    // A refusal leaves the receive counter as it was, so each pass repeats the same six tries with
    // no reset of the cell.
    frame = cipherText;
    benchmark::DoNotOptimize(lorvex::DecryptBuff_CBC(frame, cell, constants));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecryptStranger);

void BM_MakeDeviceKey(benchmark::State& state) {
  const TCipherConstants constants = TCipherConstants::Defaults();
  TClientRec cell;
  const std::array<uint8_t, 4> seed = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::array<uint8_t, 6> identifier = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  for (auto _ : state) {
    // The inputs stay the same and the cell is only overwritten, so each pass costs the same: one
    // key schedule and three block encipherings.
    lorvex::MakeDeviceKey(cell, seed, identifier, constants);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MakeDeviceKey);

}  // namespace
