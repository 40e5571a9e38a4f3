#include "engine/Intake.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/Cipher.h"
#include "engine/Engine.h"
#include "engine/Frames.h"
#include "engine/HexText.h"
#include "engine/JournalBridge.h"
#include "engine/ReportQueue.h"

namespace lorvex {

namespace {

constexpr char kInstallerDevice[] = "10.0.3.1";
// Echoes are not answered to system ports (nor to port 0).
constexpr uint16_t kLowestEchoPort = 1024;
// Inner telegrams are at least the keep-alive: up to its sequence byte, then the check byte.
constexpr uint8_t kMinInnerLength = 7;

// Service reply codes taken as they are, and those whose awaited code is the
// reply code without its top bit (refusals).
bool PlainServiceCode(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 12: case 18:
    case 19: case 21: case 36: case 37: case 100: case 241: case 242: case 245: case 246:
    case 247: case 248: case 249:
      return true;
    default:
      return false;
  }
}
// Masked with 0x7F these give 1, 2, 11 and 12, which PlainServiceCode also lists.
bool RefusalServiceCode(uint8_t code) {
  return code == 129 || code == 130 || code == 139 || code == 140;
}
constexpr uint8_t kConfigReread = 240;
constexpr uint8_t kConfigRefresh = 244;

// Stops at 255, because a wrap to 0 would read as no echo or contact in the interface selection.
uint8_t Saturated(uint8_t v) { return v == 255 ? v : static_cast<uint8_t>(v + 1); }

std::tm LocalNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

TIntake::TIntake(TEngine& engine) : engine_(engine), registration_(engine, *this), dop_(engine) {}

void TIntake::HandleEthernetSlot(const RxSlot& slot) {
  if (engine_.Settings().installer.load() && slot.PeerAddress() != kInstallerDevice) return;

  std::array<uint8_t, kFrameSlotSize> buf{};
  std::memcpy(buf.data(), slot.data.data(), slot.length);
  TraceEthernet(buf.data(), TraceDirection::Received, false, true, slot.PeerAddress(),
                slot.peerPort);
  if (slot.length < 2) return;

  TServiceState& service = engine_.Service();
  // A TFTP answer (acknowledgement, error, option acknowledgement) belongs
  // to the firmware loader, and only from the loader's target: an error
  // must reach it, or a refused file is resent until the retries run out.
  if (buf[0] == 0x00 && buf[1] >= 0x04 && buf[1] <= 0x06) {
    if (slot.PeerAddress() == service.Target().address) {
      service.DeliverTftpReply(buf.data(), slot.length);
      service.MoveTarget(std::string(slot.PeerAddress()), slot.peerPort);
    }
    return;
  }

  const std::size_t frameSize = static_cast<std::size_t>(buf[1]) + 2;
  const bool valid = frameSize <= slot.length && FrameValid({buf.data(), frameSize});
  switch (buf[0]) {
    case kTypeEvent:
      if (valid && configurator_ && FromDeviceUnderService(slot, true))
        configurator_->OnConfiguratorFrame(buf.data(), slot.length);
      return;
    case kTypeService: {
      std::optional<uint16_t> cell = service.DeviceUnderService();
      if (!cell || *cell >= engine_.Table().Count() || !FromDeviceUnderService(slot, true)) return;
      if (!DecryptBuff_CBC(buf, engine_.Table().Cell(*cell), engine_.Cipher())) return;
      service.DeliverReply(buf.data(), buf[3]);
      return;
    }
    case kTypeEnvelope:
      if (valid) EnvelopePath(slot, buf.data());
      return;
    case kTypePlain:
      if (valid && buf[2] == kMarker) PlainPath(slot, buf.data());
      return;
    default:
      return;
  }
}

void TIntake::EnvelopePath(const RxSlot& slot, uint8_t* buf) {
  TBuffClient& table = engine_.Table();
  const uint16_t index = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
  if (index >= table.Count() || !table.Cell(index).inUse() || buf[1] < 4) return;
  TClientRec& cell = table.Cell(index);

  // The inner telegram: L - 3 bytes from offset 4.
  const std::size_t innerSize = static_cast<std::size_t>(buf[1]) - 3;
  std::memmove(buf, buf + 4, innerSize);
  std::memset(buf + innerSize, 0, kFrameSlotSize - innerSize);
  const uint8_t console[3] = {cell.n1(), cell.n2(), cell.n3()};
  // Only a telegram this cell's device could have sent moves its counter.
  auto innerAccepted = [&console](const uint8_t* f) {
    if (f[1] < kMinInnerLength) return false;
    if (f[0] == kTypeService) return f[2] == kMarker && std::memcmp(f + 4, console, 3) == 0;
    if (f[0] == kTypeEvent) return std::memcmp(f + 3, console, 3) == 0;
    return false;
  };
  if (!DecryptBuff_CBC({buf, innerSize}, cell, engine_.Cipher(), innerAccepted)) {
    CountFailedTelegram(index, slot);
    return;
  }
  failedInARow_.erase(index);
  TraceEthernet(buf, TraceDirection::Received, false, false, slot.PeerAddress(), slot.peerPort);

  const TEngineSettings& s = engine_.Settings();
  if (s.managementActive.load() && cell.interfaceIndex() < kInterfaceCount)
    cell.setU8(rec::kContactsPerInterface + cell.interfaceIndex(), 0);

  std::array<uint8_t, kFrameSlotSize> answer{};

  if (buf[0] == kTypeService && buf[2] == kMarker && std::memcmp(buf + 4, console, 3) == 0) {
    const uint8_t sequence = buf[7];
    if (buf[3] == kFnKeepAlive) {
      if (sequence != cell.u8(rec::kLastKeepAliveSeq)) {
        cell.setSilence(0);
        if (cell.linkState() == LinkState::AlarmReported) cell.setLinkState(LinkState::RestoreDue);
        if (engine_.SurGardRunning.load()) {
          std::array<uint8_t, kFrameSlotSize> f{};
          BuildServerEvent(f.data(), console, 0x80, 0x00, 0xD2);
          table.PutToWorkstation(index, f.data());
        }
      }
      cell.setU8(rec::kRecentStrangers, 0);
      cell.setU8(rec::kLastKeepAliveSeq, sequence);
      BuildKeepAliveAnswer(answer.data(), console, sequence, s.CheckSostAvar.load());
      SendAnswer(index, answer.data(), slot.PeerAddress(), slot.peerPort, slot.interfaceIndex);
    } else if (buf[3] == kFnTime) {
      BuildTimeAnswer(answer.data(), console, sequence, LocalNow());
      SendAnswer(index, answer.data(), slot.PeerAddress(), slot.peerPort, slot.interfaceIndex);
    }
    UpdatePeer(index, slot, true);
    return;
  }

  if (buf[0] == kTypeEvent && std::memcmp(buf + 3, console, 3) == 0) {
    cell.setSilence(0);
    if (cell.linkState() == LinkState::AlarmReported) cell.setLinkState(LinkState::RestoreDue);
    table.AckRepeat(index, buf[7]);
    const bool consumed = dop_.DopAnswer(index, buf);
    const bool accepted = consumed || table.PutToWorkstation(index, buf);
    if (accepted) {
      cell.setU8(rec::kRecentStrangers, 0);
      if (TJournalBridge* journal = engine_.Journal(); journal && !consumed) {
        // The device hears of its event only once the journal holds it.
        const TPendingAck ack{index, {console[0], console[1], console[2]}, buf[7],
                              std::string(slot.PeerAddress()), slot.peerPort, slot.interfaceIndex};
        journal->Queued(index, buf, TJournalKind::DeviceEvent, &ack);
      } else {
        BuildEventAck(answer.data(), console, buf[7]);
        SendAnswer(index, answer.data(), slot.PeerAddress(), slot.peerPort, slot.interfaceIndex);
      }
    }
    UpdatePeer(index, slot, false);
  }
}

void TIntake::CountFailedTelegram(uint16_t index, const RxSlot& slot) {
  const uint32_t n = ++failedInARow_[index];
  const bool first = n == kFailedInARowReported;
  const bool debug = engine_.Settings().debugMode.load();
  if (!first && !debug) return;
  const TClientRec& cell = engine_.Table().Cell(index);
  const std::string who = "Ячейка " + std::to_string(index) + " Пульт.N=" +
                          ConsoleText(cell.n1(), cell.n2(), cell.n3()) + ": ";
  const std::string from = std::string(slot.PeerAddress()) + ":" + std::to_string(slot.peerPort);
  // The debug line is the same for every telegram of one sender, so the
  // event pane merges a flood of them into one line with a count.
  if (first)
    engine_.Reports().ReportEvent(who + std::to_string(n) +
                                  " телеграмм подряд не расшифровано, последняя от " + from + ".");
  else
    engine_.Reports().ReportEvent(who + "телеграмма не расшифрована, от " + from + ".");
}

void TIntake::UpdatePeer(uint16_t index, const RxSlot& slot, bool keepAlivePath) {
  TClientRec& cell = engine_.Table().Cell(index);
  // A change in address, port or interface alone is enough to rewrite all three; an unchanged peer
  // causes no report.
  if (cell.peerAddress() == slot.PeerAddress() && cell.peerPort() == slot.peerPort &&
      cell.interfaceIndex() == slot.interfaceIndex)
    return;
  cell.setPeerAddress(slot.PeerAddress());
  cell.setPeerPort(slot.peerPort);
  cell.setInterfaceIndex(slot.interfaceIndex);
  const uint8_t console[3] = {cell.n1(), cell.n2(), cell.n3()};
  const std::string address(slot.PeerAddress());
  const std::string port = std::to_string(slot.peerPort);
  if (keepAlivePath) {
    engine_.Reports().ReportDebug("Новый IP и Port(EA). IP=" + address + " Port=" + port +
                                  " Пульт.N=" + ConsoleText(console));
    engine_.Reports().RefreshDeviceRow(index, MakeDeviceRow(cell, index));
  } else {
    engine_.Reports().ReportDebug("Новый IP и Port E9. IP=" + address + "Port=" + port +
                                  "Пульт.N=" + ConsoleText(console));
  }
}

void TIntake::PlainPath(const RxSlot& slot, uint8_t* buf) {
  const uint8_t code = buf[3];
  if (code == kFnRegister || code == kFnRegisterKeep) {
    // The proof fills bytes 18 to 27 and the check byte is 28, so a full telegram has 29 bytes,
    // which is L = 27 plus 2.
    if (buf[1] >= reg::kMinLength) registration_.RegisterDevice(slot);
    return;
  }
  if (code == kFnEcho) {
    Echo(slot, buf);
    return;
  }
  const bool serviceCode = PlainServiceCode(code) || RefusalServiceCode(code) ||
                           code == kConfigReread || code == kConfigRefresh;
  // Service codes from other peers are dropped before they can touch the service state.
  if (!serviceCode || !FromServicePeer(slot)) return;
  TServiceState& service = engine_.Service();
  if (PlainServiceCode(code)) {
    service.DeliverReply(buf, code);
  } else if (RefusalServiceCode(code)) {
    service.DeliverReply(buf, code & 0x7F);
  } else if (code == kConfigRefresh) {
    // The reply is delivered under code 0 before the flag is raised, so a thread that loads the
    // flag with acquire also sees what the delivery wrote.
    service.DeliverReply(buf, 0);
    service.ConfigRefresh.store(true, std::memory_order_release);
  } else {
    service.ConfigReread.store(true, std::memory_order_release);
  }
}

void TIntake::Echo(const RxSlot& slot, const uint8_t* buf) {
  // Never back to a port no device sends from, nor to ourselves.
  if (slot.peerPort < kLowestEchoPort) return;
  if (ownEndpoint_ && ownEndpoint_(slot.PeerAddress(), slot.peerPort)) return;
  switch (echoLimiter_.Take(slot.PeerAddress(), slot.peerPort, engine_.Clock().Now())) {
    case TEchoLimiter::Verdict::Answer:
      break;
    case TEchoLimiter::Verdict::SourceLimitedFirst: {
      // One line per source, but spoofed sources are many: at most one such
      // line every few seconds, the others counted into the next.
      const IClock::TimePoint now = engine_.Clock().Now();
      if (limitLineShown_ && now - lastLimitLine_ < kLimitLinePause) {
        ++unreportedLimited_;
        return;
      }
      std::string line = "Эхо-запросы с адреса " + std::string(slot.PeerAddress()) + ":" +
                         std::to_string(slot.peerPort) + " ограничены: слишком часто.";
      if (unreportedLimited_)
        line += " Ограничено также источников: " + std::to_string(unreportedLimited_) + ".";
      engine_.Reports().ReportEvent(line);
      limitLineShown_ = true;
      lastLimitLine_ = now;
      unreportedLimited_ = 0;
      return;
    }
    case TEchoLimiter::Verdict::TotalLimitedFirst:
      engine_.Reports().ReportEvent("Эхо-запросы ограничены: слишком много отправителей.");
      return;
    case TEchoLimiter::Verdict::Limited:
      return;
  }
  TraceEthernet(buf, TraceDirection::Sent, false, false, slot.PeerAddress(), slot.peerPort);
  engine_.SendToDevice(slot.interfaceIndex, slot.PeerAddress(), slot.peerPort, slot.data.data(),
                       slot.length);
  if (!engine_.Settings().managementActive.load()) return;
  TBuffClient& table = engine_.Table();
  if (std::optional<uint16_t> cell = table.FindConsole(buf[4], buf[5], buf[6])) {
    TClientRec& c = table.Cell(*cell);
    for (uint8_t j = 0; j < kInterfaceCount; ++j) {
      if (j == slot.interfaceIndex) {
        c.setU8(rec::kEchoesPerInterface + j, Saturated(c.u8(rec::kEchoesPerInterface + j)));
        c.setU8(rec::kContactsPerInterface + j, Saturated(c.u8(rec::kContactsPerInterface + j)));
        c.setU8(rec::kEchoFlagsPerInterface + j, buf[8] != 0 ? 1 : 0);
      } else {
        c.setU8(rec::kEchoesPerInterface + j, 0);
        c.setU8(rec::kEchoFlagsPerInterface + j, 0);
      }
    }
  }
}

// The buffer must hold kFrameSlotSize bytes and is overwritten by enciphering, so the plain trace
// has to come first. An encipher size of 0 means failure and nothing is sent.
bool TIntake::SendAnswer(uint16_t cell, uint8_t* plain, std::string_view address, uint16_t port,
                         uint8_t interfaceIndex) {
  if (permits_ && !permits_(cell)) return false;
  TraceEthernet(plain, TraceDirection::Sent, false, false, address, port);
  const std::size_t size =
      EncryptBuff_CBC({plain, kFrameSlotSize}, engine_.Table().Cell(cell), engine_.Cipher());
  if (size == 0) return false;
  TraceEthernet(plain, TraceDirection::Sent, true, true, address, port);
  return engine_.SendToDevice(interfaceIndex, address, port, plain, size);
}

bool TIntake::FromDeviceUnderService(const RxSlot& slot, bool checkPort) const {
  std::optional<uint16_t> cell = engine_.Service().DeviceUnderService();
  if (!cell || *cell >= engine_.Table().Count()) return false;
  const TClientRec& c = engine_.Table().Cell(*cell);
  return c.peerAddress() == slot.PeerAddress() && (!checkPort || c.peerPort() == slot.peerPort);
}

// Ports are ignored here, and an empty target address matches no one.
bool TIntake::FromServicePeer(const RxSlot& slot) const {
  if (FromDeviceUnderService(slot, false)) return true;
  const std::string target = engine_.Service().Target().address;
  return !target.empty() && target == slot.PeerAddress();
}

// Enciphered telegrams hide the console number, so raw ones are matched by peer or cell index. The
// peer is learned from matching readable telegrams and raw registrations, which lets later raw
// lines be recognised.
bool TIntake::TraceMatches(const uint8_t* f, bool raw, std::string_view address, uint16_t port) {
  TTrafficFilter& filter = engine_.Filter();
  const TTrafficFilter::Snapshot fs = filter.Get();
  const bool samePeer = fs.address == address && fs.port == port;
  auto sameConsole = [&](std::size_t off) { return std::memcmp(f + off, fs.console.data(), 3) == 0; };
  auto learn = [&] { filter.Learn(std::string(address), port); };
  const uint8_t type = f[0];
  if (raw) {
    switch (type) {
      case kTypeService:
        return samePeer;
      case kTypeEnvelope:
        return (f[2] == (fs.cellIndex >> 8) && f[3] == (fs.cellIndex & 0xFF)) || samePeer;
      case kTypePlain:
        if (f[2] == kMarker && (f[3] == kFnRegister || f[3] == kFnRegisterKeep)) {
          if (!sameConsole(4)) return false;
          learn();
          return true;
        }
        return samePeer;
      default:
        return true;
    }
  }
  if (type != kTypeService && type != kTypeEnvelope && type != kTypePlain && type != kTypeEvent)
    return true;
  bool match;
  // Without the marker the console number is at offset 3, with it at 4. Proof telegrams are
  // matched by peer instead.
  if (f[2] != kMarker) match = sameConsole(3);
  else if (f[3] == kFnProof) match = samePeer;
  else match = sameConsole(4);
  if (match) learn();
  return match;
}

void TIntake::TraceEthernet(const uint8_t* frame, TraceDirection direction, bool padded, bool raw,
                            std::string_view address, uint16_t port) {
  const TEngineSettings& s = engine_.Settings();
  if (!s.trafficRunning.load() || !s.CheckOutEthern.load()) return;
  if (raw && !s.CheckCryptTlg.load()) return;
  if (frame[0] == 0xEE && frame[2] == 0xAA) return;
  if (engine_.Filter().on.load() && !TraceMatches(frame, raw, address, port)) return;

  std::size_t count = static_cast<std::size_t>(frame[1]) + 2;
  if (padded) count = 2 + (static_cast<std::size_t>(frame[1]) + 3) / 4 * 4;
  if (count > kFrameSlotSize) count = kFrameSlotSize;
  std::string line = TimeStampNow();
  line.reserve(line.size() + 5 + address.size() + 8 + count * 3);
  line += direction == TraceDirection::Sent ? " (E)W" : " (E)R";
  line.append(address);
  line += '[';
  line += std::to_string(port);
  line += "]:";
  AppendHexBytes(line, frame, count);
  engine_.Reports().ReportTraffic(line);
}

}  // namespace lorvex
