// The radio procedures against the real lorvex-devsim over loopback: the
// device registers with a real engine, carries a radio extension, binds and
// removes detectors and sends the change notice, which the pending cycle
// turns into a fresh read and a write-back.
#include <gtest/gtest.h>

#include "DevSimRig.h"
#include "configurator/RadioCommands.h"

namespace lorvex::configurator {
namespace {

using namespace test;
using lorvex::test::WaitUntil;

struct TLines final : service::IServiceMessages {
  void Message(std::string_view line) override { lines.emplace_back(line); }
  bool Has(std::string_view line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> lines;
};

struct TRadioCase {
  const char* kind;
  TRadioKind expected;
  const char* first;
  const char* newName;  // the detector the simulator binds
};

class RadioDevSim : public ::testing::TestWithParam<TRadioCase> {};

TEST_P(RadioDevSim, BindingAndRemovalThroughTheCycle) {
  const TRadioCase& c = GetParam();
  TLines lines;  // outlives the engine that holds it
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  auto args = DevSimArgs(rig.Port(), dir.Path() + "/devsim.state", c.first, "1");
  args.push_back("--radio");
  args.push_back(c.kind);
  TDevSim devsim(args);
  std::optional<uint16_t> cell;
  int n1 = 0, n2 = 0, n3 = 0;
  ASSERT_EQ(std::sscanf(c.first, "%d/%d/%d", &n1, &n2, &n3), 3);
  ASSERT_TRUE(WaitUntil([&] {
    return (cell = rig.Cell(static_cast<uint8_t>(n1), static_cast<uint8_t>(n2), static_cast<uint8_t>(n3))).has_value();
  }, 15000));
  rig.Service().State().SetDeviceUnderService(*cell);
  rig.Service().SetMessages(lines);

  TRadioListing listing;
  ASSERT_EQ(RadioRead(rig.Service(), rig.Queue(), c.first, listing), kConfigOk);
  EXPECT_EQ(listing.kind, c.expected);
  ASSERT_EQ(listing.devices.size(), 3u);

  TRadioOperation bind;
  ASSERT_EQ(RadioOperate(rig.Service(), rig.Queue(), c.first, bind, listing), kConfigOk);
  ASSERT_EQ(listing.devices.size(), 4u);
  EXPECT_EQ(listing.devices[3].name, c.newName);
  EXPECT_TRUE(lines.Has("Запись - OK."));

  TRadioOperation remove;
  remove.op = TRadioOp::Remove;
  remove.row = 1;
  ASSERT_EQ(RadioOperate(rig.Service(), rig.Queue(), c.first, remove, listing), kConfigOk);
  ASSERT_EQ(listing.devices.size(), 3u);
  EXPECT_EQ(listing.devices[0].row, 2);

  ASSERT_EQ(RadioState(rig.Service(), rig.Queue(), c.first, listing), kConfigOk);
  EXPECT_FALSE(listing.devices[0].triggers.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RadioDevSim,
                         ::testing::Values(TRadioCase{"rielta", TRadioKind::Rielta, "2/3/4", "Пирон-5-РК"},
                                           TRadioCase{"astra", TRadioKind::Astra, "2/3/5", "АК"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace lorvex::configurator
