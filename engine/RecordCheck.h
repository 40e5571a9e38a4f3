// Checks of the stored fields of a record that the engine later uses as
// lengths or indexes: a record loaded from a damaged or planted .ndx file
// must never make the engine read or write outside a record or a frame.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ClientRec.h"

namespace lorvex {

// A frame kept in a 128-byte slot is whole when its length byte leaves room
// for the frame and its check byte inside the slot.
inline bool SlotFrameFits(const uint8_t* slot) {
  return slot[1] >= 1 && static_cast<std::size_t>(slot[1]) + 2 <= kFrameSlotSize;
}

// Empty when the record passes; otherwise what failed, for the event pane.
std::string CheckRecord(const TClientRec& r);

// The event pane line of a record cleared on load.
std::string ClearedRecordText(std::size_t cell, const std::string& why);
// The event pane line of a queued frame dropped before it was sent.
std::string ClearedFrameText(std::size_t cell);

}  // namespace lorvex
