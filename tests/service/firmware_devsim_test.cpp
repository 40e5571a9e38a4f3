// Both loadings against the real lorvex-devsim boot loaders over loopback,
// through a small UDP transport that delivers answers as the engine does;
// the boot loaders drop, repeat or corrupt answers on request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/firmware/Firmware4620.h"
#include "service/firmware/Firmware87J60.h"
#include "tests/service/DevSimBootLoader.h"
#include "tests/service/HexMaker.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
};

const FaultCase kFaults[] = {
    {"Clean", {}},
    {"DropEveryThird", {"--drop", "3"}},
    {"RepeatEverySecond", {"--repeat", "2"}},
    {"CorruptEveryFourth", {"--corrupt", "4"}},
};

class DevSimLoading : public ::testing::TestWithParam<FaultCase> {
 protected:
  std::unique_ptr<TBootLoaderProcess> Start(const char* kind, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--boot-loader", kind, "--store", store_, "--quiet", "--duration", "120"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TBootLoaderProcess>(args);
  }
  TTempDir dir_;
  std::string store_ = dir_.Path() + "/stored";
  TServiceState state_;
  TLines lines_;
};

TEST_P(DevSimLoading, TftpReceiverStoresTheFile) {
  auto loader = Start("tftp");
  ASSERT_NE(loader->Port(), 0);
  TUdpTransport udp(state_, loader->Port());
  TServiceExchange exchange(state_, udp, udp, lines_);
  state_.SetDeviceUnderService(uint16_t{0});
  state_.SetTarget({"127.0.0.1", loader->Port(), 0});
  std::string content(3000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + (i >> 9));
  ASSERT_TRUE(Load87J60(exchange, dir_.Write("net_87j60.bin", content)));
  EXPECT_EQ(ReadAll(store_), content);
  EXPECT_EQ(lines_.lines.back(), "Обновление 87J60 успешно завершено!");
}

TEST_P(DevSimLoading, HexBootLoaderRebuildsTheBinary) {
  auto loader = Start("hex", {"--chip", "1"});
  ASSERT_NE(loader->Port(), 0);
  TUdpTransport udp(state_, loader->Port());
  TServiceExchange exchange(state_, udp, udp, lines_);
  state_.SetDeviceUnderService(uint16_t{0});
  state_.SetTarget({"127.0.0.1", loader->Port(), 0});
  const auto bin = Bytes(3000, 5);
  ASSERT_TRUE(Update4620(exchange, dir_.Write("main_67k22.hex", MakeHex(bin, 16))))
      << Joined(lines_.lines);
  EXPECT_EQ(ReadAll(store_), std::string(bin.begin(), bin.end()));
  EXPECT_TRUE(lines_.Has("N-версии 87J60->1.0; 67k22->1.0")) << Joined(lines_.lines);
  EXPECT_EQ(lines_.lines.back(), "Обновление успешно завершено.");
}

INSTANTIATE_TEST_SUITE_P(Faults, DevSimLoading, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
