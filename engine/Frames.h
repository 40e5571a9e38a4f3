// Telegram layouts the engine builds: answers to devices and the frames it
// queues for the workstation. Each builder writes the plain frame with its
// check byte into a 128-byte buffer and returns the frame's length (L + 2).
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "engine/Crc8.h"

namespace lorvex {

inline constexpr uint8_t kTypeEnvelope = 0xEA;   // envelope from a device, answers to it
inline constexpr uint8_t kTypeService = 0xE9;    // enciphered service-class telegram
inline constexpr uint8_t kTypeEvent = 0xFE;      // event / workstation frame
inline constexpr uint8_t kTypePlain = 0xEF;      // plain telegram
inline constexpr uint8_t kMarker = 0x55;

inline constexpr uint8_t kFnRegister = 0x07;      // registration restarting supervision
inline constexpr uint8_t kFnRegisterKeep = 0x87;  // registration leaving it running
inline constexpr uint8_t kFnProof = 0x04;
inline constexpr uint8_t kFnKeepAlive = 0x08;
inline constexpr uint8_t kFnEventAck = 0x09;
inline constexpr uint8_t kFnTime = 0x80;
inline constexpr uint8_t kFnEcho = 0xBC;

// Offsets of the registration telegram.
namespace reg {
inline constexpr std::size_t kConsole = 4;
inline constexpr std::size_t kSequence = 7;
inline constexpr std::size_t kSeed = 8;
inline constexpr std::size_t kIdentifier = 12;
inline constexpr std::size_t kProof = 18;
inline constexpr std::size_t kProofSize = 10;
inline constexpr uint8_t kMinLength = 27;
}  // namespace reg

inline std::size_t FinishFrame(uint8_t* f) {
  SetFrameCrc({f, static_cast<std::size_t>(f[1]) + 2});
  return static_cast<std::size_t>(f[1]) + 2;
}

// 0xEA, L, 0x55, function, N1, N2, N3, sequence, extra..., CRC
inline std::size_t BuildAnswer(uint8_t* f, uint8_t function, const uint8_t console[3],
                               uint8_t sequence, const uint8_t* extra, std::size_t extraSize) {
  std::memset(f, 0, 128);
  f[0] = kTypeEnvelope;
  f[1] = static_cast<uint8_t>(7 + extraSize);
  f[2] = kMarker;
  f[3] = function;
  f[4] = console[0];
  f[5] = console[1];
  f[6] = console[2];
  f[7] = sequence;
  if (extraSize) std::memcpy(f + 8, extra, extraSize);
  return FinishFrame(f);
}

inline std::size_t BuildRegistrationAnswer(uint8_t* f, const uint8_t console[3], uint8_t sequence,
                                           uint16_t cell) {
  const uint8_t extra[2] = {static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell)};
  return BuildAnswer(f, kFnRegister, console, sequence, extra, 2);
}

inline std::size_t BuildKeepAliveAnswer(uint8_t* f, const uint8_t console[3], uint8_t sequence,
                                        bool longForm) {
  const uint8_t extra[1] = {0x01};
  return BuildAnswer(f, kFnKeepAlive, console, sequence, extra, longForm ? 1 : 0);
}

inline std::size_t BuildTimeAnswer(uint8_t* f, const uint8_t console[3], uint8_t sequence,
                                   const std::tm& local) {
  const uint8_t extra[6] = {static_cast<uint8_t>(local.tm_year + 1900 - 2000),
                            static_cast<uint8_t>(local.tm_mon + 1),
                            static_cast<uint8_t>(local.tm_mday),
                            static_cast<uint8_t>(local.tm_hour),
                            static_cast<uint8_t>(local.tm_min),
                            static_cast<uint8_t>(local.tm_sec)};
  return BuildAnswer(f, kFnTime, console, sequence, extra, 6);
}

inline std::size_t BuildEventAck(uint8_t* f, const uint8_t console[3], uint8_t sequence) {
  return BuildAnswer(f, kFnEventAck, console, sequence, nullptr, 0);
}

// A frame of the server's making for the workstation:
// 0xFE, 0x08, 0x03, N1, N2, N3, group, packet, code, CRC
inline std::size_t BuildServerEvent(uint8_t* f, const uint8_t console[3], uint8_t group,
                                    uint8_t packet, uint8_t code) {
  std::memset(f, 0, 128);
  f[0] = kTypeEvent;
  f[1] = 0x08;
  f[2] = 0x03;
  f[3] = console[0];
  f[4] = console[1];
  f[5] = console[2];
  f[6] = group;
  f[7] = packet;
  f[8] = code;
  return FinishFrame(f);
}

}  // namespace lorvex
