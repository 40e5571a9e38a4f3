/*
 * Plays the device's side of the protocol: it builds the telegrams a device sends and judges the
 * datagrams that come back. Each build method picks a sequence byte and notes through Await what
 * answer is due; TakeAnswer compares a datagram with that note, and Done or Expire ends the wait.
 * One telegram is awaited at a time. The enciphered kinds rely on the key, counters and cell
 * number in the link, so BuildRegistration and its accepted answer, or Restore, must come first.
 * Only the echo travels in plain form and needs none of these.
 */
#include "tools/devsim/DeviceSim.h"

#include <algorithm>
#include <cstring>

#include "engine/ClientRec.h"
#include "engine/Crc8.h"

namespace lorvex::devsim {
namespace {

constexpr uint8_t kTypeEnvelope = 0xEA;  // envelope to the server, answers from it
constexpr uint8_t kTypeService = 0xE9;
constexpr uint8_t kTypeEvent = 0xFE;
constexpr uint8_t kTypePlain = 0xEF;
constexpr uint8_t kMarker = 0x55;

// The same codes serve requests and answers, except that an event is sent under its own type byte
// and only its answer carries kFnEventAck.
constexpr uint8_t kFnProof = 0x04;
constexpr uint8_t kFnRegistration = 0x07;
constexpr uint8_t kFnKeepAlive = 0x08;
constexpr uint8_t kFnEventAck = 0x09;
constexpr uint8_t kFnTime = 0x80;
constexpr uint8_t kFnEcho = 0xBC;

// Registration telegram: 28 bytes up to the proof's end, then the check byte.
constexpr uint8_t kRegistrationL = 27;
// The proof follows the seed at 8..11 and the identifier at 12..17, and fills 18..27; the check
// byte is then at 28.
constexpr std::size_t kProofOffset = 18;
constexpr std::size_t kProofSize = 10;
constexpr uint8_t kEventGroup = 0x01;

// The engine's cipher works on a table cell; one scratch cell per thread is
// loaded with the device's key and counters for each telegram, so a
// simulator of many thousand devices does not carry a full cell for each.
TClientRec& ScratchCell(const TDeviceLink& link) {
  // The next call on this thread overwrites the cell, whichever device it is for. Callers must
  // therefore copy changed counters or keys back into their link before that.
  static thread_local TClientRec cell;
  cell.setConsole(link.console[0], link.console[1], link.console[2]);
  std::copy(link.key.begin(), link.key.end(), cell.deviceKey().begin());
  cell.setTxCounter(link.txCounter);
  cell.setRxCounter(link.rxCounter);
  return cell;
}

// Echo has no entry because TakePlain recognises it by comparing bytes. When the function is
// unknown, kind is left untouched.
bool KindOfFunction(uint8_t function, TKind& kind) {
  switch (function) {
    case kFnRegistration: kind = TKind::Registration; return true;
    case kFnKeepAlive: kind = TKind::KeepAlive; return true;
    case kFnTime: kind = TKind::TimeRequest; return true;
    case kFnEventAck: kind = TKind::Event; return true;
    default: return false;
  }
}

// Each field is checked on its own, so day 31 passes in any month. Second 60 allows for a leap
// second.
bool TimePlausible(const uint8_t* t) {
  // yy mm dd hh mi ss; the year byte is any year from 2000 on.
  return t[1] >= 1 && t[1] <= 12 && t[2] >= 1 && t[2] <= 31 && t[3] <= 23 && t[4] <= 59 &&
         t[5] <= 60;
}

}  // namespace

// These names also become keys in the JSON summary, so changing one changes that output.
const char* KindName(TKind kind) {
  switch (kind) {
    case TKind::Registration: return "registration";
    case TKind::KeepAlive: return "keepalive";
    case TKind::TimeRequest: return "time";
    case TKind::Event: return "event";
    case TKind::Echo: return "echo";
  }
  return "?";
}

const char* BadReasonName(TBadReason reason) {
  switch (reason) {
    case TBadReason::Crc: return "crc";
    case TBadReason::Decrypt: return "decrypt";
    case TBadReason::Type: return "type";
    case TBadReason::Function: return "function";
    case TBadReason::Console: return "console";
    case TBadReason::Sequence: return "sequence";
    case TBadReason::Form: return "form";
    case TBadReason::Content: return "content";
  }
  return "?";
}

// Key and counters are not known yet; BuildRegistration or Restore supplies them.
TSimDevice::TSimDevice(const TDeviceIdentity& identity) : identity_(identity) {
  link_.console = identity.console;
  link_.unique = identity.unique;
}

// The saved link brings key, counters and cell number, so the device can send traffic without
// registering again. The console number is still taken from the identity.
void TSimDevice::Restore(const TDeviceLink& link) {
  link_ = link;
  link_.console = identity_.console;
  registered_ = true;
}

// Steps over one byte value: with seq_ at 4 and avoid 5 the result is 6. Callers with no earlier
// byte to avoid pass 0, which keeps 0 out of their telegrams.
uint8_t TSimDevice::NextSequence(uint8_t avoid) {
  ++seq_;
  if (seq_ == avoid) ++seq_;
  return seq_;
}

// Overwrites the previous note. A telegram still open must first go through Expire, or its late
// answer could not be recognised.
void TSimDevice::Await(TKind kind, uint8_t seq) {
  awaiting_ = true;
  awaited_ = {kind, seq};
}

// Moves the awaited telegram into a ring of the last kExpiredKept ones, where the newest replaces
// the oldest once it is full. Does nothing if the answer has already been judged.
void TSimDevice::Expire() {
  if (!awaiting_) return;
  awaiting_ = false;
  expired_[expiredNext_] = awaited_;
  expiredNext_ = (expiredNext_ + 1) % kExpiredKept;
  expiredCount_ = std::min(expiredCount_ + 1, kExpiredKept);
}

// The ring fills from index 0, so the first expiredCount_ entries are the valid ones. A match is
// not removed, so a second copy of a late answer is found again.
bool TSimDevice::WasExpired(TKind kind, uint8_t seq) const {
  for (std::size_t i = 0; i < expiredCount_; ++i)
    if (expired_[i].kind == kind && expired_[i].seq == seq) return true;
  return false;
}

// The function byte is the caller's choice, but the answer is awaited as a registration in any
// case. The buffer needs room for 29 bytes.
std::size_t TSimDevice::BuildRegistration(uint8_t function, const TCipherConstants& cipher,
                                          TBuffer out) {
  const uint8_t seq = NextSequence(0);
  std::fill(out.begin(), out.end(), uint8_t{0});
  out[0] = kTypePlain;
  out[1] = kRegistrationL;
  out[2] = kMarker;
  out[3] = function;
  std::copy(identity_.console.begin(), identity_.console.end(), out.begin() + 4);
  out[7] = seq;
  std::copy(identity_.seed.begin(), identity_.seed.end(), out.begin() + 8);
  std::copy(identity_.identifier.begin(), identity_.identifier.end(), out.begin() + 12);

  // The key is derived exactly as the server derives it from these bytes.
  TClientRec& cell = ScratchCell(link_);
  MakeDeviceKey(cell, std::span<const uint8_t, 4>(identity_.seed),
                std::span<const uint8_t, 6>(identity_.identifier), cipher);

  // The proof shows the server that this device holds the system key.
  std::array<uint8_t, kProofSize> proof{kTypeService, 0x05, kMarker, kFnProof,
                                        identity_.unique[0], identity_.unique[1]};
  // Order matters: the inner check byte is enciphered along with the proof, and the outer one is
  // set last because it covers the enciphered bytes.
  SetFrameCrc(proof);
  EncryptBuff_CBC(proof, cell, cipher);
  std::copy(proof.begin(), proof.end(), out.begin() + kProofOffset);
  SetFrameCrc(out);

  // A new attempt drops any earlier registration; only an accepted answer in Judge sets the flag
  // again.
  registered_ = false;
  link_.console = identity_.console;
  link_.unique = identity_.unique;
  // Copied after the proof was enciphered, so the link carries on from the counters that step left
  // behind.
  std::copy_n(cell.deviceKey().begin(), kCipherKeySize, link_.key.begin());
  link_.txCounter = cell.txCounter();
  link_.rxCounter = cell.rxCounter();
  Await(TKind::Registration, seq);
  // The length byte leaves out the type byte and itself: 27 + 2 = 29 bytes to send.
  return kRegistrationL + 2u;
}

// Enciphers inner in place, so its check byte must already be set and the span must have room for
// the padded result.
std::size_t TSimDevice::Envelope(std::span<uint8_t> inner, const TCipherConstants& cipher,
                                 TBuffer out) {
  TClientRec& cell = ScratchCell(link_);
  const std::size_t n = EncryptBuff_CBC(inner, cell, cipher);
  // Without this copy the next telegram would start from an outdated counter.
  link_.txCounter = cell.txCounter();
  out[0] = kTypeEnvelope;
  // Counts two cell bytes, n enciphered bytes and the check byte. With n = 10 the length byte is
  // 13 and the telegram has 15 bytes.
  out[1] = static_cast<uint8_t>(3 + n);
  out[2] = static_cast<uint8_t>(link_.cell >> 8);
  out[3] = static_cast<uint8_t>(link_.cell);
  std::copy_n(inner.begin(), n, out.begin() + 4);
  SetFrameCrc(out);
  return n + 5;
}

std::size_t TSimDevice::BuildServiceTelegram(uint8_t function, TKind kind,
                                             const TCipherConstants& cipher, TBuffer out) {
  // All kinds draw from one sequence counter, so a keep-alive explicitly avoids the byte of the
  // keep-alive before it.
  const uint8_t seq = kind == TKind::KeepAlive ? NextSequence(lastKeepAliveSeq_) : NextSequence(0);
  if (kind == TKind::KeepAlive) lastKeepAliveSeq_ = seq;
  // Length 7 covers marker, function, three console bytes, sequence and check byte. The array is
  // larger to leave room for the cipher's padding.
  std::array<uint8_t, kMaxTelegramSize> inner{kTypeService, 0x07, kMarker, function,
                                              identity_.console[0], identity_.console[1],
                                              identity_.console[2], seq};
  SetFrameCrc(inner);
  Await(kind, seq);
  return Envelope(inner, cipher, out);
}

std::size_t TSimDevice::BuildKeepAlive(const TCipherConstants& cipher, TBuffer out) {
  return BuildServiceTelegram(kFnKeepAlive, TKind::KeepAlive, cipher, out);
}

std::size_t TSimDevice::BuildTimeRequest(const TCipherConstants& cipher, TBuffer out) {
  return BuildServiceTelegram(kFnTime, TKind::TimeRequest, cipher, out);
}

std::size_t TSimDevice::BuildEvent(uint8_t code, const TCipherConstants& cipher, TBuffer out) {
  // An event repeating the previous event's sequence byte would be taken by
  // the server as a repeat and not passed on, so the byte always moves.
  const uint8_t seq = NextSequence(lastEventSeq_);
  lastEventSeq_ = seq;
  std::array<uint8_t, kMaxTelegramSize> inner{kTypeEvent,
                                              0x08,
                                              0x03,  // three console number bytes follow
                                              identity_.console[0],
                                              identity_.console[1],
                                              identity_.console[2],
                                              kEventGroup,
                                              seq,
                                              code};
  SetFrameCrc(inner);
  Await(TKind::Event, seq);
  return Envelope(inner, cipher, out);
}

// The telegram is kept in echo_ because the answer must match it byte for byte.
std::size_t TSimDevice::BuildEcho(TBuffer out) {
  const uint8_t seq = NextSequence(0);
  echo_ = {kTypePlain, 0x08, kMarker, kFnEcho, identity_.console[0], identity_.console[1],
           identity_.console[2], seq, 0x00};
  SetFrameCrc(echo_);
  std::copy(echo_.begin(), echo_.end(), out.begin());
  Await(TKind::Echo, seq);
  return echo_.size();
}

// Ends the wait but keeps awaited_, whose kind goes into the verdict. The reason matters only with
// Bad; the time answer passes Content either way.
TVerdict TSimDevice::Done(TVerdict::Type type, TBadReason reason) {
  awaiting_ = false;
  return TVerdict{type, awaited_.kind, reason};
}

// Deciphers in place, so the caller's datagram may be changed afterwards. Datagrams under two
// bytes or of another type end a pending wait as Bad; with nothing awaited they give the default
// verdict.
TVerdict TSimDevice::TakeAnswer(std::span<uint8_t> datagram, const TCipherConstants& cipher,
                                bool expectLongKeepAlive) {
  if (datagram.size() >= 2 && datagram[0] == kTypePlain) return TakePlain(datagram);
  if (datagram.size() >= 2 && datagram[0] == kTypeEnvelope)
    return TakeEnciphered(datagram, cipher, expectLongKeepAlive);
  return awaiting_ ? Done(TVerdict::Type::Bad, TBadReason::Type) : TVerdict{};
}

TVerdict TSimDevice::TakePlain(std::span<const uint8_t> datagram) {
  const bool sameAsEcho = datagram.size() == echo_.size() &&
                          std::equal(datagram.begin(), datagram.end(), echo_.begin());
  if (awaiting_ && awaited_.kind == TKind::Echo) {
    if (sameAsEcho) return Done(TVerdict::Type::Ok);
    return Done(TVerdict::Type::Bad, FrameValid(datagram) ? TBadReason::Content : TBadReason::Crc);
  }
  // Only the latest echo can be recognised as late, since echo_ holds no older one. Returning
  // without Done leaves the telegram now awaited open.
  if (sameAsEcho && WasExpired(TKind::Echo, echo_[7])) return TVerdict{TVerdict::Type::Late};
  return awaiting_ ? Done(TVerdict::Type::Bad, TBadReason::Type) : TVerdict{};
}

TVerdict TSimDevice::TakeEnciphered(std::span<uint8_t> datagram, const TCipherConstants& cipher,
                                    bool expectLongKeepAlive) {
  // The length byte excludes the two leading bytes, and the rest is rounded up to whole cipher
  // blocks. If a block had 8 bytes, a length of 9 would need 2 + 16 = 18 bytes. The test below
  // also guarantees that l + 2 bytes exist.
  const std::size_t l = datagram[1];
  const std::size_t size = 2 + (l + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
  if (l == 0 || size != datagram.size() || size > kMaxTelegramSize)
    return awaiting_ ? Done(TVerdict::Type::Bad, TBadReason::Form) : TVerdict{};

  TClientRec& cell = ScratchCell(link_);
  if (!DecryptBuff_CBC(datagram, cell, cipher))
    return awaiting_ ? Done(TVerdict::Type::Bad, TBadReason::Decrypt) : TVerdict{};
  // Reached only after successful deciphering, so a rejected datagram does not move the counter.
  // It comes before the marker test because a command uses the same counter; a command also leaves
  // the pending wait open.
  link_.rxCounter = cell.rxCounter();

  // Answers carry the marker; a forwarded workstation command carries the
  // count of console number bytes in its place.
  if (datagram[2] != kMarker) return TVerdict{TVerdict::Type::Command};
  // Cuts off the block padding, so Judge sees only the bytes that the length covers.
  return Judge(datagram.first(l + 2), expectLongKeepAlive);
}

TVerdict TSimDevice::Judge(std::span<const uint8_t> plain, bool expectLongKeepAlive) {
  const std::size_t l = plain[1];
  // At least 7 means the function, console and sequence bytes read below, up to plain[7], are
  // present.
  if (l < 7) return awaiting_ ? Done(TVerdict::Type::Bad, TBadReason::Form) : TVerdict{};
  TKind kind{};
  const bool known = KindOfFunction(plain[3], kind);
  const uint8_t seq = plain[7];

  // Kind and sequence must both fit before the content is judged; otherwise a late answer to an
  // older telegram would be charged to the current one.
  if (awaiting_ && known && kind == awaited_.kind && seq == awaited_.seq) {
    if (!std::equal(identity_.console.begin(), identity_.console.end(), plain.begin() + 4))
      return Done(TVerdict::Type::Bad, TBadReason::Console);
    switch (kind) {
      case TKind::Registration:
        // The basic 7 plus two bytes of cell number, high byte first: 0x01 0x02 gives 258. Later
        // envelopes carry this number.
        if (l != 9) break;
        link_.cell = static_cast<uint16_t>(plain[8] << 8 | plain[9]);
        registered_ = true;
        return Done(TVerdict::Type::Ok);
      // The long form adds one byte, 0x01. The caller says which form is due, and the other one
      // counts as a Form error.
      case TKind::KeepAlive: {
        const bool shortForm = l == 7;
        const bool longForm = l == 8 && plain[8] == 0x01;
        if (expectLongKeepAlive ? longForm : shortForm) return Done(TVerdict::Type::Ok);
        break;
      }
      case TKind::TimeRequest:
        // 13 is the basic 7 plus six time bytes, at plain[8] to plain[13].
        if (l != 0x0D) break;
        return Done(TimePlausible(plain.data() + 8) ? TVerdict::Type::Ok : TVerdict::Type::Bad,
                    TBadReason::Content);
      case TKind::Event:
        if (l == 7) return Done(TVerdict::Type::Ok);
        break;
      case TKind::Echo:
        break;
    }
    return Done(TVerdict::Type::Bad, TBadReason::Form);
  }
  // Must come before the Bad verdicts: while keep-alive 9 is awaited, an answer to expired
  // keep-alive 8 is Late and the wait goes on. Had 8 not expired, it would end as Sequence.
  if (known && WasExpired(kind, seq)) return TVerdict{TVerdict::Type::Late};
  if (!awaiting_) return TVerdict{};
  // An echo is answered in plain form, so an enciphered answer has the wrong type whatever its
  // function.
  if (awaited_.kind == TKind::Echo) return Done(TVerdict::Type::Bad, TBadReason::Type);
  if (!known || kind != awaited_.kind) return Done(TVerdict::Type::Bad, TBadReason::Function);
  return Done(TVerdict::Type::Bad, TBadReason::Sequence);
}

}  // namespace lorvex::devsim
