#include "service/firmware/Firmware4620.h"

#include <cstdio>
#include <optional>

#include "engine/Crc8.h"
#include "service/firmware/FirmwareFiles.h"

namespace lorvex::service::firmware {

namespace {

constexpr int kPrepareAttempts = 4;
constexpr int kPacketAttempts = 7;
constexpr uint8_t kCodeErased = 18;
constexpr uint8_t kCodeConfirm = 19;

constexpr std::string_view kTextBadFormat = "Ош.Не верный формат HEX файла.";
constexpr std::string_view kTextDone = "Обновление успешно завершено.";
constexpr std::string_view kTextFailed = "Неудачное завершение Обновления 4620/67k22.";

std::string Numbered(const char* format, int n) {
  char line[128];
  std::snprintf(line, sizeof line, format, n);
  return line;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The boot-loader command travels in the configurator's frame.
std::vector<uint8_t> BootLoaderCommand() {
  std::vector<uint8_t> f{0xFE, 0x06, 0x01, 0x7F, 0x00, 0x00, 0xD9, 0x00};
  SetFrameCrc(f);
  return f;
}

bool Confirmed(const std::array<uint8_t, kFrameSlotSize>& reply, uint8_t checksum) {
  return reply[0] == kPlainService && reply[3] == kCodeConfirm && reply[4] == 0 &&
         reply[5] == checksum;
}

class TUpdate {
 public:
  TUpdate(TServiceExchange& ex, const TFirmwareOptions& options) : ex_(ex), options_(options) {}

  bool Run(const std::string& path, bool withBootCommand) {
    TServiceState& st = ex_.State();
    st.ServiceAbort.store(false, std::memory_order_release);
    if (!options_.manufacturer) ex_.QueryVersions();
    Progress(0, 0);
    if (!RegularFile(path)) {
      ex_.Message("Загрузочный файл 4620/67k22-> (" + path +
                  ") не найден. Уточните путь к файлу.");
      return false;
    }
    const std::string name = BaseName(path);
    auto has = [&name](const char* word) { return name.find(word) != std::string::npos; };
    if (!has("67k22") && !has("4620") && !has("46k22")) {
      ex_.Message("Файл -> (" + path + ") не корректен. Ошибочный файл.");
      return false;
    }
    if (!options_.manufacturer) {
      const uint8_t chip = st.ChipType.load(std::memory_order_acquire);
      if (chip == 1 && !has("67k22")) {
        ex_.Message("Файл -> (" + path + ") не корректен(не 67k22). Ошибочный файл.");
        return false;
      }
      if (chip == 0 && !has("4620")) {
        ex_.Message("Файл -> (" + path + ") не корректен(не 4620). Ошибочный файл.");
        return false;
      }
    }
    // The whole file is read and checked before anything reaches the
    // device, so a bad file never leaves it half programmed.
    std::vector<uint8_t> raw;
    if (!ReadWholeFile(path, raw)) {
      ex_.Message("Ошибка: файл не прочитан.");
      return false;
    }
    THexError error;
    auto file = ParseIntelHex({reinterpret_cast<const char*>(raw.data()), raw.size()}, error);
    if (!file) {
      ex_.Message(kTextBadFormat);
      ex_.Message(HexErrorText(error));
      return false;
    }
    for (const THexRecord& r : file->records) {
      const std::size_t limit = options_.newBootLoader ? kMaxPacketText - 1 : kMaxOldRecordText;
      if (r.text.size() > limit) {
        ex_.Message(kTextBadFormat);
        ex_.Message(HexErrorText({r.line, "запись длиннее, чем принимает загрузчик"}));
        return false;
      }
    }
    const std::vector<THexPacket> packets = PackRecords(*file, options_.newBootLoader);
    if (packets.empty()) {
      ex_.Message(kTextBadFormat);
      return false;
    }
    if (!Prepare(withBootCommand)) return false;
    ex_.Message("Программирование.");
    Progress(0, file->size);
    return options_.newBootLoader ? TransferNew(packets, file->size)
                                  : TransferOld(packets, file->size);
  }

 private:
  void Progress(std::size_t done, std::size_t total) {
    if (options_.progress) options_.progress(done, total);
  }
  bool Aborted() { return ex_.State().ServiceAbort.load(std::memory_order_acquire); }

  bool Prepare(bool withBootCommand) {
    TServiceState& st = ex_.State();
    const auto erase = BuildServiceFrame(kPlainCommand, withBootCommand ? 19 : 18);
    for (int i = 0; i < kPrepareAttempts; ++i) {
      if (withBootCommand) {
        ex_.SendToServiceTarget(BootLoaderCommand());
        ex_.Message("Команда-\"Перейти в загрузчик 4620/67k22\".");
        ex_.Pause(1000);
      }
      st.AwaitedCode.store(kCodeErased, std::memory_order_release);
      ex_.SendToServiceTarget(erase);
      ex_.Message("Команда-\"Очистить\".");
      const bool replied = ex_.AwaitServiceReply(10000);
      if (Aborted()) {
        ex_.Message(kTextAttemptsOver);
        return false;
      }
      if (replied) {
        ex_.Message("Очистка-OK.");
        return true;
      }
      ex_.Message(Numbered("Обновление 4620/67k22 запрещено или нет ответа от прибора N-%d", i + 1));
    }
    ex_.Message(kTextAttemptsOver);
    return false;
  }

  // A repeated confirmation of the previous packet may arrive late, while
  // this one is awaited; it says nothing about this packet, so the wait
  // goes on for the rest of its time instead of sending the packet again
  // (which would draw yet another stale answer for the next one).
  bool AwaitConfirmation(uint8_t checksum) {
    TServiceState& st = ex_.State();
    IServicePump& pump = ex_.Pump();
    const uint64_t start = pump.NowMs();
    constexpr uint64_t kWaitMs = 4000;
    for (;;) {
      const uint64_t elapsed = pump.NowMs() - start;
      if (elapsed >= kWaitMs) return false;
      if (!ex_.AwaitServiceReply(static_cast<uint16_t>(kWaitMs - elapsed))) return false;
      const auto reply = st.ServiceReply();
      const bool stale = previous_ && checksum != *previous_ && Confirmed(reply, *previous_);
      if (!stale) return true;
      st.AwaitedCode.store(kCodeConfirm, std::memory_order_release);
    }
  }

  // One packet, up to seven times. The new boot loader's variant names the
  // repeat before the wait, the old one's after it.
  enum class TSent { Confirmed, Failed, Aborted };
  TSent SendPacket(const THexPacket& p, bool repeatBeforeWait) {
    TServiceState& st = ex_.State();
    for (int j = 0; j < kPacketAttempts; ++j) {
      st.AwaitedCode.store(kCodeConfirm, std::memory_order_release);
      ex_.SendToServiceTarget(Bytes(p.text));
      if (repeatBeforeWait && j > 0) ex_.Message(Numbered("Повтор пакета N-%d", counter_));
      const bool replied = AwaitConfirmation(p.lastChecksum);
      if (Aborted()) return TSent::Aborted;
      if (!repeatBeforeWait && j > 0) ex_.Message(Numbered("Повтор пакета N-%d", counter_));
      if (!replied) continue;
      if (Confirmed(st.ServiceReply(), p.lastChecksum)) {
        ++counter_;
        previous_ = p.lastChecksum;
        return TSent::Confirmed;
      }
      ex_.Message(Numbered("Не сошлась контрольная сумма в пакете N-%d", counter_));
    }
    return TSent::Failed;
  }

  bool TransferNew(const std::vector<THexPacket>& packets, std::size_t size) {
    for (const THexPacket& p : packets) {
      switch (SendPacket(p, true)) {
        case TSent::Confirmed: Progress(p.endOffset, size); break;
        case TSent::Aborted: ex_.Message(kTextAttemptsOver); return false;
        case TSent::Failed: ex_.Message(kTextFailed); return false;
      }
    }
    ex_.Message(kTextDone);
    return true;
  }

  bool TransferOld(const std::vector<THexPacket>& packets, std::size_t size) {
    for (const THexPacket& p : packets) {
      if (SendPacket(p, false) != TSent::Confirmed) {
        ex_.Message(kTextAttemptsOver);
        return false;
      }
      Progress(p.endOffset, size);
    }
    ex_.Message(kTextDone);
    return true;
  }

  TServiceExchange& ex_;
  const TFirmwareOptions& options_;
  uint16_t counter_ = 0;  // confirmed packets, as the messages show them
  std::optional<uint8_t> previous_;  // check byte of the last confirmed packet
};

}  // namespace

std::vector<THexPacket> PackRecords(const THexFile& file, bool newBootLoader) {
  std::vector<THexPacket> out;
  THexPacket current;
  for (const THexRecord& r : file.records) {
    if (r.text.size() >= kMaxPacketText) return {};
    if (!current.text.empty() &&
        (!newBootLoader || current.text.size() + r.text.size() >= kMaxPacketText)) {
      out.push_back(std::move(current));
      current = {};
    }
    current.text += r.text;
    current.lastChecksum = r.checksum;
    current.endOffset = r.endOffset;
  }
  if (!current.text.empty()) out.push_back(std::move(current));
  return out;
}

bool Update4620(TServiceExchange& exchange, const std::string& path,
                const TFirmwareOptions& options) {
  return TUpdate(exchange, options).Run(path, true);
}

bool EmergencyUpdate4620(TServiceExchange& exchange, const std::string& path,
                         const TFirmwareOptions& options) {
  exchange.State().SetTarget(options.emergencyTarget);
  return TUpdate(exchange, options).Run(path, false);
}

}  // namespace lorvex::service::firmware
