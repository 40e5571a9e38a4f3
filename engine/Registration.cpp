#include "engine/Registration.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/Cipher.h"
#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/Intake.h"
#include "engine/JournalBridge.h"

namespace lorvex {

namespace {

std::string Console(const TClientRec& c) { return ConsoleText(c.n1(), c.n2(), c.n3()); }

std::string Hex(uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// The device key, both counters and the unique number: what a new
// registration brings to the cell it is recognised in.
void TakeKeys(TClientRec& to, const TClientRec& from) {
  std::memcpy(to.data() + rec::kDeviceKey, from.data() + rec::kDeviceKey, rec::kDeviceKeySize);
  to.setTxCounter(from.txCounter());
  to.setRxCounter(from.rxCounter());
  to.setU16(rec::kUnique, from.u16(rec::kUnique));
}

void TakePeer(TClientRec& to, const TClientRec& from) {
  to.setPeerAddress(from.peerAddress());
  to.setPeerPort(from.peerPort());
  to.setInterfaceIndex(from.interfaceIndex());
}

// Stops at 255; wrapping to 0 would put a counter back below the thresholds it is compared with.
uint8_t Saturated(uint8_t v) { return v == 255 ? v : static_cast<uint8_t>(v + 1); }

}  // namespace

RegOutcome TRegistration::RegisterDevice(const RxSlot& slot) {
  RegOutcome out;
  TBuffClient& table = engine_.Table();
  const TEngineSettings& s = engine_.Settings();
  const bool installer = s.installer.load();
  const uint8_t* t = slot.data.data();
  const bool restart = t[3] == kFnRegister;

  std::optional<uint16_t> free = table.FindFreeCell();
  if (!free) return out;
  const uint16_t d = *free;
  TClientRec& D = table.Cell(d);
  D.setBusy(true);
  D.setPeerAddress(slot.PeerAddress());
  D.setPeerPort(slot.peerPort);
  D.setInterfaceIndex(slot.interfaceIndex);
  D.setConsole(t[reg::kConsole], t[reg::kConsole + 1], t[reg::kConsole + 2]);
  const uint8_t sequence = t[reg::kSequence];

  MakeDeviceKey(D, std::span<const uint8_t, 4>(t + reg::kSeed, 4),
                std::span<const uint8_t, 6>(t + reg::kIdentifier, 6), engine_.Cipher());

  std::array<uint8_t, kFrameSlotSize> proof{};
  std::memcpy(proof.data(), t + reg::kProof, reg::kProofSize);
  const bool decrypted =
      DecryptBuff_CBC(std::span<uint8_t>(proof.data(), reg::kProofSize), D, engine_.Cipher());
  if (decrypted)
    intake_.TraceEthernet(proof.data(), TraceDirection::Received, false, false,
                          slot.PeerAddress(), slot.peerPort);
  if (!decrypted || proof[0] != kTypeService || proof[2] != kMarker || proof[3] != kFnProof ||
      proof[1] < 5) {
    D.setBusy(false);
    return out;
  }
  out.proofValid = true;
  D.setU16(rec::kUnique, static_cast<uint16_t>(proof[4] | (proof[5] << 8)));

  // Classify against the cells in use: the first one with this console
  // number decides.
  std::optional<uint16_t> holder = table.FindConsole(D.n1(), D.n2(), D.n3(), d);
  out.result = RegResult::RegNew;
  if (holder) {
    const TClientRec& C = table.View(*holder);
    const bool sameUnique = !installer && C.u16(rec::kUnique) == D.u16(rec::kUnique);
    const bool samePeer = C.peerAddress() == D.peerAddress() && C.peerPort() == D.peerPort();
    out.result = !sameUnique ? RegResult::RegStranger
                 : samePeer  ? RegResult::RegAgain
                             : RegResult::RegMoved;
  }
  if ((out.result == RegResult::RegAgain || out.result == RegResult::RegMoved) &&
      !s.registrationEnabled.load()) {
    const TClientRec& C = table.Cell(*holder);
    engine_.Reports().ReportDebug("\n Иниц. IP=" + C.peerAddress() + " Port=" +
                                  std::to_string(C.peerPort()) + " Пульт.N=" + Console(C));
  }

  std::optional<uint16_t> answer;
  switch (out.result) {
    case RegResult::RegNew: {
      if (!s.registrationEnabled.load()) break;
      const bool byNumber = s.registrationByNumber.load() && !installer;
      if (byNumber && !(D.n1() == s.regN1.load() && D.n2() == s.regN2.load() &&
                        D.n3() == s.regN3.load()))
        break;
      D.setInUse(true);
      D.setLinkState(LinkState::AlarmReported);
      D.setBusy(false);
      engine_.Reports().RefreshDeviceRow(d, MakeDeviceRow(D, d));
      engine_.Reports().ReportEvent(" РЕГИСТРАЦИЯ! IP=" + D.peerAddress() + " Port=" +
                                    std::to_string(D.peerPort()) + " Пульт.N=" + Console(D));
      if (byNumber) {
        // The one awaited device is in: registration ends here.
        engine_.Settings().registrationEnabled.store(false);
        engine_.RequestTableSave();
      }
      answer = d;
      break;
    }
    case RegResult::RegAgain:
    case RegResult::RegMoved: {
      TClientRec& C = table.Cell(*holder);
      ReportPossibleReplay(C, D);
      C.setBusy(true);
      TakeKeys(C, D);
      if (out.result == RegResult::RegMoved) TakePeer(C, D);
      if (restart) C.setSilence(0);
      C.setBusy(false);
      answer = *holder;
      break;
    }
    case RegResult::RegStranger:
      if (StrangerTakesOver(*holder, d)) answer = *holder;
      break;
  }

  if (s.managementActive.load()) CountRegistration(answer ? *answer : d);

  if (answer) {
    TClientRec& A = table.Cell(*answer);
    A.setU8(rec::kSecondDeviceSeen, 0);
    std::array<uint8_t, kFrameSlotSize> f{};
    const uint8_t console[3] = {A.n1(), A.n2(), A.n3()};
    BuildRegistrationAnswer(f.data(), console, sequence, *answer);
    intake_.SendAnswer(*answer, f.data(), slot.PeerAddress(), slot.peerPort, slot.interfaceIndex);
    out.answeredCell = answer;
  }
  D.setBusy(false);
  return out;
}

void TRegistration::ReportPossibleReplay(const TClientRec& C, const TClientRec& D) {
  // The same registration again (it derives the key the cell holds) from
  // another address while registration is closed: a genuine device makes a
  // fresh seed for each registration, so this looks like a captured one sent
  // again. It is still taken, as devices expect; the line lets the operator
  // see it. A protocol with a server-chosen challenge in the proof could
  // refuse it instead.
  if (engine_.Settings().registrationEnabled.load() || C.peerAddress() == D.peerAddress()) return;
  if (std::memcmp(C.data() + rec::kDeviceKey, D.data() + rec::kDeviceKey, rec::kDeviceKeySize) != 0)
    return;
  engine_.Reports().ReportEvent(" Возможен повтор регистрации! Пульт.N=" + Console(C) +
                                " прежний IP=" + C.peerAddress() + " Port=" +
                                std::to_string(C.peerPort()) + " новый IP=" + D.peerAddress() +
                                " Port=" + std::to_string(D.peerPort()));
}

bool TRegistration::StrangerTakesOver(uint16_t holder, uint16_t stranger) {
  TBuffClient& table = engine_.Table();
  TClientRec& C = table.Cell(holder);
  const TClientRec& D = table.Cell(stranger);
  const bool installer = engine_.Settings().installer.load();
  IReports& reports = engine_.Reports();

  if (C.u8(rec::kRecentStrangers) > 25) {
    C.setU8(rec::kRecentStrangers, 0);
    C.setU8(rec::kStrangerCount, 0);
    if (engine_.Settings().autoSubstitution.load()) C.setU8(rec::kSubstitutionPermitted, 1);
    if (!installer) {
      reports.ReportEvent(" ПОДМЕНА! или двойные пульт. номера Пульт.N=" + Console(C) +
                          " In[0]=" + Hex(D.u8(rec::kUnique)) + " In[1]=" +
                          Hex(D.u8(rec::kUnique + 1)) + " Str[0]=" + Hex(C.u8(rec::kUnique)) +
                          " Str[1]=" + Hex(C.u8(rec::kUnique + 1)));
    }
    // The workstation hears of a substitution once per unique number.
    if (C.u16(rec::kUniqueReported) != C.u16(rec::kUnique)) {
      C.setU16(rec::kUniqueReported, C.u16(rec::kUnique));
      std::array<uint8_t, kFrameSlotSize> f{};
      const uint8_t console[3] = {C.n1(), C.n2(), C.n3()};
      BuildServerEvent(f.data(), console, 0x00, 0x00, 0x10);
      if (!table.PutToWorkstation(holder, f.data()))
        reports.ReportDebug("Ош.Буфер COM полон \"Подмена не передана\"");
      else if (TJournalBridge* journal = engine_.Journal())
        journal->Queued(holder, f.data(), TJournalKind::Substitution, nullptr);
    }
  } else {
    if (C.u8(rec::kStrangerCount) > 8 && C.u8(rec::kRecentStrangers) < 6) {
      if (C.u8(rec::kSecondDeviceSeen) && !installer)
        reports.ReportEvent(" Второй прибор на одном номере! Пульт.N=" + Console(C));
      C.setU8(rec::kStrangerCount, 0);
      C.setU8(rec::kRecentStrangers, 0);
      C.setU8(rec::kSecondDeviceSeen, 1);
    }
    C.setU8(rec::kRecentStrangers, Saturated(C.u8(rec::kRecentStrangers)));
    C.setU8(rec::kStrangerCount, Saturated(C.u8(rec::kStrangerCount)));
  }
  if (installer) C.setU8(rec::kSubstitutionPermitted, 1);
  if (!C.u8(rec::kSubstitutionPermitted)) return false;
  C.setU8(rec::kSubstitutionPermitted, 0);
  C.setBusy(true);
  TakeKeys(C, D);
  C.setBusy(false);
  return true;
}

// kRegsPerInterface counts registrations in a row over one interface, while kContactsPerInterface
// is not reset here. With own at 1, registration counts 4, 2, 0 become 0, 3, 0.
void TRegistration::CountRegistration(uint16_t cell) {
  TClientRec& c = engine_.Table().Cell(cell);
  const uint8_t own = c.interfaceIndex();
  for (uint8_t j = 0; j < kInterfaceCount; ++j) {
    if (j == own) {
      c.setU8(rec::kRegsPerInterface + j, Saturated(c.u8(rec::kRegsPerInterface + j)));
      c.setU8(rec::kContactsPerInterface + j, Saturated(c.u8(rec::kContactsPerInterface + j)));
    } else {
      c.setU8(rec::kRegsPerInterface + j, 0);
    }
  }
}

void TRegistration::CheckRegOneNumber() {
  const TEngineSettings& s = engine_.Settings();
  const uint8_t n1 = s.regN1.load(), n2 = s.regN2.load(), n3 = s.regN3.load();
  if (engine_.Table().FindConsole(n1, n2, n3)) {
    engine_.Reports().ReportEvent(" ВНИМАНИЕ! Прибор с таким номером  уже есть.N=" +
                                  ConsoleText(n1, n2, n3));
  }
}

}  // namespace lorvex
