// Registration and substitution through the intake, one datagram at a time.
#include "tests/engine/IntakeFixture.h"

namespace lorvex::test {
namespace {

class Registration : public IntakeTest {};

// The same datagram is sent twice. With registration closed it must leave no trace, neither a cell
// in use nor one left busy; once registration is open it is accepted, even though its sequence
// byte 0x21 was seen before.
TEST_F(Registration, NewDeviceIsTakenOnlyWhileRegistrationIsOpen) {
  TestDevice dev;
  Deliver(dev.Registration(0x07, 0x21, k), dev);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(Cell(0).inUse());
  EXPECT_FALSE(Cell(0).busy());

  settings.registrationEnabled = true;
  Deliver(dev.Registration(0x07, 0x21, k), dev);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].address, "10.0.0.5");
  EXPECT_EQ(sender.sent[0].port, 4000);
  // EA 09 55 07 N1 N2 N3 seq cellHi cellLo CRC, enciphered to 14 bytes.
  EXPECT_EQ(sender.sent[0].data.size(), 14u);
  // The 0 after 0xEA is the place of the length byte, 09 in the layout above. The answer repeats
  // the request's sequence byte 0x21 and ends with the cell number, 0 here.
  EXPECT_EQ(dev.Open(sender.sent[0].data, k),
            Framed({0xEA, 0, 0x55, 0x07, 1, 2, 3, 0x21, 0x00, 0x00}));
  EXPECT_TRUE(Cell(0).inUse());
  EXPECT_FALSE(Cell(0).busy());
  // A new cell starts in the state of an alarm already reported, so that the first keep-alive
  // afterwards brings the restoration event.
  EXPECT_EQ(Cell(0).linkState(), LinkState::AlarmReported);
  // The record holds the bytes 12 34, and u16 reads them low byte first, giving 0x3412.
  EXPECT_EQ(Cell(0).u16(rec::kUnique), 0x3412);
  EXPECT_EQ(Events(), (std::vector<std::string>{" РЕГИСТРАЦИЯ! IP=10.0.0.5 Port=4000 Пульт.N=1/2/3"}));
  EXPECT_TRUE(settings.registrationEnabled);  // all-devices mode stays open
  // All-devices mode asks for no save, whereas registration by number does.
  EXPECT_FALSE(engine->TakeSaveRequest());
}

// One repeated registration of a device that already has a cell, with the effects expected on that
// cell's silence counter and port.
struct AgainCase {
  const char* name;
  uint8_t function;
  uint16_t newPort;  // 0: the same port
  bool silenceReset;
  bool moved;
};

class RegistrationAgain : public IntakeTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(RegistrationAgain, KnownDeviceKeepsItsCellWhetherRegistrationIsOnOrOff) {
  const AgainCase& c = GetParam();
  TestDevice dev;
  Register(dev);
  // A value other than 0 is needed to tell a reset counter from one left alone.
  Cell(dev.cell).setSilence(9);
  if (c.newPort) dev.port = c.newPort;
  Deliver(dev.Registration(c.function, 0x44, k), dev);  // registration is off
  ASSERT_EQ(sender.sent.size(), 1u);
  // The answer carries 0x07 even when the request used 0x87. Cell number 0 shows that the device
  // got its old cell back.
  EXPECT_EQ(dev.Open(sender.sent[0].data, k),
            Framed({0xEA, 0, 0x55, 0x07, 1, 2, 3, 0x44, 0x00, 0x00}));
  EXPECT_EQ(Cell(0).silence(), c.silenceReset ? 0 : 9);
  EXPECT_EQ(Cell(0).peerPort(), c.moved ? c.newPort : 4000);
  EXPECT_FALSE(Cell(1).inUse());
  // The new key holds: a keep-alive under it is answered.
  sender.sent.clear();
  Deliver(dev.Envelope(dev.KeepAlive(5), k), dev);
  EXPECT_EQ(sender.sent.size(), 1u);
}

// 0x07 sets the silence counter back to 0 while 0x87 leaves it at 9. The third case comes from
// port 4555, and the cell must follow it there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationAgain,
    ::testing::Values(AgainCase{"restart", 0x07, 0, true, false},
                      AgainCase{"keep", 0x87, 0, false, false},
                      AgainCase{"moved", 0x07, 4555, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two devices differ in the third number only, 5/1/3 against the awaited 5/1/2, so all three
// parts have to be compared.
TEST_F(Registration, ByNumberTakesOnlyTheAwaitedDeviceThenCloses) {
  settings.registrationEnabled = true;
  settings.registrationByNumber = true;
  settings.regN1 = 5;
  settings.regN2 = 1;
  settings.regN3 = 2;
  TestDevice other;
  other.console = {5, 1, 3};
  Deliver(other.Registration(0x07, 1, k), other);
  EXPECT_TRUE(sender.sent.empty());
  // A refused device must not use up the opening: registration stays on until the awaited one
  // comes.
  EXPECT_TRUE(settings.registrationEnabled);

  TestDevice dev;
  dev.console = {5, 1, 2};
  Deliver(dev.Registration(0x07, 1, k), dev);
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_FALSE(settings.registrationEnabled);
  // Taking the awaited device closes registration and requests a save in the same step.
  EXPECT_TRUE(engine->TakeSaveRequest());
}

TEST_F(Registration, InvalidProofGetsNoAnswerAndLeavesTheCellFree) {
  settings.registrationEnabled = true;
  TestDevice dev;
  Bytes t = dev.Registration(0x07, 1, k);
  t[12] ^= 1;  // another identifier: the proof no longer deciphers
  // The CRC is made valid again after the change. Otherwise the frame would fail on its checksum
  // and the proof would never be tested.
  SetFrameCrc(t);
  Deliver(t, dev);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(Cell(0).inUse());
  // Rejection must also release the cell; one left busy would be lost to later devices.
  EXPECT_FALSE(Cell(0).busy());
}

class Substitution : public IntakeTest {
 protected:
  // A stranger: another unique number on the holder's console number.
  TestDevice Stranger() {
    // The console number stays at its default, 1/2/3, which is the holder's as well. That clash is
    // what the substitution logic reacts to.
    TestDevice s;
    s.unique = 0x7777;
    s.address = "10.9.9.9";
    s.seed = {1, 1, 1, 1};
    return s;
  }
  // Empties the queue while counting, so a second call right after it returns 0.
  std::size_t QueuedFrames(uint16_t cell) {
    std::size_t n = 0;
    uint8_t f[128];
    while (engine->Table().GetForWorkstation(cell, f)) ++n;
    return n;
  }
};

TEST_F(Substitution, The27thStrangerRaisesTheAlarmAndQueuesTheFrameOncePerUniqueNumber) {
  settings.autoSubstitution = false;
  TestDevice holder;
  Register(holder);
  TestDevice stranger = Stranger();
  // 26 attempts stay silent and the 27th raises the alarm, so the limit is checked from both
  // sides.
  for (int i = 1; i <= 26; ++i) Deliver(stranger.Registration(0x07, 1, k), stranger);
  EXPECT_TRUE(Events().empty());
  Deliver(stranger.Registration(0x07, 1, k), stranger);
  // In[] shows the stranger's unique number 0x7777 and Str[] the stored one as the bytes 12 and
  // 34. Events() hands out the lines gathered since its last call, so later checks see new lines
  // only.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          " ПОДМЕНА! или двойные пульт. номера Пульт.N=1/2/3 In[0]=77 In[1]=77 "
                          "Str[0]=12 Str[1]=34"}));
  EXPECT_TRUE(sender.sent.empty());
  uint8_t f[128];
  ASSERT_TRUE(engine->Table().GetForWorkstation(holder.cell, f));
  // Ten bytes are compared: the nine listed, with the length filled in, and the CRC. The second
  // call below returning false proves that just one frame was queued.
  EXPECT_EQ(Bytes(f, f + 10), Framed({0xFE, 0, 0x03, 1, 2, 3, 0x00, 0x00, 0x10}));
  EXPECT_FALSE(engine->Table().GetForWorkstation(holder.cell, f));

  // Another round: the message again, no second frame.
  for (int i = 1; i <= 27; ++i) Deliver(stranger.Registration(0x07, 1, k), stranger);
  // The count starts afresh after an alarm: 27 more attempts give one more message. The frame is
  // not queued again because 0x7777 was already reported to the workstation.
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(QueuedFrames(holder.cell), 0u);
  EXPECT_TRUE(sender.sent.empty());
}

// The takeover happens on the same 27th attempt that would raise the alarm. Sequence byte 9 in the
// answer shows that it belongs to this attempt and not to one of the 26 before it, which carried
// 1.
TEST_F(Substitution, AutomaticSubstitutionTakesTheCellWithTheAlarm) {
  settings.autoSubstitution = true;
  TestDevice holder;
  Register(holder);
  TestDevice stranger = Stranger();
  for (int i = 1; i <= 26; ++i) Deliver(stranger.Registration(0x07, 1, k), stranger);
  EXPECT_TRUE(sender.sent.empty());
  Deliver(stranger.Registration(0x07, 9, k), stranger);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(stranger.Open(sender.sent[0].data, k),
            Framed({0xEA, 0, 0x55, 0x07, 1, 2, 3, 9, 0x00, 0x00}));
  // The stranger moves into the holder's cell, overwriting its unique number; no second cell is
  // used.
  EXPECT_EQ(Cell(holder.cell).u16(rec::kUnique), 0x7777);
  // The holder's key is gone: its keep-alive is dropped now.
  sender.sent.clear();
  Deliver(holder.Envelope(holder.KeepAlive(1), k), holder);
  EXPECT_TRUE(sender.sent.empty());
}

// The stranger registers 30 times, more than the 27 that raise the substitution alarm, yet that
// alarm never comes because the holder is heard in every round. The conflict is reported as two
// live devices on one number.
TEST_F(Substitution, HolderTrafficInBetweenGivesTheSecondDeviceAlarmInstead) {
  TestDevice holder;
  Register(holder);
  TestDevice stranger = Stranger();
  // Strangers alternating with the holder's keep-alives.
  std::vector<std::string> lines;
  for (int round = 0; round < 30; ++round) {
    Deliver(stranger.Registration(0x07, 1, k), stranger);
    Deliver(holder.Envelope(holder.KeepAlive(static_cast<uint8_t>(round)), k), holder);
    for (auto& l : Events()) lines.push_back(l);
  }
  // Above 8 the first time only marks the second device; later times report it.
  ASSERT_FALSE(lines.empty());
  for (auto& l : lines) EXPECT_EQ(l, " Второй прибор на одном номере! Пульт.N=1/2/3");
  EXPECT_EQ(lines.size(), 2u);
}

// One permission lets one stranger in at its first attempt, without the 27 tries. The field
// returns to 0, so a third device with yet another unique number is ignored again.
TEST_F(Substitution, PermissionByTheOperatorIsConsumedByTheNextStranger) {
  TestDevice holder;
  Register(holder);
  ASSERT_TRUE(engine->Table().PermitSubstitution(holder.cell));
  TestDevice stranger = Stranger();
  Deliver(stranger.Registration(0x07, 1, k), stranger);
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(Cell(holder.cell).u8(rec::kSubstitutionPermitted), 0);
  TestDevice third = Stranger();
  third.unique = 0x0101;
  sender.sent.clear();
  Deliver(third.Registration(0x07, 1, k), third);
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(Registration, InstallerEditionServesOnlyTheBenchAddressAndTakesOverAtOnce) {
  settings.installer = true;
  settings.registrationEnabled = true;
  TestDevice away;
  Deliver(away.Registration(0x07, 1, k), away);
  EXPECT_TRUE(sender.sent.empty());

  TestDevice bench;
  bench.address = "10.0.3.1";
  Register(bench);
  // Copied after bench has registered, so it shares the address and console number; only the
  // unique number and seed differ. It takes the cell at its first attempt.
  TestDevice next = bench;
  next.unique = 0x5555;
  next.seed = {9, 9, 9, 9};
  Deliver(next.Registration(0x07, 2, k), next);
  ASSERT_EQ(sender.sent.size(), 1u);
  // Index 9 is the low byte of the cell number: EA, length, 55, 07, N1, N2, N3, sequence, cellHi,
  // cellLo.
  EXPECT_EQ(next.Open(sender.sent[0].data, k)[9], bench.cell);
  EXPECT_TRUE(Events().empty());  // no alarm lines in this edition
}

TEST_F(Registration, DuplicateNumberCheckReportsOnce) {
  TestDevice dev;
  dev.console = {5, 1, 2};
  Register(dev);
  settings.regN1 = 5;
  settings.regN2 = 1;
  settings.regN3 = 2;
  {
    // CheckRegOneNumber is called with the engine lock held. The braces release it before Events()
    // is called.
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Intake().CheckRegOneNumber();
  }
  EXPECT_EQ(Events(),
            (std::vector<std::string>{" ВНИМАНИЕ! Прибор с таким номером  уже есть.N=5/1/2"}));
  // 5/1/3 belongs to no registered device, so the check stays silent.
  settings.regN3 = 3;
  {
    std::lock_guard<std::mutex> g(engine->Lock);
    engine->Intake().CheckRegOneNumber();
  }
  EXPECT_TRUE(Events().empty());
}

// Two registrations on index 1 bring both of its counters to 2. After the move to index 2 the old
// registration counter drops to 0 and the new one starts at 1, while the contacts counted on index
// 1 are kept.
TEST_F(Registration, PerInterfaceCountersWhileInterfaceManagementIsOn) {
  settings.managementActive = true;
  TestDevice dev;
  dev.iface = 1;
  Register(dev);
  Deliver(dev.Registration(0x07, 2, k), dev);
  EXPECT_EQ(Cell(0).u8(rec::kRegsPerInterface + 1), 2);
  EXPECT_EQ(Cell(0).u8(rec::kContactsPerInterface + 1), 2);
  dev.iface = 2;
  dev.port = 4100;
  Deliver(dev.Registration(0x07, 3, k), dev);  // moved to interface 3
  EXPECT_EQ(Cell(0).u8(rec::kRegsPerInterface + 1), 0);
  EXPECT_EQ(Cell(0).u8(rec::kRegsPerInterface + 2), 1);
  EXPECT_EQ(Cell(0).u8(rec::kContactsPerInterface + 1), 2);
  EXPECT_EQ(Cell(0).interfaceIndex(), 2);
}

}  // namespace
}  // namespace lorvex::test
