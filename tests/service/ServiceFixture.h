// A real engine with a registered device under service, a scripted device
// that answers what the server sends it through the engine's own intake,
// and a simulated clock that moves only while a procedure waits.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "service/EngineServiceTransport.h"
#include "service/ServiceExchange.h"
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {

// One datagram the device sends back, `delayMs` after the request.
struct ScriptedReply {
  uint64_t delayMs = 10;
  Bytes data;
  std::string address;  // the device's own address when empty
};

class ServiceTest : public IntakeTest, public service::IServicePump, public service::IServiceMessages {
 public:
  static constexpr uint64_t kStepMs = 10;

  // A plain reply 0xEF, L, 0x55, code, data, check byte.
  static Bytes Plain(uint8_t code, Bytes data = {}) {
    Bytes f{0xEF, 0, 0x55, code};
    f.insert(f.end(), data.begin(), data.end());
    return Framed(f);
  }

 protected:

  ServiceTest() : transport(*engine), exchange(engine->Service(), transport, *this, *this) {
    Register(dev);
    engine->Service().SetDeviceUnderService(dev.cell);
  }

  uint64_t NowMs() override { return now; }
  void PumpOnce() override {
    now += kStepMs;
    ++pumps;
    if (onPump) onPump();
    Poll();
  }
  void Message(std::string_view line) override { lines.emplace_back(line); }

  // Answers every datagram the server has sent since the last look.
  void Poll() {
    while (seen < sender.sent.size()) {
      const Sent s = sender.sent[seen++];
      sendTimes.push_back(now);
      if (script)
        for (ScriptedReply& r : script(s, seen - 1)) queue.push_back({now + r.delayMs, std::move(r)});
    }
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->first > now) {
        ++it;
        continue;
      }
      Deliver(it->second.data, it->second.address.empty() ? dev.address : it->second.address,
              dev.port, dev.iface);
      it = queue.erase(it);
    }
  }

  // The same reply enciphered by the device (type 0xE9).
  Bytes Enciphered(uint8_t code, Bytes data = {}) {
    Bytes f{0xE9, 0, 0x55, code};
    f.insert(f.end(), data.begin(), data.end());
    f = Framed(f);
    std::array<uint8_t, 128> b{};
    std::memcpy(b.data(), f.data(), f.size());
    const std::size_t n = EncryptBuff_CBC(b, dev.keys, k);
    return Bytes(b.begin(), b.begin() + n);
  }

  // The plain datagrams the server sent, with the time each left.
  std::vector<Bytes> SentData() const {
    std::vector<Bytes> out;
    for (const Sent& s : sender.sent) out.push_back(s.data);
    return out;
  }

  TestDevice dev;
  uint64_t now = 1000000;
  uint64_t pumps = 0;
  std::size_t seen = 0;
  std::vector<uint64_t> sendTimes;
  std::function<std::vector<ScriptedReply>(const Sent&, std::size_t index)> script;
  std::function<void()> onPump;
  std::deque<std::pair<uint64_t, ScriptedReply>> queue;
  std::vector<std::string> lines;
  service::TEngineServiceTransport transport;
  service::TServiceExchange exchange;
};

}  // namespace lorvex::test
