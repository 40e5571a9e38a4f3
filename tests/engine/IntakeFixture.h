// A device model and an engine with a capturing sender, for driving the
// intake one datagram at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "engine/Cipher.h"
#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "engine/Intake.h"
#include "engine/ReportQueue.h"

namespace lorvex::test {

using Bytes = std::vector<uint8_t>;

// Byte 1 must already be there as a placeholder. The length counts neither the header nor itself
// but does count the check byte's place less one: 9 bytes in give length 8 and 10 bytes out, so a
// frame is always its length plus 2. The check byte is set last, when the rest is complete.
inline Bytes Framed(Bytes f) {
  f[1] = static_cast<uint8_t>(f.size() - 1);
  f.push_back(0);
  SetFrameCrc(f);
  return f;
}

// The device side of the protocol: the same key derivation and counters.
struct TestDevice {
  std::array<uint8_t, 3> console{1, 2, 3};
  std::array<uint8_t, 4> seed{0xDE, 0xAD, 0xBE, 0xEF};
  std::array<uint8_t, 6> id{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  uint16_t unique = 0x3412;
  std::string address = "10.0.0.5";
  uint16_t port = 4000;
  uint8_t iface = 0;
  uint16_t cell = 0xFFFF;  // learnt from the registration answer
  TClientRec keys;         // device key, console number and counters

  // Starts the device over: the record is reset and its key derived again from seed and id, which
  // also travel in plain so that the other side can derive the same key. Call it before Envelope
  // or Open, as both work with these keys.
  Bytes Registration(uint8_t function, uint8_t sequence, const TCipherConstants& k) {
    keys = TClientRec();
    keys.setConsole(console[0], console[1], console[2]);
    MakeDeviceKey(keys, seed, id, k);
    // The plain proof takes 7 bytes, its length 5 plus 2, and comes out as 10 enciphered ones. The
    // unique number goes low byte first: 0x3412 is sent as 0x12, 0x34.
    std::array<uint8_t, 128> proof{0xE9, 0x05, 0x55, 0x04, static_cast<uint8_t>(unique),
                                   static_cast<uint8_t>(unique >> 8)};
    SetFrameCrc(proof);
    EXPECT_EQ(EncryptBuff_CBC(proof, keys, k), 10u);
    Bytes f{0xEF, 0, 0x55, function, console[0], console[1], console[2], sequence};
    f.insert(f.end(), seed.begin(), seed.end());
    f.insert(f.end(), id.begin(), id.end());
    f.insert(f.end(), proof.begin(), proof.begin() + 10);
    return Framed(f);
  }

  // An inner telegram (plain, CRC added here) enciphered and enveloped.
  Bytes Envelope(Bytes inner, const TCipherConstants& k, uint16_t toCell) {
    inner = Framed(inner);
    // Larger than the telegram because the enciphered form can be longer than the plain one; the
    // framed telegram must fit in 128 bytes.
    std::array<uint8_t, 128> b{};
    std::memcpy(b.data(), inner.data(), inner.size());
    std::size_t n = EncryptBuff_CBC(b, keys, k);
    // The cell goes high byte first, the order in which Register reads it from the answer.
    Bytes f{0xEA, 0, static_cast<uint8_t>(toCell >> 8), static_cast<uint8_t>(toCell)};
    f.insert(f.end(), b.begin(), b.begin() + n);
    return Framed(f);
  }
  // Before Register has run, cell is still 0xFFFF.
  Bytes Envelope(Bytes inner, const TCipherConstants& k) { return Envelope(inner, k, cell); }

  // This telegram and the two below leave byte 1 at 0 and carry no check byte, since Envelope
  // fills in both.
  Bytes KeepAlive(uint8_t seq) {
    return {0xE9, 0, 0x55, 0x08, console[0], console[1], console[2], seq};
  }
  Bytes TimeRequest(uint8_t seq) {
    return {0xE9, 0, 0x55, 0x80, console[0], console[1], console[2], seq};
  }
  // Follows the workstation frame layout: n = 3, the console number, group 1, the sequence at
  // offset 7 and the code at offset 8.
  Bytes Event(uint8_t seq, uint8_t code) {
    return {0xFE, 0, 0x03, console[0], console[1], console[2], 0x01, seq, code};
  }

  // Deciphers an answer; empty when it does not decipher.
  Bytes Open(const Bytes& datagram, const TCipherConstants& k) {
    std::array<uint8_t, 128> b{};
    std::memcpy(b.data(), datagram.data(), datagram.size());
    if (!DecryptBuff_CBC({b.data(), datagram.size()}, keys, k)) return {};
    // The deciphered length byte plus 2 gives the frame's size, which cuts off the padding.
    return Bytes(b.begin(), b.begin() + b[1] + 2);
  }
};

struct Sent {
  uint8_t iface;
  std::string address;
  uint16_t port;
  Bytes data;
};

class CaptureSender final : public IDatagramSender {
 public:
  // Copies the address and bytes, so a kept datagram does not depend on the caller's buffers, and
  // reports success every time.
  bool Send(uint8_t i, std::string_view a, uint16_t p, const uint8_t* d, std::size_t n) override {
    sent.push_back({i, std::string(a), p, Bytes(d, d + n)});
    return true;
  }
  std::vector<Sent> sent;
};

// A clock whose sleeps only move its time on.
class FakeClock final : public IClock {
 public:
  TimePoint Now() const override { return now; }
  void SleepFor(std::chrono::milliseconds d) override {
    now += d;
    slept += d;
  }
  TimePoint now{};
  std::chrono::milliseconds slept{0};
};

class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest() : reports(settings) {
    dir = tmp.path();
    engine = std::make_unique<TEngine>(reports, settings, k, (dir / "t.ndx").string(), &clock);
    engine->SetSender(&sender);
    reports.SetClock([] { return std::string("1:2:3"); });
  }
  ~IntakeTest() override { std::filesystem::remove_all(dir); }

  void Deliver(const Bytes& d, const std::string& address, uint16_t port, uint8_t iface = 0) {
    RxSlot slot;
    // Longer datagrams are cut to 128 bytes, and addresses below to 16 characters.
    std::size_t n = std::min<std::size_t>(d.size(), 128);
    if (n) std::memcpy(slot.data.data(), d.data(), n);
    slot.length = static_cast<uint16_t>(n);
    std::memcpy(slot.peerAddress.data(), address.data(), std::min<std::size_t>(address.size(), 16));
    slot.peerPort = port;
    slot.interfaceIndex = iface;
    // The lock is taken here and is not recursive, so a test must not hold it while delivering.
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Intake().HandleEthernetSlot(slot);
  }
  void Deliver(const Bytes& d, const TestDevice& dev) { Deliver(d, dev.address, dev.port, dev.iface); }

  // Registers the device (registration opened for it) and learns its cell.
  void Register(TestDevice& dev, uint8_t function = 0x07) {
    // The old setting is put back right after delivery, so a test that needs registration closed
    // can still use this helper.
    bool was = settings.registrationEnabled;
    settings.registrationEnabled = true;
    sender.sent.clear();
    Deliver(dev.Registration(function, 0x21, k), dev);
    settings.registrationEnabled = was;
    // A failed ASSERT leaves only this helper; the calling test runs on with the cell not learnt.
    ASSERT_EQ(sender.sent.size(), 1u);
    Bytes answer = dev.Open(sender.sent[0].data, k);
    ASSERT_EQ(answer.size(), 11u);
    dev.cell = static_cast<uint16_t>(answer[8] << 8 | answer[9]);
    sender.sent.clear();
    // Empties the report queue, so the lines of the registration do not turn up in the test's
    // first check.
    Events();
  }

  // The event pane lines since the last call, without their time stamps.
  std::vector<std::string> Events() {
    std::vector<ReportEntry> out;
    reports.Drain(out);
    std::vector<std::string> lines;
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Event) lines.push_back(e.text.substr(6));
    // The same drain also removed the traffic lines, so they are kept here, and only until the
    // next call.
    traffic.clear();
    for (auto& e : out)
      if (e.kind == ReportEntry::Kind::Traffic) traffic.push_back(e.text);
    return lines;
  }

  TClientRec& Cell(uint16_t i) { return engine->Table().Cell(i); }

  lorvex::test::TTempDir tmp;  // short name: parametrised test names hold "/"
  std::filesystem::path dir;
  TCipherConstants k = TCipherConstants::Defaults();
  FakeClock clock;
  TEngineSettings settings;
  TReportQueue reports;
  CaptureSender sender;
  std::unique_ptr<TEngine> engine;
  std::vector<std::string> traffic;
};

}  // namespace lorvex::test
