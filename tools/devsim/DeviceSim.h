// One simulated object device: its identity, its key and counters, the
// telegrams it sends and the checks on what the server answers. No sockets
// here; the runner moves the bytes.
//
// A device waits for one answer at a time, so every datagram the server
// sends it is taken as the answer to the telegram awaited, unless it is a
// workstation command or a late answer to a telegram already given up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/Cipher.h"

namespace lorvex::devsim {

enum class TKind : uint8_t { Registration, KeepAlive, TimeRequest, Event, Echo };
inline constexpr std::size_t kKindCount = 5;
// Names used in the summary: "registration", "keepalive", "time", "event", "echo".
const char* KindName(TKind kind);

// Why an answer was not accepted.
enum class TBadReason : uint8_t {
  Crc,       // plain answer with a wrong check byte
  Decrypt,   // no chaining value in the look-ahead gives a valid check byte
  Type,      // frame type or marker not the one of the awaited answer
  Function,  // another function code than the awaited one
  Console,   // another console number
  Sequence,  // the sequence byte of the telegram is not echoed
  Form,      // length or layout wrong (also the keep-alive answer's form)
  Content,   // echo not returned unchanged, time answer out of range
};
inline constexpr std::size_t kBadReasonCount = 8;
const char* BadReasonName(TBadReason reason);

using TConsole = std::array<uint8_t, 3>;

// Packs a console number into 24 bits (N1 highest), so numbers sort as the
// workstation counts them.
constexpr uint32_t ConsoleKey(const TConsole& c) {
  return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2];
}

struct TDeviceIdentity {
  TConsole console{};
  std::array<uint8_t, 4> seed{};
  std::array<uint8_t, 6> identifier{};
  std::array<uint8_t, 2> unique{};  // U0, U1
};

// What a registered device keeps: enough to go on talking to the server
// after a restart of the simulator.
struct TDeviceLink {
  TConsole console{};
  uint16_t cell = 0;
  std::array<uint8_t, kCipherKeySize> key{};
  uint32_t txCounter = 0;
  uint32_t rxCounter = 0;
  std::array<uint8_t, 2> unique{};
};

// What became of one datagram from the server.
struct TVerdict {
  enum class Type : uint8_t {
    Ok,       // the awaited answer, correct; the awaited telegram is done
    Bad,      // taken as the awaited answer but wrong; the awaited telegram is done
    Late,     // a correct answer to a telegram given up before
    Command,  // a workstation command forwarded by the server
    Stray,    // nothing awaited and nothing it could belong to
  };
  Type type = Type::Stray;
  TKind kind = TKind::KeepAlive;  // of the awaited telegram (Ok, Bad)
  TBadReason reason = TBadReason::Form;
};

class TSimDevice {
 public:
  using TBuffer = std::span<uint8_t, kMaxTelegramSize>;

  TSimDevice() = default;
  explicit TSimDevice(const TDeviceIdentity& identity);

  // Takes the key, counters and cell of an earlier registration.
  void Restore(const TDeviceLink& link);
  bool Registered() const { return registered_; }
  const TDeviceLink& Link() const { return link_; }
  const TConsole& Console() const { return identity_.console; }

  // Each Build* writes one datagram, makes it the telegram awaiting an
  // answer and returns its length.
  std::size_t BuildRegistration(uint8_t function, const TCipherConstants& cipher, TBuffer out);
  std::size_t BuildKeepAlive(const TCipherConstants& cipher, TBuffer out);
  std::size_t BuildTimeRequest(const TCipherConstants& cipher, TBuffer out);
  std::size_t BuildEvent(uint8_t code, const TCipherConstants& cipher, TBuffer out);
  std::size_t BuildEcho(TBuffer out);

  bool Awaiting() const { return awaiting_; }
  TKind AwaitedKind() const { return awaited_.kind; }
  uint8_t AwaitedSequence() const { return awaited_.seq; }
  // Gives up the awaited telegram; a later answer to it is then Late.
  void Expire();

  // Checks one datagram from the server. May decipher it in place.
  TVerdict TakeAnswer(std::span<uint8_t> datagram, const TCipherConstants& cipher,
                      bool expectLongKeepAlive);

 private:
  struct TAwaited {
    TKind kind = TKind::KeepAlive;
    uint8_t seq = 0;
  };
  static constexpr std::size_t kExpiredKept = 4;
  static constexpr std::size_t kEchoSize = 10;

  uint8_t NextSequence(uint8_t avoid);
  std::size_t BuildServiceTelegram(uint8_t function, TKind kind, const TCipherConstants& cipher,
                                   TBuffer out);
  // Enciphers the plain inner telegram in place and wraps it for the cell.
  std::size_t Envelope(std::span<uint8_t> inner, const TCipherConstants& cipher, TBuffer out);
  void Await(TKind kind, uint8_t seq);
  TVerdict TakePlain(std::span<const uint8_t> datagram);
  TVerdict TakeEnciphered(std::span<uint8_t> datagram, const TCipherConstants& cipher,
                          bool expectLongKeepAlive);
  TVerdict Judge(std::span<const uint8_t> plain, bool expectLongKeepAlive);
  bool WasExpired(TKind kind, uint8_t seq) const;
  TVerdict Done(TVerdict::Type type, TBadReason reason = TBadReason::Form);

  TDeviceIdentity identity_{};
  TDeviceLink link_{};
  bool registered_ = false;
  uint8_t seq_ = 0;
  uint8_t lastKeepAliveSeq_ = 0;
  uint8_t lastEventSeq_ = 0;
  bool awaiting_ = false;
  TAwaited awaited_{};
  std::array<TAwaited, kExpiredKept> expired_{};
  std::size_t expiredCount_ = 0;
  std::size_t expiredNext_ = 0;
  std::array<uint8_t, kEchoSize> echo_{};
};

}  // namespace lorvex::devsim
