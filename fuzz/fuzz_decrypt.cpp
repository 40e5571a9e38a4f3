// A received telegram as the Ethernet worker sees it. Input layout:
//   10 bytes device key, 3 bytes console number, 4 bytes C_iResiv (least
//   significant first), then the datagram.
// The datagram is copied into a buffer of exactly its size so that any read
// or write past its end is caught. Also checks that whatever the datagram
// holds as a plain frame survives encipher/decipher between two cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/Cipher.h"
#include "engine/ClientRec.h"
#include "engine/Crc8.h"

namespace {

constexpr std::size_t kHeader = 10 + 3 + 4;

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace lorvex;
  if (size < kHeader) return 0;
  static const TCipherConstants constants = TCipherConstants::Defaults();

  TClientRec cell;
  std::memcpy(cell.deviceKey().data(), data, 10);
  cell.setConsole(data[10], data[11], data[12]);
  const uint32_t counter = static_cast<uint32_t>(data[13]) | static_cast<uint32_t>(data[14]) << 8 |
                           static_cast<uint32_t>(data[15]) << 16 |
                           static_cast<uint32_t>(data[16]) << 24;
  cell.setRxCounter(counter);
  cell.setTxCounter(counter);

  const std::size_t n = size - kHeader;
  auto received = std::make_unique<uint8_t[]>(n ? n : 1);
  if (n) std::memcpy(received.get(), data + kHeader, n);
  std::span<uint8_t> frame(received.get(), n);

  (void)FrameValid(frame);
  (void)Crc8(std::span<const uint8_t>(frame));

  const TClientRec before = cell;
  if (DecryptBuff_CBC(frame, cell, constants)) {
    const uint32_t moved = cell.rxCounter() - counter;
    Require(moved >= 1 && moved <= kLookAhead);
    Require(FrameValid(frame));
  } else {
    Require(cell.rxCounter() == counter);
    Require(n == 0 || std::memcmp(received.get(), data + kHeader, n) == 0);
  }
  // Only the receive counter may change.
  cell.setRxCounter(counter);
  Require(cell.raw() == before.raw());

  // The same bytes as a plain telegram: what one end enciphers the other
  // must decipher, under any key and counter.
  if (n >= 2) {
    std::memcpy(received.get(), data + kHeader, n);
    SetFrameCrc(frame);
    auto plain = std::make_unique<uint8_t[]>(n);
    std::memcpy(plain.get(), received.get(), n);
    TClientRec sender = before;
    const std::size_t sent = EncryptBuff_CBC(frame, sender, constants);
    if (sent != 0) {
      const std::size_t l = frame[1];
      Require(sent == 2 + (l + 3) / 4 * 4 && sent <= n && sent <= kMaxTelegramSize);
      Require(sender.txCounter() == counter + 1);
      TClientRec receiver = before;
      Require(DecryptBuff_CBC(frame.first(sent), receiver, constants));
      Require(receiver.rxCounter() == counter + 1);
      Require(std::memcmp(received.get(), plain.get(), l + 2) == 0);
      for (std::size_t i = l + 2; i < sent; ++i) Require(received[i] == 0);
    } else {
      Require(std::memcmp(received.get(), plain.get(), n) == 0);
      Require(sender.txCounter() == counter);
    }
  }
  return 0;
}
