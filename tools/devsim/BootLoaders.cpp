#include "tools/devsim/BootLoaders.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>

#include "engine/Crc8.h"
#include "service/firmware/IntelHex.h"
#include "tools/common/NumberText.h"
#include "tools/common/OptionWalk.h"

namespace lorvex::devsim {

namespace {

namespace fw = lorvex::service::firmware;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxStored = std::size_t{16} << 20;

std::vector<uint8_t> TftpAck(uint32_t block) {
  return {0x00, 0x04, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

std::vector<uint8_t> TftpError(uint16_t code, std::string_view text) {
  std::vector<uint8_t> p(4 + text.size() + 1, 0);
  p[1] = 0x05;
  p[2] = static_cast<uint8_t>(code >> 8);
  p[3] = static_cast<uint8_t>(code);
  std::memcpy(p.data() + 4, text.data(), text.size());
  return p;
}

// An older block's number: the client must send its current block again.
void OlderAck(std::vector<uint8_t>& a) {
  const uint16_t b = static_cast<uint16_t>((a[2] << 8 | a[3]) - 1);
  a[2] = static_cast<uint8_t>(b >> 8);
  a[3] = static_cast<uint8_t>(b);
}

bool StoreFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& problem) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      problem = "cannot write " + temp;
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    problem = "cannot rename " + temp + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

TTftpReceiver::TTftpReceiver(std::string storePath, TAnswerFaults faults)
    : storePath_(std::move(storePath)), answers_(faults) {}

TAnswers TTftpReceiver::Take(std::span<const uint8_t> d) {
  TAnswers out;
  if (d.size() < 4 || d[0] != 0x00) return out;
  if (d[1] == 0x02) {
    // name, 0, mode, 0, options...: only the name is kept.
    const auto* name = reinterpret_cast<const char*>(d.data() + 2);
    remoteName_.assign(name, strnlen(name, d.size() - 2));
    file_.clear();
    expected_ = 1;
    started_ = true;
    complete_ = false;
    answers_.Add(TftpAck(0), out, OlderAck);
    return out;
  }
  if (d[1] != 0x03) return out;
  if (!started_) {
    out.push_back(TftpError(5, "Unknown transfer ID"));
    return out;
  }
  const uint32_t block = static_cast<uint32_t>(d[2] << 8 | d[3]);
  if (block == (expected_ & 0xFFFF) && !complete_) {
    const std::size_t n = d.size() - 4;
    if (file_.size() + n > kMaxStored) {
      out.push_back(TftpError(3, "Disk full or allocation exceeded"));
      started_ = false;
      return out;
    }
    file_.insert(file_.end(), d.begin() + 4, d.end());
    ++expected_;
    if (n < kBlock) complete_ = StoreFile(storePath_, file_, problem_);
  } else if (block != ((expected_ - 1) & 0xFFFF)) {
    return out;  // neither the next block nor a repeat of the last one
  }
  answers_.Add(TftpAck(block), out, OlderAck);
  return out;
}

THexBootLoader::THexBootLoader(std::string storePath, uint8_t chip, TAnswerFaults faults)
    : storePath_(std::move(storePath)), chip_(chip), answers_(faults) {}

std::vector<uint8_t> THexBootLoader::Reply(uint8_t code, std::vector<uint8_t> data) const {
  std::vector<uint8_t> f(5 + data.size(), 0);
  f[0] = 0xEF;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = 0x55;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}

bool THexBootLoader::Apply(const std::string& packet, uint8_t& lastChecksum) {
  // Every record is checked before any of them is written.
  std::vector<fw::THexRecord> records;
  std::size_t pos = 0;
  while (pos < packet.size()) {
    if (packet.size() - pos < 11 || packet[pos] != ':') {
      problem_ = "packet " + std::to_string(packets_) + ": not a record at " + std::to_string(pos);
      return false;
    }
    unsigned count = 0;
    if (std::sscanf(packet.c_str() + pos + 1, "%2X", &count) != 1) {
      problem_ = "packet " + std::to_string(packets_) + ": bad count";
      return false;
    }
    const std::size_t n = 2 * count + 11;
    fw::THexError error;
    auto r = fw::ParseHexRecord(std::string_view(packet).substr(pos, n), error);
    if (!r) {
      problem_ = "packet " + std::to_string(packets_) + ": " + error.reason;
      return false;
    }
    records.push_back(std::move(*r));
    pos += n;
  }
  for (const fw::THexRecord& r : records) {
    switch (r.type) {
      case fw::THexRecordType::ExtendedSegment:
        base_ = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
        segmented_ = true;
        break;
      case fw::THexRecordType::ExtendedLinear:
        base_ = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
        segmented_ = false;
        break;
      case fw::THexRecordType::Data:
        for (std::size_t i = 0; i < r.data.size(); ++i) {
          const uint32_t offset = static_cast<uint32_t>(r.address + i);
          image_[segmented_ ? base_ + (offset & 0xFFFF) : base_ + offset] = r.data[i];
        }
        break;
      case fw::THexRecordType::EndOfFile: {
        auto flat = fw::FlatImage(image_);
        if (!flat) {
          problem_ = "image too large to store";
          return false;
        }
        complete_ = StoreFile(storePath_, *flat, problem_);
        break;
      }
      default: break;
    }
  }
  lastChecksum = records.back().checksum;
  return true;
}

TAnswers THexBootLoader::Take(std::span<const uint8_t> d) {
  TAnswers out;
  if (d.empty()) return out;
  auto corruptConfirm = [](std::vector<uint8_t>& a) {
    if (a.size() > 6) {
      a[5] ^= 0x5A;
      SetFrameCrc(a);
    }
  };
  if (d[0] == 0xFE && d.size() == 5 && d[2] == 0x55 && FrameValid(d)) {
    if (d[3] == 21) {
      answers_.Add(Reply(21, {1, 1, 0, 0, 0, chip_}), out, [](std::vector<uint8_t>&) {});
    } else if (d[3] == 18 || d[3] == 19) {
      image_.clear();
      base_ = 0;
      segmented_ = false;
      lastPacket_.clear();
      complete_ = false;
      erased_ = true;
      answers_.Add(Reply(18, {}), out, [](std::vector<uint8_t>&) {});
    }
    return out;
  }
  if (d[0] != ':') return out;
  const std::string packet(d.begin(), d.end());
  uint8_t checksum = 0;
  if (!erased_) {
    out.push_back(Reply(19, {1, 0}));
    return out;
  }
  if (packet == lastPacket_) {
    // A resend after a lost confirmation: confirm again, write nothing.
    fw::THexError error;
    const std::size_t at = packet.rfind(':');
    auto last = fw::ParseHexRecord(std::string_view(packet).substr(at), error);
    answers_.Add(Reply(19, {0, last ? last->checksum : uint8_t{0}}), out, corruptConfirm);
    return out;
  }
  if (!Apply(packet, checksum)) {
    out.push_back(Reply(19, {1, 0}));
    return out;
  }
  ++packets_;
  lastPacket_ = packet;
  answers_.Add(Reply(19, {0, checksum}), out, corruptConfirm);
  return out;
}

// --- the program's boot-loader mode -------------------------------------

namespace {

volatile std::sig_atomic_t gBootStop = 0;
void OnBootSignal(int) { gBootStop = 1; }

struct TBootOption {
  std::string_view name;
  bool takesValue;
  std::function<std::string(std::string_view)> take;
};

struct TBootConfig {
  std::string kind;
  sockaddr_in listen{};
  std::string store;
  TAnswerFaults faults;
  uint8_t chip = 0;
  double duration = 600;
  bool quiet = false;
  bool help = false;
};

bool ParseListen(std::string_view text, sockaddr_in& out) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string host(text.substr(0, colon));
  uint64_t port = 0;
  if (!tools::ParseUnsigned(text.substr(colon + 1), 65535, port)) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  out = a;
  return true;
}

std::string ParseBoot(int argc, char** argv, TBootConfig& c) {
  ParseListen("127.0.0.1:0", c.listen);
  auto every = [](uint32_t& target, const char* what) {
    return [&target, what](std::string_view v) {
      uint64_t n = 0;
      if (!tools::ParseUnsigned(v, 1000000, n)) return std::string(what) + " needs a number from 0 to 1000000";
      target = static_cast<uint32_t>(n);
      return std::string{};
    };
  };
  const std::vector<TBootOption> options = {
      {"--help", false, [&](std::string_view) { c.help = true; return std::string{}; }},
      {"--boot-loader", true,
       [&](std::string_view v) {
         if (v != "tftp" && v != "hex") return std::string("--boot-loader needs tftp or hex");
         c.kind = std::string(v);
         return std::string{};
       }},
      {"--listen", true,
       [&](std::string_view v) {
         if (!ParseListen(v, c.listen)) return std::string("--listen needs IPV4:PORT (port 0: any)");
         return std::string{};
       }},
      {"--store", true,
       [&](std::string_view v) {
         if (v.empty()) return std::string("--store needs a path");
         c.store = std::string(v);
         return std::string{};
       }},
      {"--drop", true, every(c.faults.drop, "--drop")},
      {"--repeat", true, every(c.faults.repeat, "--repeat")},
      {"--corrupt", true, every(c.faults.corrupt, "--corrupt")},
      {"--chip", true,
       [&](std::string_view v) {
         uint64_t n = 0;
         if (!tools::ParseUnsigned(v, 2, n)) return std::string("--chip needs 0 (4620), 1 (67k22) or 2 (46k22)");
         c.chip = static_cast<uint8_t>(n);
         return std::string{};
       }},
      {"--duration", true,
       [&](std::string_view v) {
         if (!tools::ParseSeconds(v, 86400, c.duration))
           return std::string("--duration needs seconds from 0 to 86400");
         return std::string{};
       }},
      {"--quiet", false, [&](std::string_view) { c.quiet = true; return std::string{}; }},
  };
  std::string e = tools::WalkOptions(argc, argv, options);
  if (!e.empty() || c.help) return e;
  if (c.store.empty()) return "--boot-loader needs --store FILE";
  return {};
}

}  // namespace

bool TDeviceBootLoader::Offer(std::span<const uint8_t> d, TAnswers& out) {
  if (d.size() < 2) return false;
  const bool tftpPacket = d[0] == 0x00 && (d[1] == 0x02 || d[1] == 0x03);
  const bool tftpCommand = d.size() == 5 && d[0] == 0xEF && d[2] == 0x55 && d[3] == 17;
  const bool hexCommand = d[0] == 0xFE && ((d.size() == 5 && d[2] == 0x55 &&
                                            (d[3] == 18 || d[3] == 19 || d[3] == 21)) ||
                                           (d.size() == 8 && d[6] == 0xD9));
  const bool record = d[0] == ':';
  if (tftp_) {
    if (tftpCommand) return true;  // already "in" the boot loader
    if (!tftpPacket) return false;
    out = tftpReceiver_.Take(d);
    return true;
  }
  if (!hexCommand && !record) return false;
  out = hexLoader_.Take(d);
  return true;
}

bool HasServerOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--server" || a.starts_with("--server=")) return true;
  }
  return false;
}

std::string TakeDeviceBootLoader(int& argc, char** argv, std::unique_ptr<TDeviceBootLoader>& out) {
  static constexpr std::string_view kOwn[] = {"--boot-loader", "--store", "--drop",
                                              "--repeat",      "--corrupt", "--chip"};
  std::vector<char*> boot{argv[0]};
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const std::string_view name = a.substr(0, a.find('='));
    bool own = false;
    for (std::string_view o : kOwn) own = own || name == o;
    if (!own) {
      argv[kept++] = argv[i];
      continue;
    }
    boot.push_back(argv[i]);
    if (a.find('=') == std::string_view::npos && i + 1 < argc) boot.push_back(argv[++i]);
  }
  argc = kept;
  TBootConfig c;
  std::string e = ParseBoot(static_cast<int>(boot.size()), boot.data(), c);
  if (!e.empty()) return e;
  out = std::make_unique<TDeviceBootLoader>(c.kind == "tftp", c.store, c.chip, c.faults);
  return {};
}

bool IsBootLoaderRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--boot-loader" || a.starts_with("--boot-loader=")) return true;
  }
  return false;
}

std::string BootLoaderHelp() {
  return "lorvex-devsim --boot-loader tftp|hex --store FILE [options]\n"
         "  Plays a device's boot loader on a socket of its own; prints the address it\n"
         "  listens on as the first line of standard output.\n"
         "  tftp: the 87J60 TFTP receiver; stores the file it is written.\n"
         "  hex:  the 4620/67K22 HEX loader; answers the version query, the erase and\n"
         "        each packet of records, and stores the rebuilt binary image.\n"
         "  --listen IPV4:PORT   where to listen (default 127.0.0.1:0, any port)\n"
         "  --store FILE         where the received file or image goes\n"
         "  --drop N             drop every Nth answer\n"
         "  --repeat N           send every Nth answer twice\n"
         "  --corrupt N          corrupt every Nth answer (an older block, a wrong check byte)\n"
         "  --chip 0|1|2         controller reported to the version query (hex; default 0)\n"
         "  --duration S         seconds to run at most (default 600)\n"
         "  --quiet              no messages on standard error\n"
         "  Exit status: 0 when a whole file was stored, 1 otherwise, 2 bad usage.\n"
         "  With --server as well, the simulated devices play this boot loader: what\n"
         "  the server sends them for it is answered on each device's own socket.\n";
}

int RunBootLoader(int argc, char** argv) {
  TBootConfig c;
  if (std::string e = ParseBoot(argc, argv, c); !e.empty()) {
    std::fprintf(stderr, "lorvex-devsim: %s\n", e.c_str());
    return 2;
  }
  if (c.help) {
    std::fputs(BootLoaderHelp().c_str(), stdout);
    return 0;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&c.listen), sizeof c.listen) != 0) {
    std::fprintf(stderr, "lorvex-devsim: cannot listen: %s\n", std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 2;
  }
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &bound.sin_addr, host, sizeof host);
  std::printf("listening %s:%u\n", host, ntohs(bound.sin_port));
  std::fflush(stdout);

  struct sigaction sa {};
  sa.sa_handler = OnBootSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  TTftpReceiver tftp(c.store, c.faults);
  THexBootLoader hex(c.store, c.chip, c.faults);
  const bool isTftp = c.kind == "tftp";
  bool reported = false;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(c.duration));
  std::vector<uint8_t> buf(2048);
  while (!gBootStop && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;
    const std::span<const uint8_t> d(buf.data(), static_cast<std::size_t>(n));
    const TAnswers answers = isTftp ? tftp.Take(d) : hex.Take(d);
    for (const auto& a : answers)
      ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<const sockaddr*>(&from), flen);
    const bool complete = isTftp ? tftp.Complete() : hex.Complete();
    if (complete && !reported && !c.quiet)
      std::fprintf(stderr, "lorvex-devsim: stored %s\n", c.store.c_str());
    reported = reported || complete;
    const std::string& problem = isTftp ? tftp.Problem() : hex.Problem();
    if (!problem.empty() && !c.quiet) std::fprintf(stderr, "lorvex-devsim: %s\n", problem.c_str());
  }
  ::close(fd);
  return reported ? 0 : 1;
}

}  // namespace lorvex::devsim
