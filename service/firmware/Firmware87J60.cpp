#include "service/firmware/Firmware87J60.h"

#include <filesystem>
#include <system_error>

#include "service/firmware/FirmwareFiles.h"
#include "service/firmware/TrivialFtp.h"

namespace lorvex::service::firmware {

namespace {

bool Transfer(TServiceExchange& exchange, const std::string& path, const TFirmwareOptions& options,
              bool withBootCommand) {
  // The window's settings of its TFTP component.
  TIdTrivialFTP ftp(exchange);
  ftp.TransferMode = TIdTFTPMode::tfNetAscii;
  ftp.RequestedBlockSize = 2048;
  ftp.Host = exchange.State().Target().address;
  ftp.NewBootLoader = options.newBootLoader;
  ftp.Progress = options.progress;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, data)) {
    exchange.Message("Ошибка: файл не прочитан.");
    return false;
  }
  return ftp.SendStream(data, BaseName(path), withBootCommand);
}

}  // namespace

bool Load87J60(TServiceExchange& exchange, const std::string& path,
               const TFirmwareOptions& options) {
  exchange.State().ServiceAbort.store(false, std::memory_order_release);
  if (options.progress) options.progress(0, 0);
  if (!RegularFile(path)) {
    exchange.Message("Загрузочный файл 87J60-> (" + path + ") не найден. Уточните путь к файлу.");
    return false;
  }
  if (BaseName(path).find("87j60") == std::string::npos) {
    exchange.Message("Файл -> (" + path + ") не корректен. Ошибочный файл.");
    return false;
  }
  return Transfer(exchange, path, options, true);
}

bool EmergencyLoad87J60(TServiceExchange& exchange, const std::string& path,
                        const TFirmwareOptions& options) {
  exchange.State().ServiceAbort.store(false, std::memory_order_release);
  exchange.State().SetTarget(options.emergencyTarget);
  if (options.progress) options.progress(0, 0);
  if (!RegularFile(path)) {
    exchange.Message("Загрузочный файл не найден. Уточните путь к файлу.");
    return false;
  }
  return Transfer(exchange, path, options, false);
}

}  // namespace lorvex::service::firmware
