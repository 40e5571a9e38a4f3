// The two boot loaders of a device, for firmware loadings against
// lorvex-devsim: the Ethernet controller's TFTP receiver and the main
// controller's HEX loader. Each keeps what it is sent in a file (written
// through a temporary file and a rename) and can drop, repeat or corrupt its
// answers, so the server's resends can be watched.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lorvex::devsim {

// Every Nth answer is dropped, sent twice, or corrupted; 0 = never.
struct TAnswerFaults {
  uint32_t drop = 0;
  uint32_t repeat = 0;
  uint32_t corrupt = 0;
};

using TAnswers = std::vector<std::vector<uint8_t>>;

class TFaultyAnswers {
 public:
  explicit TFaultyAnswers(TAnswerFaults faults) : faults_(faults) {}
  // corrupt changes the answer so that it is still well formed but wrong.
  template <class F>
  void Add(std::vector<uint8_t> answer, TAnswers& out, F&& corrupt) {
    ++count_;
    if (Every(faults_.drop)) return;
    if (Every(faults_.corrupt)) corrupt(answer);
    if (Every(faults_.repeat)) out.push_back(answer);
    out.push_back(std::move(answer));
  }

 private:
  bool Every(uint32_t n) const { return n != 0 && count_ % n == 0; }
  TAnswerFaults faults_;
  uint64_t count_ = 0;
};

// Takes a write request and its data blocks; options of the request are
// ignored, as by a server that refuses them, so blocks are 512 bytes.
class TTftpReceiver {
 public:
  TTftpReceiver(std::string storePath, TAnswerFaults faults);
  TAnswers Take(std::span<const uint8_t> datagram);
  bool Complete() const { return complete_; }
  const std::string& RemoteName() const { return remoteName_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string storePath_;
  TFaultyAnswers answers_;
  std::string remoteName_;
  std::vector<uint8_t> file_;
  uint32_t expected_ = 0;  // next block, counted on past 65535
  bool started_ = false;
  bool complete_ = false;
  std::string problem_;
};

// Answers the version query (with the chip type), the erase and each packet
// of records: every record is checked, the image rebuilt, and the packet
// confirmed with the check byte of its last record. At the end-of-file
// record the image, from its lowest address, is stored.
class THexBootLoader {
 public:
  THexBootLoader(std::string storePath, uint8_t chip, TAnswerFaults faults);
  TAnswers Take(std::span<const uint8_t> datagram);
  bool Complete() const { return complete_; }
  const std::string& Problem() const { return problem_; }
  uint32_t Packets() const { return packets_; }

 private:
  std::vector<uint8_t> Reply(uint8_t code, std::vector<uint8_t> data) const;
  bool Apply(const std::string& packet, uint8_t& lastChecksum);

  std::string storePath_;
  uint8_t chip_;
  TFaultyAnswers answers_;
  bool erased_ = false;
  std::map<uint32_t, uint8_t> image_;
  uint32_t base_ = 0;
  bool segmented_ = false;
  std::string lastPacket_;
  uint32_t packets_ = 0;
  bool complete_ = false;
  std::string problem_;
};

// The boot loader of devices played against a server: the datagrams from
// the server that belong to it (TFTP, the boot-loader commands, the erase,
// the version query, records) are answered here instead of by the device.
class TDeviceBootLoader {
 public:
  TDeviceBootLoader(bool tftp, const std::string& storePath, uint8_t chip, TAnswerFaults faults)
      : tftp_(tftp), tftpReceiver_(storePath, faults), hexLoader_(storePath, chip, faults) {}
  bool Offer(std::span<const uint8_t> datagram, TAnswers& out);

 private:
  bool tftp_;
  TTftpReceiver tftpReceiver_;
  THexBootLoader hexLoader_;
};

// With --server as well as --boot-loader, the devices play the boot loader:
// takes the boot-loader options out of argv (argc shrinks) and makes it.
std::string TakeDeviceBootLoader(int& argc, char** argv, std::unique_ptr<TDeviceBootLoader>& out);
bool HasServerOption(int argc, char** argv);

// lorvex-devsim --boot-loader tftp|hex ...: runs one boot loader on a socket
// of its own until the time is up or a signal comes.
bool IsBootLoaderRun(int argc, char** argv);
int RunBootLoader(int argc, char** argv);
std::string BootLoaderHelp();

}  // namespace lorvex::devsim
