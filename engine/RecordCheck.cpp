#include "engine/RecordCheck.h"

namespace lorvex {

std::string CheckRecord(const TClientRec& r) {
  if (r.u8(rec::kPeerAddress) > rec::kPeerAddressMax) return "длина адреса";
  const uint8_t read = r.u8(rec::kWsQueueRead);
  const uint8_t write = r.u8(rec::kWsQueueWrite);
  const uint8_t full = r.u8(rec::kWsQueueFull);
  if (read >= kQueueSlots || write >= kQueueSlots || full > 1 || (full == 1 && read != write))
    return "индексы очереди АРМ";
  // The unread frames of the workstation queue.
  std::size_t unread = full ? kQueueSlots : (write + kQueueSlots - read) % kQueueSlots;
  for (std::size_t i = 0, slot = read; i < unread; ++i, slot = (slot + 1) % kQueueSlots) {
    if (!SlotFrameFits(r.wsQueueSlot(slot))) return "длина кадра в очереди АРМ";
  }
  for (std::size_t slot = 0; slot < kQueueSlots; ++slot) {
    if (r.u8(rec::kRepeatsLeft + slot) != 0 && !SlotFrameFits(r.repeatSlot(slot)))
      return "длина команды в буфере повторов";
  }
  return {};
}

std::string ClearedRecordText(std::size_t cell, const std::string& why) {
  return "Ячейка " + std::to_string(cell) + " файла .ndx повреждена (" + why + "), запись очищена.";
}

std::string ClearedFrameText(std::size_t cell) {
  return "Ячейка " + std::to_string(cell) + ": кадр очереди АРМ с неверной длиной удалён.";
}

}  // namespace lorvex
