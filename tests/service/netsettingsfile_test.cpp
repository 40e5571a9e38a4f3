// Settings files of the network image in a temporary data directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "service/NetSettings.h"
#include "service/NetSettingsFile.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

namespace fs = std::filesystem;

class NetSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nsf.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(EnsureNetSettingsFolder(dir_, folder_), "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::string dir_, folder_;
  testing::TScriptedDevice dev_;
};

TEST_F(NetSettingsFile, WrittenAndReadBackGivesTheSameImage) {
  EXPECT_EQ(folder_, (fs::path(dir_) / "Network_1").string());
  EXPECT_TRUE(fs::is_directory(folder_));

  TNetSettings net(dev_.exchange);
  net.Image().SetMac({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
  net.Fields() = FieldsFromImage(net.Image());
  net.Fields().deviceIp = "10.0.3.1";
  net.Fields().server1 = "192.168.0.1";
  net.Fields().port1 = "5000";
  net.Fields().console = "12/1/7";
  net.Fields().apn1 = "internet";
  net.Fields().sim1On = true;
  const TNetImage saved = net.ImageForFile();
  EXPECT_EQ(saved.U8(netimage::kCode), netimage::kCodeWrite);
  const std::string path = folder_ + "/bench.dat";
  ASSERT_EQ(WriteNetSettingsFile(path, saved), "");
  EXPECT_EQ(fs::file_size(path), netimage::kSize);

  TNetImage loaded;
  ASSERT_EQ(ReadNetSettingsFile(path, loaded), "");
  EXPECT_EQ(loaded.Bytes(), saved.Bytes());

  // Loading into another device's window keeps that device's MAC address.
  TNetSettings other(dev_.exchange);
  other.Image().SetMac({0x00, 0x04, 0xA3, 0x01, 0x02, 0x03});
  other.LoadImage(loaded);
  EXPECT_TRUE(other.PanelShown());
  EXPECT_EQ(other.Fields().mac, "00:04:A3:01:02:03");
  TNetFields expected = net.Fields();
  expected.mac = other.Fields().mac;
  EXPECT_EQ(other.Fields(), expected);
}

TEST_F(NetSettingsFile, ABadFileIsRefusedAndChangesNothing) {
  TNetImage good;
  good.SetHeader(netimage::kCodeWrite);
  std::vector<uint8_t> bytes(good.Bytes().begin(), good.Bytes().end());
  struct TCase {
    const char* name;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  std::vector<uint8_t> wrongType = bytes;
  wrongType[0] = 0xFE;
  std::vector<uint8_t> wrongL = bytes;
  wrongL[1] = 22;
  std::vector<uint8_t> wrongCode = bytes;
  wrongCode[3] = 247;
  const TCase cases[] = {
      {"empty", {}},
      {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 109)},
      {"longer", longer},
      {"type", wrongType},
      {"length", wrongL},
      {"code", wrongCode},
  };
  for (const TCase& c : cases) {
    const std::string path = folder_ + "/" + c.name + ".dat";
    WriteRaw(path, c.content);
    TNetImage image;
    image.SetU8(netimage::kDeviceIp, 77);
    const auto before = image.Bytes();
    const std::string error = ReadNetSettingsFile(path, image);
    EXPECT_NE(error, "") << c.name;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(image.Bytes(), before) << c.name;
  }
  TNetImage image;
  EXPECT_NE(ReadNetSettingsFile(folder_ + "/missing.dat", image), "");
}

TEST_F(NetSettingsFile, AnUnwritablePlaceIsReported) {
  TNetImage image;
  EXPECT_NE(WriteNetSettingsFile(folder_ + "/no/such/dir/x.dat", image), "");
  // The folder cannot be made where a file stands.
  WriteRaw(dir_ + "/blocked", {1});
  std::string folder;
  EXPECT_NE(EnsureNetSettingsFolder(dir_ + "/blocked", folder), "");
}

}  // namespace
}  // namespace lorvex::service
