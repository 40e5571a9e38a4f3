// The real lorvex-devsim in its boot-loader mode, and a small UDP transport
// that hands answers to the service state by the engine's delivery rules.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service/ServiceExchange.h"

namespace lorvex::service::testing {

using Clock = std::chrono::steady_clock;

// lorvex-devsim in its boot-loader mode; ended and reaped on every path.
class TBootLoaderProcess {
 public:
  explicit TBootLoaderProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      std::string path = LORVEX_DEVSIM_PATH;
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    // First line: "listening 127.0.0.1:PORT".
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[128];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const auto colon = line.rfind(':');
    if (line.starts_with("listening ") && colon != std::string::npos)
      port_ = static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  ~TBootLoaderProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Sends from one loopback socket and hands answers to the service state by
// the engine's delivery rules. The clock is simulated: it moves on only
// while nothing arrives, so a dropped answer costs a few polls of real time.
class TUdpTransport final : public IServiceTransport, public IServicePump {
 public:
  TUdpTransport(TServiceState& state, uint16_t devicePort) : state_(state), devicePort_(devicePort) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Over a socket made elsewhere (such as inside a namespace); owns it.
  TUdpTransport(TServiceState& state, int fd) : state_(state), devicePort_(0), fd_(fd) {}
  ~TUdpTransport() override { ::close(fd_); }

  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    return Send("127.0.0.1", devicePort_, bytes);
  }
  bool SendToServiceTarget(const TServiceTarget& t, std::span<const uint8_t> bytes) override {
    return Send(t.address, t.port, bytes);
  }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }

  uint64_t NowMs() override { return now_; }
  void PumpOnce() override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) {
      now_ += 200;
      return;
    }
    std::array<uint8_t, kFrameSlotSize> slot{};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, slot.data(), slot.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 2) return;
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
    if (slot[0] == 0x00 && slot[1] >= 4 && slot[1] <= 6) {
      if (state_.Target().address == host) {
        state_.DeliverTftpReply(slot.data(), static_cast<std::size_t>(n));
        state_.MoveTarget(host, ntohs(from.sin_port));
      }
      return;
    }
    const std::size_t size = static_cast<std::size_t>(slot[1]) + 2;
    if (size <= static_cast<std::size_t>(n) && ServiceReplyValid({slot.data(), size}))
      state_.DeliverReply(slot.data(), slot[3]);
  }

 private:
  bool Send(const std::string& address, uint16_t port, std::span<const uint8_t> bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  TServiceState& state_;
  uint16_t devicePort_;
  int fd_ = -1;
  uint64_t now_ = 0;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace lorvex::service::testing
