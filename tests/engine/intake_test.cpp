// The intake's dispatch: envelopes, plain telegrams, service replies, traces.
#include "tests/engine/IntakeFixture.h"

#include <ctime>

namespace lorvex::test {
namespace {

// Feeds datagrams to the intake as a registered device would and checks what comes back. The test
// device builds a plain telegram, Envelope enciphers it under the device's keys, Deliver passes it
// in with a sender address, and the answer is caught in sender and opened again with the same
// keys. Side effects are read from the device's cell, the service state and the event and traffic
// lines. SetUp registers the device first, since an envelope is accepted only for a known cell.
class Intake : public IntakeTest {
 protected:
  void SetUp() override { Register(dev); }
  // Expects exactly one datagram since the last clearing and clears it afterwards, so calls can
  // follow each other in a loop. With nothing sent it records the failure and returns an empty
  // frame instead of touching back() of an empty vector.
  Bytes LastAnswer() {
    EXPECT_EQ(sender.sent.size(), 1u);
    if (sender.sent.empty()) return {};
    Bytes a = dev.Open(sender.sent.back().data, k);
    sender.sent.clear();
    return a;
  }
  TestDevice dev;
};

TEST_F(Intake, KeepAliveIsAnsweredInTheFormCheckSostAvarAsks) {
  // The zero second byte is filled in by Framed, which also appends the check byte. The device's
  // sequence 0x31 comes back in both forms; the setting adds one byte 0x01 after it.
  struct Case {
    bool sostAvar;
    Bytes answer;
  } cases[] = {{false, Framed({0xEA, 0, 0x55, 0x08, 1, 2, 3, 0x31})},
               {true, Framed({0xEA, 0, 0x55, 0x08, 1, 2, 3, 0x31, 0x01})}};
  for (const Case& c : cases) {
    settings.CheckSostAvar = c.sostAvar;
    Deliver(dev.Envelope(dev.KeepAlive(0x31), k), dev);
    EXPECT_EQ(LastAnswer(), c.answer);
  }
}

TEST_F(Intake, KeepAliveResetsSilenceOncePerSequenceAndRestoresTheLink) {
  Cell(dev.cell).setSilence(7);
  Cell(dev.cell).setU8(rec::kRecentStrangers, 4);
  Deliver(dev.Envelope(dev.KeepAlive(1), k), dev);
  EXPECT_EQ(Cell(dev.cell).silence(), 0);
  EXPECT_EQ(Cell(dev.cell).linkState(), LinkState::RestoreDue);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kRecentStrangers), 0);
  Cell(dev.cell).setSilence(7);
  Deliver(dev.Envelope(dev.KeepAlive(1), k), dev);  // the same sequence again
  // Still 7: a repeated sequence is answered but does not count as a new sign of life.
  EXPECT_EQ(Cell(dev.cell).silence(), 7);
  EXPECT_EQ(sender.sent.size(), 2u);  // answered both times
}

TEST_F(Intake, TimeRequestGetsTheLocalTime) {
  // Taken before the delivery. Only the date is compared, so the seconds that pass in between do
  // not matter.
  std::time_t before = std::time(nullptr);
  Deliver(dev.Envelope(dev.TimeRequest(0x42), k), dev);
  Bytes a = LastAnswer();
  ASSERT_EQ(a.size(), 15u);
  // The length byte counts what follows it without the check byte's predecessor pair: 15 bytes in
  // all less the first two gives 0x0D.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), (Bytes{0xEA, 0x0D, 0x55, 0x80, 1, 2, 3, 0x42}));
  std::tm t{};
  localtime_r(&before, &t);
  // The year travels as an offset from 2000: tm_year 125 stands for 2025 and is sent as 25.
  EXPECT_EQ(a[8], t.tm_year + 1900 - 2000);
  EXPECT_EQ(a[9], t.tm_mon + 1);
  EXPECT_EQ(a[10], t.tm_mday);
}

TEST_F(Intake, EventsAreQueuedAndAcknowledgedUntilTheQueueIsFull) {
  for (uint8_t seq = 1; seq <= 8; ++seq) {
    Deliver(dev.Envelope(dev.Event(seq, 0x20), k), dev);
    EXPECT_EQ(LastAnswer(), Framed({0xEA, 0, 0x55, 0x09, 1, 2, 3, seq}));
  }
  // The ninth event finds eight queued. It gets no acknowledgement, only the overflow line, so the
  // device still holds it and can send it again.
  Deliver(dev.Envelope(dev.Event(9, 0x20), k), dev);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(Events(), (std::vector<std::string>{"Переполнение Буфера, нет связи с АРМ(ом)!"}));
  uint8_t f[128];
  // Takes the oldest frame, sequence 1, which frees the one slot that the repeated ninth event
  // needs.
  ASSERT_TRUE(engine->Table().GetForWorkstation(dev.cell, f));
  EXPECT_EQ(Bytes(f, f + 10), Framed({0xFE, 0, 0x03, 1, 2, 3, 0x01, 1, 0x20}));
  // The device sends the refused event again: now it fits.
  Deliver(dev.Envelope(dev.Event(9, 0x20), k), dev);
  EXPECT_EQ(LastAnswer(), Framed({0xEA, 0, 0x55, 0x09, 1, 2, 3, 9}));
}

TEST_F(Intake, EnvelopeUnderAStrangersKeyLeavesTheCounterAlone) {
  TestDevice stranger = dev;
  stranger.seed = {5, 5, 5, 5};
  // Called for its side effect on the stranger's keys; the frame it returns is dropped. The
  // envelope below then names the real device's cell but is enciphered under the wrong key.
  stranger.Registration(0x07, 1, k);  // derive another key, send nothing
  const uint32_t before = Cell(dev.cell).rxCounter();
  Deliver(stranger.Envelope(stranger.KeepAlive(3), k, dev.cell), stranger);
  EXPECT_TRUE(sender.sent.empty());
  // A frame that fails to decipher must not move the receive counter, or the genuine device's next
  // envelope would no longer fit it.
  EXPECT_EQ(Cell(dev.cell).rxCounter(), before);
  // The genuine device is still understood.
  Deliver(dev.Envelope(dev.KeepAlive(3), k), dev);
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(Intake, KeepAliveFromANewPortMovesTheCellAndSaysSo) {
  settings.registrationEnabled = true;  // debug lines are shown while it is open
  dev.port = 4777;
  Deliver(dev.Envelope(dev.KeepAlive(2), k), dev);
  EXPECT_EQ(Cell(dev.cell).peerPort(), 4777);
  // The answer already goes to the new port, so the cell is moved before the reply is sent.
  EXPECT_EQ(sender.sent.at(0).port, 4777);
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"Новый IP и Port(EA). IP=10.0.0.5 Port=4777 Пульт.N=1/2/3"}));
}

TEST_F(Intake, MalformedOrForeignDatagramsAreDroppedSilently) {
  Bytes good = dev.Envelope(dev.KeepAlive(9), k);
  Bytes badCrc = good;
  // Flipping all the bits guarantees a different last byte, whatever its value was.
  badCrc.back() ^= 0xFF;
  Bytes freeCell = dev.Envelope(dev.KeepAlive(9), k, 5);
  // Far beyond the 20 cells. The count checked at the end shows that such an index does not make
  // the table grow.
  Bytes beyond = dev.Envelope(dev.KeepAlive(9), k, 60000);
  TestDevice wrongNumber = dev;
  wrongNumber.console = {1, 2, 4};
  // The right keys and cell but number 1/2/4, so it deciphers and has to be refused by comparing
  // the number with the cell's.
  Bytes otherNumber = wrongNumber.Envelope(wrongNumber.KeepAlive(9), k);
  const Bytes cases[] = {badCrc, freeCell, beyond, otherNumber, Framed({0x77, 0, 1, 2}),
                         Bytes{0xEA}, Bytes{}, Framed({0xEF, 0, 0x55, 0x07, 1, 2, 3})};
  for (const Bytes& c : cases) Deliver(c, dev);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(engine->Table().Count(), 20u);
}

TEST_F(Intake, EchoIsReturnedByteForByteAndCountedPerInterface) {
  settings.managementActive = true;
  Bytes echo = Framed({0xEF, 0, 0x55, 0xBC, 1, 2, 3, 0x00, 0x01, 0x99});
  // Port and interface differ from those of the registration, so the checks below show that the
  // echo returns the way it came and is counted under interface 2, not under the cell's own.
  Deliver(echo, dev.address, 4001, 2);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].data, echo);
  EXPECT_EQ(sender.sent[0].iface, 2);
  EXPECT_EQ(sender.sent[0].port, 4001);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kEchoesPerInterface + 2), 1);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kEchoFlagsPerInterface + 2), 1);
  // Traffic over the interface the cell is registered on clears its contacts.
  Cell(dev.cell).setU8(rec::kContactsPerInterface + 0, 5);
  Deliver(dev.Envelope(dev.KeepAlive(1), k), dev);
  EXPECT_EQ(Cell(dev.cell).u8(rec::kContactsPerInterface + 0), 0);
}

TEST_F(Intake, ServiceRepliesAreTakenOnlyFromTheServicePeers) {
  TServiceState& service = engine->Service();
  service.SetDeviceUnderService(dev.cell);
  service.SetTarget({"10.0.3.1", 5000, 0});
  struct Case {
    const char* from;
    uint8_t code;
    uint8_t awaited;
    bool cleared;
  } cases[] = {
      {"10.0.0.77", 21, 21, false},  // a third address
      {"10.0.0.5", 21, 21, true},    // the device under service
      {"10.0.3.1", 11, 11, true},    // the boot-loader target
      {"10.0.0.5", 0x81, 1, true},   // a refusal answers the code without bit 7
      {"10.0.0.5", 21, 22, false},   // not the awaited code
  };
  // The order of the cases matters. The third address comes first, while no reply with code 21 is
  // stored yet; later the stored 21 would hide whether its frame was refused.
  for (const Case& c : cases) {
    service.AwaitedCode = c.awaited;
    Bytes reply = Framed({0xEF, 0, 0x55, c.code, 0xAB});
    Deliver(reply, c.from, 5000);
    EXPECT_EQ(service.AwaitedCode == 0, c.cleared) << c.from << " " << int(c.code);
    auto r = service.ServiceReply();
    // A reply from a service peer is stored even when it does not end the wait: the last case
    // replaces 0x81 with 21 while 22 stays awaited.
    if (std::string(c.from) != "10.0.0.77") EXPECT_EQ(r[3], c.code);
    else EXPECT_NE(r[3], c.code);
  }
  // Configurator notices.
  Deliver(Framed({0xEF, 0, 0x55, 0xF0}), "10.0.0.5", 4000);
  EXPECT_TRUE(service.ConfigReread.load());
  Deliver(Framed({0xEF, 0, 0x55, 0xF4}), "10.0.0.77", 4000);
  EXPECT_FALSE(service.ConfigRefresh.load());
}

TEST_F(Intake, EncipheredServiceReplyAndTftpAcknowledgement) {
  TServiceState& service = engine->Service();
  service.SetDeviceUnderService(dev.cell);
  service.AwaitedCode = 36;
  // The device under service answers with an enciphered 0xE9 frame.
  std::array<uint8_t, 128> b{};
  Bytes plain = Framed({0xE9, 0, 0x55, 36, 7, 7});
  std::memcpy(b.data(), plain.data(), plain.size());
  // Enciphers in place and returns the enciphered length, which can exceed the plain one; hence
  // the 128-byte buffer and the copy of n bytes.
  std::size_t n = EncryptBuff_CBC(b, dev.keys, k);
  Deliver(Bytes(b.begin(), b.begin() + n), dev);
  EXPECT_EQ(service.AwaitedCode, 0);
  EXPECT_EQ(service.ServiceReply()[4], 7);

  service.SetTarget({"10.0.3.1", 69, 1});
  Deliver({0x00, 0x04, 0x00, 0x01}, "10.0.0.99", 1234);
  EXPECT_FALSE(service.TftpReplyFlag.load());
  Deliver({0x00, 0x04, 0x00, 0x01}, "10.0.3.1", 1234);
  EXPECT_TRUE(service.TftpReplyFlag.load());
  // The length is given explicitly because the literal starts with a zero byte and would otherwise
  // make an empty string.
  EXPECT_EQ(service.TftpReply(), std::string("\x00\x04\x00\x01", 4));
  // A TFTP server answers from a port of its own choosing, not from 69, so the target takes over
  // the reply's port while its interface stays.
  EXPECT_EQ(service.Target().port, 1234);
  EXPECT_EQ(service.Target().interfaceIndex, 1);
  // An error answer reaches the loader too; other TFTP opcodes do not.
  service.TftpReplyFlag = false;
  // Opcode 3 is a data block, which has no place when the server is the one receiving the file.
  Deliver({0x00, 0x03, 0x00, 0x01}, "10.0.3.1", 1234);
  EXPECT_FALSE(service.TftpReplyFlag.load());
  // Sent from 1235 although the target now has 1234: the sender is recognised by address alone.
  Deliver({0x00, 0x05, 0x00, 0x02, 'x', 0x00}, "10.0.3.1", 1235);
  EXPECT_TRUE(service.TftpReplyFlag.load());
  EXPECT_EQ(service.TftpReply(), std::string("\x00\x05\x00\x02x\x00", 6));
}

TEST_F(Intake, TrafficLinesFollowTheSwitchesAndTheFilter) {
  settings.trafficRunning = true;
  settings.CheckOutEthern = true;
  Deliver(dev.Envelope(dev.KeepAlive(4), k), dev);
  // Called to drain the queue into traffic; the returned event lines are not needed. The sizes
  // below count one drain each, not a running total.
  Events();
  // Plain lines only: the received keep-alive and the answer.
  ASSERT_EQ(traffic.size(), 2u);
  EXPECT_NE(traffic[0].find(" (E)R10.0.0.5[4000]:E9 07 55 08 01 02 03 04 "), std::string::npos)
      << traffic[0];
  EXPECT_NE(traffic[1].find(" (E)W10.0.0.5[4000]:EA 07 55 08 01 02 03 04 "), std::string::npos)
      << traffic[1];

  settings.CheckCryptTlg = true;
  Deliver(dev.Envelope(dev.KeepAlive(5), k), dev);
  Events();
  EXPECT_EQ(traffic.size(), 4u);  // raw in, plain in, plain out, raw out (padded to 10 bytes)
  // One space stands before the (E)W mark and one follows each byte, so ten bytes give eleven
  // spaces. The plain answer has nine bytes.
  EXPECT_EQ(std::count(traffic[3].begin(), traffic[3].end(), ' '), 1 + 10);

  // Filter on another device: nothing of this one is shown.
  engine->Filter().SetConsole(9, 9, 9);
  engine->Filter().SetCellIndex(7);
  engine->Filter().on = true;
  Deliver(dev.Envelope(dev.KeepAlive(6), k), dev);
  Events();
  EXPECT_TRUE(traffic.empty());
  // Filter on this device: shown, and its address is learnt.
  engine->Filter().SetConsole(1, 2, 3);
  engine->Filter().SetCellIndex(dev.cell);
  Deliver(dev.Envelope(dev.KeepAlive(7), k), dev);
  Events();
  EXPECT_EQ(traffic.size(), 4u);
  // Only the number and the cell were set on the filter; the port was filled in from the traffic
  // that matched.
  EXPECT_EQ(engine->Filter().Get().port, 4000);
}

}  // namespace
}  // namespace lorvex::test
