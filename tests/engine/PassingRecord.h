// Turns random record bytes into a record that passes the load checks:
// every stored length and queue index in range, the rest left random.
#pragma once

#include <cstdint>

#include "engine/ClientRec.h"

namespace lorvex::test {

inline void MakeRecordPass(uint8_t* r) {
  r[rec::kPeerAddress] = static_cast<uint8_t>(r[rec::kPeerAddress] % (rec::kPeerAddressMax + 1));
  r[rec::kWsQueueRead] = static_cast<uint8_t>(r[rec::kWsQueueRead] % kQueueSlots);
  r[rec::kWsQueueWrite] = static_cast<uint8_t>(r[rec::kWsQueueWrite] % kQueueSlots);
  r[rec::kWsQueueFull] = 0;
  for (std::size_t i = 0; i < kQueueSlots; ++i) {
    uint8_t* q = r + rec::kWsQueue + i * kFrameSlotSize;
    q[1] = static_cast<uint8_t>(1 + q[1] % (kFrameSlotSize - 2));
    uint8_t* p = r + rec::kRepeatBuffer + i * kFrameSlotSize;
    p[1] = static_cast<uint8_t>(1 + p[1] % (kFrameSlotSize - 2));
  }
}

}  // namespace lorvex::test
