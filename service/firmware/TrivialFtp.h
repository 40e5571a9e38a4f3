// The 87J60 boot loader's TFTP client (write only). It owns no socket:
// packets leave through the exchange's SendToServiceTarget, and the
// engine's capture of TFTP answers from the target (TftpReply) brings the
// acknowledgements back and moves the target to the port they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/ServiceExchange.h"
#include "service/firmware/FirmwareOptions.h"

namespace lorvex::service::firmware {

enum class TIdTFTPMode { tfNetAscii, tfOctet };

inline constexpr std::size_t kTftpBlock = 512;

class TIdTrivialFTP {
 public:
  explicit TIdTrivialFTP(TServiceExchange& exchange) : exchange_(exchange) {}

  TIdTFTPMode TransferMode = TIdTFTPMode::tfOctet;
  int RequestedBlockSize = 1500;  // asked for in the request; blocks stay 512 bytes
  std::string Host;               // the target's address, for messages
  bool NewBootLoader = true;      // false: data go to port 69 after the request
  TProgressFn Progress;

  const char* ModeText() const { return TransferMode == TIdTFTPMode::tfOctet ? "octet" : "netascii"; }

  // Reads the whole file first; a file that cannot be read sends nothing.
  bool SendFile(const std::string& path, const std::string& remoteName, bool withBootCommand);
  // True only when the device acknowledged the last block.
  bool SendStream(std::span<const uint8_t> data, const std::string& remoteName,
                  bool withBootCommand);
  // The next TFTP answer from the target, or nothing on time-out or abort.
  std::optional<std::string> WaitAck(uint16_t timeoutMs);

  std::vector<uint8_t> WriteRequest(const std::string& remoteName) const;

 private:
  bool Aborted() const;
  void FinalReport(bool complete);

  TServiceExchange& exchange_;
};

// Fixed texts of the 87J60 loading.
inline constexpr std::string_view kTextTftpDone = "Обновление 87J60 успешно завершено!";
inline constexpr std::string_view kTextTftpFailed = "Ошибка при Обновлении 87J60, или запрещено обновление.";
inline constexpr std::string_view kTextTftpStopped = "Загрузка 87J60 прервана!";

}  // namespace lorvex::service::firmware
