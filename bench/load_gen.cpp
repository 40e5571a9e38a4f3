// Load generator for the load run: registers DEVICES devices from one
// socket, then sends their keep-alives at RATE per second for SECONDS, while
// a probe device on a socket of its own measures round trips (one
// keep-alive in flight at a time). Against the bare echo it skips the
// registration: the echo answers anything. Prints one line of key=value.
//
// Usage: load_gen --server PORT --devices N --rate R --seconds S
//                 [--no-register] [--probe-ms 10] [--cpu-pid PID] [--bogus-rate B]
// --bogus-rate floods the server with registrations whose proof is wrong,
// numbered like no device, beside the keep-alives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Crc8.h"

namespace {

using Clock = std::chrono::steady_clock;
using lorvex::TClientRec;
const lorvex::TCipherConstants kCipher = lorvex::TCipherConstants::Defaults();

struct Options {
  int serverPort = 0;
  std::size_t devices = 1000;
  double rate = 1000;
  double seconds = 10;
  bool reg = true;
  int probeMs = 10;
  int cpuPid = 0;  // process whose CPU use over the load phase is reported
  double bogusRate = 0;  // registrations with a wrong proof, from a socket of their own
};

// User + system time of a process, in seconds; 0 when it cannot be read.
double CpuSeconds(int pid) {
  if (pid <= 0) return 0;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name (which may hold blanks) start after ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int Socket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

struct Device {
  TClientRec keys;
  uint16_t cell = 0;
  uint8_t seq = 0;
  bool registered = false;
};

void Frame(std::vector<uint8_t>& f) {
  f[1] = static_cast<uint8_t>(f.size() - 1);
  f.push_back(0);
  lorvex::SetFrameCrc(f);
}

void MakeDevice(Device& d, std::size_t i) {
  // Numbers 1/0/1 upwards, skipping N3 = 0; seeds and identifiers of its own.
  const std::size_t k = i + 1;
  d.keys.setConsole(static_cast<uint8_t>(1 + k / 65536), static_cast<uint8_t>(k >> 8),
                    static_cast<uint8_t>(k));
  const uint8_t seed[4] = {0x5A, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                           static_cast<uint8_t>(i)};
  const uint8_t id[6] = {0xB0, 1, 2, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                         static_cast<uint8_t>(i)};
  lorvex::MakeDeviceKey(d.keys, seed, id, kCipher);
}

std::vector<uint8_t> Registration(Device& d, std::size_t i) {
  std::array<uint8_t, 128> proof{0xE9, 0x05, 0x55, 0x04, static_cast<uint8_t>(i),
                                 static_cast<uint8_t>(i >> 8)};
  lorvex::SetFrameCrc(std::span<uint8_t>(proof.data(), 7));
  // The server deciphers the proof with the cell's counter, which then
  // stands one further, as the device's does.
  lorvex::EncryptBuff_CBC(proof, d.keys, kCipher);
  std::vector<uint8_t> f{0xEF, 0, 0x55, 0x07, d.keys.n1(), d.keys.n2(), d.keys.n3(), 0x21};
  const uint8_t s[4] = {0x5A, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                        static_cast<uint8_t>(i)};
  const uint8_t id[6] = {0xB0, 1, 2, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                         static_cast<uint8_t>(i)};
  f.insert(f.end(), s, s + 4);
  f.insert(f.end(), id, id + 6);
  f.insert(f.end(), proof.begin(), proof.begin() + 10);
  Frame(f);
  return f;
}

std::vector<uint8_t> KeepAlive(Device& d) {
  std::vector<uint8_t> inner{0xE9, 0, 0x55, 0x08, d.keys.n1(), d.keys.n2(), d.keys.n3(), ++d.seq};
  Frame(inner);
  std::array<uint8_t, 128> b{};
  std::memcpy(b.data(), inner.data(), inner.size());
  const std::size_t n = lorvex::EncryptBuff_CBC(b, d.keys, kCipher);
  std::vector<uint8_t> f{0xEA, 0, static_cast<uint8_t>(d.cell >> 8), static_cast<uint8_t>(d.cell)};
  f.insert(f.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  Frame(f);
  return f;
}

void SendTo(int fd, int port, const std::vector<uint8_t>& f) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

ssize_t Receive(int fd, uint8_t* buf, std::size_t max, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return -1;
  return ::recv(fd, buf, max, 0);
}

// Registers devices [from, to) through fd; a window of outstanding
// registrations, each answer matched by trying the keys of the window.
std::size_t RegisterAll(int fd, int port, std::vector<Device>& devs, std::size_t from,
                        std::size_t to) {
  constexpr std::size_t kWindow = 32;
  std::size_t done = 0;
  for (std::size_t base = from; base < to; base += kWindow) {
    const std::size_t end = std::min(to, base + kWindow);
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::size_t missing = 0;
      for (std::size_t i = base; i < end; ++i) {
        if (devs[i].registered) continue;
        ++missing;
        SendTo(fd, port, Registration(devs[i], i));
      }
      if (!missing) break;
      const auto until = Clock::now() + std::chrono::milliseconds(200);
      uint8_t buf[256];
      while (missing && Clock::now() < until) {
        const ssize_t n = Receive(fd, buf, sizeof buf, 50);
        if (n <= 0) continue;
        for (std::size_t i = base; i < end; ++i) {
          if (devs[i].registered) continue;
          std::array<uint8_t, 128> b{};
          std::memcpy(b.data(), buf, static_cast<std::size_t>(n));
          TClientRec probe = devs[i].keys;
          if (!lorvex::DecryptBuff_CBC(std::span<uint8_t>(b.data(), static_cast<std::size_t>(n)),
                                       probe, kCipher))
            continue;
          devs[i].cell = static_cast<uint16_t>(b[8] << 8 | b[9]);
          devs[i].registered = true;
          ++done;
          --missing;
          break;
        }
      }
    }
  }
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--server") o.serverPort = std::atoi(next());
    else if (a == "--devices") o.devices = std::strtoul(next(), nullptr, 10);
    else if (a == "--rate") o.rate = std::atof(next());
    else if (a == "--seconds") o.seconds = std::atof(next());
    else if (a == "--no-register") o.reg = false;
    else if (a == "--probe-ms") o.probeMs = std::atoi(next());
    else if (a == "--cpu-pid") o.cpuPid = std::atoi(next());
    else if (a == "--bogus-rate") o.bogusRate = std::atof(next());
    else {
      std::fprintf(stderr, "load_gen: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.serverPort <= 0 || o.devices < 2) {
    std::fprintf(stderr, "usage: load_gen --server PORT --devices N --rate R --seconds S\n");
    return 2;
  }
  std::vector<Device> devs(o.devices);
  for (std::size_t i = 0; i < devs.size(); ++i) MakeDevice(devs[i], i);
  const int load = Socket();
  const int probeFd = Socket();
  // The last device is the probe, on its own socket.
  const std::size_t probeIndex = devs.size() - 1;
  if (o.reg) {
    const auto t0 = Clock::now();
    std::size_t ok = RegisterAll(load, o.serverPort, devs, 0, probeIndex);
    ok += RegisterAll(probeFd, o.serverPort, devs, probeIndex, devs.size());
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::fprintf(stderr, "registered %zu of %zu in %.1f s\n", ok, devs.size(), s);
  } else {
    for (std::size_t i = 0; i < devs.size(); ++i) devs[i].cell = static_cast<uint16_t>(i);
  }

  std::atomic<bool> running{true};
  std::atomic<uint64_t> answered{0};
  std::thread receiver([&] {
    uint8_t buf[256];
    while (running.load(std::memory_order_relaxed)) {
      if (Receive(load, buf, sizeof buf, 50) > 0) answered.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<double> rtt;
  uint64_t probeSent = 0, probeLost = 0;
  std::thread probe([&] {
    uint8_t buf[256];
    while (running.load(std::memory_order_relaxed)) {
      const auto t = Clock::now();
      SendTo(probeFd, o.serverPort, KeepAlive(devs[probeIndex]));
      ++probeSent;
      if (Receive(probeFd, buf, sizeof buf, 500) > 0) {
        rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      } else {
        ++probeLost;
      }
      std::this_thread::sleep_until(t + std::chrono::milliseconds(o.probeMs));
    }
  });

  std::thread bogus([&] {
    if (o.bogusRate <= 0) return;
    const int fd = Socket();
    Device fake;
    MakeDevice(fake, 0x7FFFFF);
    std::vector<uint8_t> f = Registration(fake, 0x7FFFFF);
    f.pop_back();   // the check byte, made again below
    f[4] = 250;     // a number no device of ours has
    f[20] ^= 0x55;  // the proof no longer deciphers
    Frame(f);
    const auto t0 = Clock::now();
    uint64_t n = 0;
    while (running.load(std::memory_order_relaxed)) {
      const double el = std::chrono::duration<double>(Clock::now() - t0).count();
      while (n < static_cast<uint64_t>(el * o.bogusRate)) {
        SendTo(fd, o.serverPort, f);
        ++n;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
  });
  const double cpu0 = CpuSeconds(o.cpuPid);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  uint64_t sent = 0;
  std::size_t next = 0;
  while (Clock::now() < end) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t due = static_cast<uint64_t>(elapsed * o.rate);
    while (sent < due) {
      Device& d = devs[next];
      next = (next + 1) % probeIndex;
      SendTo(load, o.serverPort, KeepAlive(d));
      ++sent;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Stragglers: wait until answers stop coming.
  uint64_t last = answered.load();
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t now = answered.load();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  const double cpu = CpuSeconds(o.cpuPid) - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  running = false;
  receiver.join();
  probe.join();
  bogus.join();
  std::sort(rtt.begin(), rtt.end());
  auto pct = [&](double p) {
    return rtt.empty() ? 0.0 : rtt[std::min(rtt.size() - 1, static_cast<std::size_t>(p * rtt.size()))];
  };
  const uint64_t got = answered.load();
  std::printf("offered=%.0f/s sent=%llu answered=%llu lost=%llu answered_rate=%.0f/s "
              "probe_p50=%.3fms probe_p99=%.3fms probe_lost=%llu/%llu cpu=%.1f%%\n",
              o.rate, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(got),
              static_cast<unsigned long long>(sent > got ? sent - got : 0), got / sendSeconds,
              pct(0.50), pct(0.99), static_cast<unsigned long long>(probeLost),
              static_cast<unsigned long long>(probeSent), o.cpuPid ? 100 * cpu / wall : 0.0);
  ::close(load);
  ::close(probeFd);
  return 0;
}
