/*
 * Sends the server's own queries to a device and turns the replies into event pane lines.
 * DopRequest builds an event frame from a row of kRequests, marks the cell as having an open
 * request and hands the frame to TEngine::InjectWorkstationFrame. Replies come in later through
 * DopAnswer, which reports the text while that mark is set and, independently of it, decides
 * whether the event is withheld from the workstation.
 */
#include "engine/DopFunc.h"

#include <array>
#include <string>

#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Frames.h"

namespace lorvex {

namespace {

struct RequestRow {
  uint8_t length;
  uint8_t code;
  uint8_t byte9;  // 0: the request has no byte 9
};
// Indexed by DopRequestKind, so the rows must stay in the order of that enum. length is the
// frame's L: 8 ends the payload at the code in byte 8, 9 adds byte 9.
constexpr std::array<RequestRow, 7> kRequests = {{
    {8, 0x80, 0},  // channel type
    {9, 0x7F, 1},  // signal level SIM1
    {9, 0x7F, 2},  // signal level SIM2
    {9, 0x7E, 1},  // balance SIM1
    {9, 0x7E, 2},  // balance SIM2
    {9, 0x7D, 1},  // switch off for non-payment
    {9, 0x7D, 2},  // switch on after non-payment
}};

constexpr uint8_t kAnswerBalanceLow = 50;
constexpr uint8_t kAnswerBalance = 68;
constexpr uint8_t kAnswerSignal = 69;
constexpr uint8_t kAnswerChannel = 70;
constexpr uint8_t kAnswerSwitch = 125;

std::string Sim(uint8_t sim, const char* one, const char* two) {
  if (sim == 1) return one;
  if (sim == 2) return two;
  return {};
}

// The event pane text after the console number, or empty when the event is
// no answer of ours.
std::string AnswerText(const uint8_t* e) {
  const uint8_t l = e[1];
  const uint8_t code = e[8];
  if (code == kAnswerBalanceLow && l == 10)
    return " Баланс " + Sim(e[10], "SIM1 :", "SIM2 ") + "Ниже допустимого!";
  if (code == kAnswerBalance && l == 12) {
    // Low byte first: 0x2C, 0x01 gives 300. The values 0 and 0xFFFF are not amounts but stand for
    // undetermined and still running.
    const unsigned balance = e[10] | (e[11] << 8);
    std::string value = balance == 0        ? "Не определен!"
                        : balance == 0xFFFF ? "Выполняется!"
                                            : std::to_string(balance) + " руб.";
    return " Баланс " + Sim(e[12], "SIM1:", "SIM2:") + value;
  }
  if (code == kAnswerSignal && l == 10) {
    const uint8_t level = e[9];
    std::string value;
    if (level == 0) {
      value = "Не определен!";
    } else {
      value = std::to_string(level) + " ед.";
      // 1 to 5 is poor, 6 to 17 fair, 18 and up good; 0 was taken out above.
      value += level <= 5 ? "(Плохо)" : level <= 17 ? "(Удовл.)" : "(Хорошо)";
    }
    return " Уровень сигн. " + Sim(e[10], "SIM1:", "SIM2:") + value;
  }
  if (code == kAnswerChannel && l == 10) {
    static const char* const kTypes[] = {" Тип:LAN, Канал:", " Тип:GSM SIM1 Канал:",
                                         " Тип:GSM SIM2 Канал:"};
    std::string text = e[9] < 3 ? kTypes[e[9]] : "";
    if (e[10] >= 1 && e[10] <= 4) text += "IP" + std::to_string(e[10]);
    return text;
  }
  if (code == kAnswerSwitch) {
    if (e[9] == 1) return " Исполнено:\"Выкл.За неуплату.\"";
    if (e[9] == 2) return " Исполнено:\"Вкл.после неуплаты.\"";
    return " Исполнено:";
  }
  return {};
}

}  // namespace

void TDopFunc::DopRequest(uint16_t cell, DopRequestKind request) {
  TBuffClient& table = engine_.Table();
  if (cell >= table.Count()) return;
  TClientRec& c = table.Cell(cell);
  const RequestRow& row = kRequests[static_cast<std::size_t>(request)];
  std::array<uint8_t, kFrameSlotSize> f{};
  f[0] = kTypeEvent;
  f[2] = 0x03;
  f[3] = c.n1();
  f[4] = c.n2();
  f[5] = c.n3();
  f[6] = 0;
  // Never reuse the packet number of the device's last forwarded event, or
  // the workstation link would take the answer for a repeat.
  uint8_t packet = counter_;
  // With 7 in both places the frame goes out as 9 while the counter moves on to 8; the cast wraps
  // 255 to 1.
  if (packet == c.u8(rec::kLastForwardedSeq)) packet = static_cast<uint8_t>(packet + 2);
  f[7] = packet;
  c.setU8(rec::kDopPacketNumber, packet);
  ++counter_;
  f[1] = row.length;
  f[8] = row.code;
  if (row.length >= 9) f[9] = row.byte9;
  c.setU8(rec::kDopRequestOpen, 1);
  FinishFrame(f.data());
  engine_.InjectWorkstationFrame(f.data());
}

bool TDopFunc::DopAnswer(uint16_t cell, const uint8_t* event) {
  TBuffClient& table = engine_.Table();
  if (cell >= table.Count()) return false;
  const TClientRec& c = table.Cell(cell);
  // The span length comes from the frame's own L, so event must point at a buffer that holds L + 2
  // bytes. L >= 8 puts the code in byte 8 inside the payload.
  const bool valid = event[0] == kTypeEvent && event[1] >= 8 &&
                     FrameValid({event, static_cast<std::size_t>(event[1]) + 2});
  if (!valid) return false;
  if (c.u8(rec::kDopRequestOpen)) {
    std::string text = AnswerText(event);
    if (!text.empty()) {
      engine_.Reports().ReportEvent("Пульт.N-" + ConsoleText(event + 3) + text);
    }
  }
  const uint8_t l = event[1];
  const uint8_t code = event[8];
  const bool balance = (code == kAnswerBalanceLow && l == 10) || (code == kAnswerBalance && l == 12);
  // A balance of 0xFFFF is an interim answer and is withheld whatever the setting; a final one is
  // withheld only with CheckBoxBalanseGsm on.
  const bool pending = code == kAnswerBalance && l == 12 && event[10] == 0xFF && event[11] == 0xFF;
  return pending || (balance && engine_.Settings().CheckBoxBalanseGsm.load());
}

}  // namespace lorvex
