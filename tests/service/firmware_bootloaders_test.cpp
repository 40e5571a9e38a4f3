// What the devsim boot loaders take from a device's datagrams and answer,
// in process: the hook of the device mode and its options.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/Crc8.h"
#include "service/ServiceExchange.h"
#include "tests/service/TempDir.h"
#include "tools/devsim/BootLoaders.h"

using namespace lorvex;
using namespace lorvex::devsim;
using namespace lorvex::service::testing;

namespace {

std::vector<uint8_t> Frame(uint8_t type, uint8_t code) {
  return lorvex::service::BuildServiceFrame(type, code);
}
std::vector<uint8_t> Text(const char* s) { return {s, s + std::char_traits<char>::length(s)}; }

struct OfferCase {
  const char* name;
  bool tftp;
  std::vector<uint8_t> datagram;
  bool taken;
  std::vector<uint8_t> answerHead;  // first bytes of the only answer; empty: no answer
};

class DeviceBootLoader : public ::testing::TestWithParam<OfferCase> {};

TEST_P(DeviceBootLoader, TakesOnlyItsOwnDatagrams) {
  TTempDir dir;
  TDeviceBootLoader loader(GetParam().tftp, dir.Path() + "/stored", 1, {});
  TAnswers answers;
  EXPECT_EQ(loader.Offer(GetParam().datagram, answers), GetParam().taken);
  if (GetParam().answerHead.empty()) {
    EXPECT_TRUE(answers.empty());
    return;
  }
  ASSERT_EQ(answers.size(), 1u);
  const auto& a = answers[0];
  ASSERT_GE(a.size(), GetParam().answerHead.size());
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(GetParam().answerHead.size())),
            GetParam().answerHead);
  if (a[0] == 0xEF) {
    EXPECT_TRUE(FrameValid(a));
  }
}

const std::vector<uint8_t> kWrq = {0, 2, 'f', 0, 'o', 'c', 't', 'e', 't', 0};
std::vector<uint8_t> BootCommand() {
  std::vector<uint8_t> f{0xFE, 0x06, 0x01, 0x7F, 0x00, 0x00, 0xD9, 0x00};
  SetFrameCrc(f);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceBootLoader,
    ::testing::Values(
        OfferCase{"TftpRequest", true, kWrq, true, {0, 4, 0, 0}},
        OfferCase{"TftpCommandSwallowed", true, Frame(0xEF, 17), true, {}},
        OfferCase{"TftpLeavesRecords", true, Text(":00000001FF"), false, {}},
        OfferCase{"TftpLeavesTelegrams", true, Frame(0xEF, 36), false, {}},
        OfferCase{"HexVersionQuery", false, Frame(0xFE, 21), true, {0xEF, 9, 0x55, 21, 1, 1, 0, 0, 0, 1}},
        OfferCase{"HexErase", false, Frame(0xFE, 19), true, {0xEF, 3, 0x55, 18}},
        OfferCase{"HexBootCommandSwallowed", false, BootCommand(), true, {}},
        OfferCase{"HexRecordBeforeErase", false, Text(":00000001FF"), true, {0xEF, 5, 0x55, 19, 1}},
        OfferCase{"HexLeavesTftp", false, kWrq, false, {}},
        OfferCase{"HexLeavesOtherFrames", false, Frame(0xFE, 36), false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceBootLoaderRecords, ConfirmsWithTheLastChecksumAndStoresTheImage) {
  TTempDir dir;
  const std::string store = dir.Path() + "/stored";
  TDeviceBootLoader loader(false, store, 0, {});
  TAnswers a;
  ASSERT_TRUE(loader.Offer(Frame(0xFE, 18), a));
  a.clear();
  ASSERT_TRUE(loader.Offer(Text(":0400000001020304F2:00000001FF"), a));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0][4], 0);
  EXPECT_EQ(a[0][5], 0xFF);
  std::ifstream in(store, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, std::string("\x01\x02\x03\x04"));
  // A bad record in a packet: not confirmed, nothing written.
  a.clear();
  ASSERT_TRUE(loader.Offer(Text(":0400000001020304F3"), a));
  EXPECT_EQ(a[0][4], 1);
}

TEST(DeviceBootLoaderOptions, AreTakenOutOfTheDeviceOptions) {
  std::vector<std::string> args{"lorvex-devsim", "--server", "127.0.0.1:5000", "--boot-loader=hex",
                                "--store", "/x/y", "--devices", "2", "--drop", "3", "--chip", "1"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  int argc = static_cast<int>(argv.size());
  std::unique_ptr<TDeviceBootLoader> loader;
  EXPECT_EQ(TakeDeviceBootLoader(argc, argv.data(), loader), "");
  ASSERT_TRUE(loader);
  ASSERT_EQ(argc, 5);
  EXPECT_EQ(std::string(argv[1]), "--server");
  EXPECT_EQ(std::string(argv[3]), "--devices");
  EXPECT_EQ(std::string(argv[4]), "2");

  std::vector<std::string> bad{"lorvex-devsim", "--server", "127.0.0.1:5000", "--boot-loader", "hex"};
  std::vector<char*> badv;
  for (auto& s : bad) badv.push_back(s.data());
  int badc = static_cast<int>(badv.size());
  std::unique_ptr<TDeviceBootLoader> none;
  EXPECT_EQ(TakeDeviceBootLoader(badc, badv.data(), none), "--boot-loader needs --store FILE");
  EXPECT_FALSE(none);
}

}  // namespace
