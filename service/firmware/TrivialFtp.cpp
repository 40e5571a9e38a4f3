#include "service/firmware/TrivialFtp.h"

#include <algorithm>
#include <cstdio>

#include "service/firmware/FirmwareFiles.h"

namespace lorvex::service::firmware {

namespace {

constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;
constexpr uint16_t kOpOptionAck = 6;
constexpr int kRequestAttempts = 4;
constexpr uint16_t kRequestWaitMs = 6000;
constexpr uint16_t kBlockWaitMs = 4000;
constexpr int kMaxRetries = 10;
constexpr uint16_t kOldLoaderPort = 69;

int Opcode(const std::string& a) {
  if (a.size() < 2) return -1;
  return static_cast<uint8_t>(a[0]) << 8 | static_cast<uint8_t>(a[1]);
}

// The text of an error packet (code, then a zero-ended message), shown only
// as printable characters.
std::string ErrorPacketText(const std::string& a) {
  unsigned code = a.size() >= 4 ? (static_cast<uint8_t>(a[2]) << 8 | static_cast<uint8_t>(a[3])) : 0;
  std::string text;
  for (std::size_t i = 4; i < a.size() && a[i] != '\0' && text.size() < 100; ++i) {
    const char c = a[i];
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  char line[160];
  std::snprintf(line, sizeof line, "Ошибка 5 в ответе (код %u): %s", code, text.c_str());
  return line;
}

std::string Numbered(const char* format, int n) {
  char line[96];
  std::snprintf(line, sizeof line, format, n);
  return line;
}

}  // namespace

std::vector<uint8_t> TIdTrivialFTP::WriteRequest(const std::string& remoteName) const {
  std::vector<uint8_t> p{0x00, 0x02};
  auto add = [&p](std::string_view s) {
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
  };
  add(remoteName);
  add(ModeText());
  add("blksize");
  add(std::to_string(RequestedBlockSize));
  return p;
}

bool TIdTrivialFTP::Aborted() const {
  return exchange_.State().ServiceAbort.load(std::memory_order_acquire);
}

std::optional<std::string> TIdTrivialFTP::WaitAck(uint16_t timeoutMs) {
  TServiceState& st = exchange_.State();
  IServicePump& pump = exchange_.Pump();
  pump.WaitProgress(0, timeoutMs);
  const uint64_t start = pump.NowMs();
  for (;;) {
    if (Aborted()) return std::nullopt;
    if (st.TftpReplyFlag.exchange(false, std::memory_order_acq_rel)) return st.TftpReply();
    const uint64_t elapsed = pump.NowMs() - start;
    pump.WaitProgress(static_cast<uint32_t>(elapsed), timeoutMs);
    if (elapsed >= timeoutMs) return std::nullopt;
    pump.PumpOnce();
  }
}

void TIdTrivialFTP::FinalReport(bool complete) {
  if (complete) {
    exchange_.Message(kTextTftpDone);
  } else {
    exchange_.Message(kTextTftpFailed);
    exchange_.Message(kTextTftpStopped);
  }
}

bool TIdTrivialFTP::SendFile(const std::string& path, const std::string& remoteName,
                             bool withBootCommand) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, data)) return false;
  return SendStream(data, remoteName, withBootCommand);
}

bool TIdTrivialFTP::SendStream(std::span<const uint8_t> data, const std::string& remoteName,
                               bool withBootCommand) {
  TServiceState& st = exchange_.State();
  const std::size_t total = data.size();
  if (Progress) Progress(0, total);

  // An answer may come back at once: the flag is cleared before each send,
  // never after it, so that no acknowledgement is lost.
  std::vector<uint8_t> packet;
  auto send = [&](std::span<const uint8_t> p) {
    st.TftpReplyFlag.store(false, std::memory_order_release);
    exchange_.SendToServiceTarget(p);
  };

  std::optional<std::string> pending;
  const std::vector<uint8_t> request = WriteRequest(remoteName);
  for (int k = 1; k <= kRequestAttempts && !pending; ++k) {
    if (withBootCommand) {
      exchange_.SendToRecordedDevice(BuildServiceFrame(kPlainService, 17));
      exchange_.Message("Команда-\"Перейти в загрузчик 87J60\".");
      exchange_.Pause(2000);
    }
    send(request);
    char line[48];
    std::snprintf(line, sizeof line, "Init.Block%d N=%d.", 0, k);
    exchange_.Message(line);
    exchange_.Message("Ожидание ответа.");
    if (Aborted()) {
      FinalReport(false);
      return false;
    }
    std::optional<std::string> a = WaitAck(kRequestWaitMs);
    if (!a || a->empty()) continue;
    if (*a == std::string("\x00\x04\x00\x00", 4)) {
      exchange_.Message("Init.Block-OK.");
      pending = std::move(a);
    } else if (Opcode(*a) == kOpError) {
      // The device refused the file: there is nothing to resend.
      exchange_.Message(ErrorPacketText(*a));
      FinalReport(false);
      return false;
    }
  }
  if (!pending) {
    exchange_.Pump().WaitProgress(0, kRequestWaitMs);
    exchange_.Message("Нет ACK от Прибора.");
    exchange_.Message("Запрос прерван.");
    st.ServiceAbort.store(true, std::memory_order_release);
    FinalReport(false);
    return false;
  }

  exchange_.Pump().WaitProgress(0, kBlockWaitMs);
  if (!NewBootLoader) {
    TServiceTarget t = st.Target();
    t.port = kOldLoaderPort;
    st.SetTarget(t);
  }
  int block = 1;       // 0..65535
  long lastBuilt = 0;  // -1 after a wrap, before block 0 is built
  bool lastFlag = false;
  std::size_t offset = 0;
  int retry = 0;
  for (;;) {
    std::string answer;
    if (!pending) {
      if (Aborted()) break;
      std::optional<std::string> a = WaitAck(kBlockWaitMs);
      if (!a) {
        if (retry > kMaxRetries) break;
        exchange_.Message(Numbered("Повтор пакета N-%d", block));
        send(packet);
        ++retry;
        continue;
      }
      if (a->empty()) {
        if (lastFlag || retry > kMaxRetries) break;
        exchange_.Message(Numbered("Пустой ответ.Повтор пакета N-%d", block));
        send(packet);
        ++retry;
        continue;
      }
      answer = std::move(*a);
    } else {
      answer = std::move(*pending);
      pending.reset();
    }

    const int op = Opcode(answer);
    if (op == kOpAck && answer.size() >= 4) {
      const int acked = static_cast<uint8_t>(answer[2]) << 8 | static_cast<uint8_t>(answer[3]);
      // Only the acknowledgement of the block just sent moves on; an older
      // one sends the current block again.
      if (lastBuilt >= 0 && acked == (lastBuilt & 0xFFFF)) {
        if (lastFlag) {
          FinalReport(true);
          return true;
        }
        if (acked == 0xFFFF) {
          block = 0;
          lastBuilt = -1;
        } else {
          block = acked + 1;
        }
      }
    } else if (op == kOpError) {
      exchange_.Message(ErrorPacketText(answer));
      break;
    } else if (op == kOpOptionAck) {
      exchange_.Message(Numbered("Ошибка 6 в ответе.Повтор пакета N-%d", block));
      if (retry >= kMaxRetries) break;
      send(packet);
      ++retry;
      continue;
    }

    if (block > lastBuilt) {
      const std::size_t n = std::min(kTftpBlock, total - offset);
      packet.assign({0x00, 0x03, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)});
      packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                    data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      offset += n;
      if (Progress) Progress(offset, total);
      if (n < kTftpBlock) lastFlag = true;
      lastBuilt = block;
    }
    send(packet);
    retry = 0;
  }
  FinalReport(false);
  return false;
}

}  // namespace lorvex::service::firmware
