// The configurator against the real lorvex-devsim over loopback: the
// device registers with a real engine and its UDP listener, the exchange
// talks to it through the engine, and the simulator's state file shows
// exactly what was written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DevSimRig.h"
#include "configurator/ConfigCommands.h"
#include "configurator/ConfigFile.h"

namespace lorvex::configurator {
namespace {

using namespace test;
using lorvex::test::WaitUntil;

std::vector<uint8_t> ImageOf(const TConfigExchange& e) {
  const auto img = e.Image().Image();
  return {img.begin(), img.end()};
}

TEST(ConfigDevSim, ReadEditWriteChangesExactlyTheEditedBytes) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  TDevSim devsim(DevSimArgs(rig.Port(), state, "1/2/3", "2"));
  std::optional<uint16_t> a, b;
  ASSERT_TRUE(WaitUntil([&] { return (a = rig.Cell(1, 2, 3)) && (b = rig.Cell(1, 2, 4)); }, 15000));

  TServiceState& st = rig.Service().State();
  st.SetDeviceUnderService(*a);
  TCancelView viewA;
  TConfigExchange first(rig.Service(), viewA);
  ASSERT_TRUE(first.Identify(rig.Queue(), "<Пульт. номер - 1/2/3>"));
  EXPECT_EQ(first.Title(), "<Пульт. номер - 1/2/3> \"Вельтон-Net\"");
  ASSERT_TRUE(first.ReadImage(rig.Queue()));
  std::vector<uint8_t> expected(256, 0);
  expected[121] = 15;
  expected[123] = 30;
  ASSERT_EQ(ImageOf(first), expected);

  // A few edits as the window makes them.
  TBuffConfig& img = first.Image();
  img.SetLoopType(1, 2);
  img.SetCodeText(1, 0, "4711");
  img.SetKeyText(3, "A1B2C3D4");
  img.SetKeyPermissions(3, 0x21);
  img.Set(off::kPeriodEthern, 14);
  img.SetFob(true);
  img.Set(250, 0x99);
  img.Set(255, 0x42);
  expected = ImageOf(first);
  ASSERT_TRUE(first.WriteImage(rig.Queue()));
  EXPECT_EQ(first.Status(), "Запись OK.");
  ASSERT_TRUE(WaitUntil([&] { return StoredConfig(state, "1/2/3") == expected; }));

  // Read back: the device gives what was written.
  ASSERT_TRUE(first.ReadImage(rig.Queue()));
  EXPECT_EQ(ImageOf(first), expected);

  // Saved from this device and written to the other one: the same 256 bytes.
  std::string folder;
  ASSERT_EQ(EnsureConfigFolder(dir.Path(), first.DeviceType(), folder), "");
  const std::string file = folder + "/" + DefaultConfigFileName(first.DeviceType());
  ASSERT_EQ(SaveConfigFile(file, first.DeviceType(), first.Image()), "");

  st.SetDeviceUnderService(*b);
  TCancelView viewB;
  TConfigExchange second(rig.Service(), viewB);
  ASSERT_TRUE(second.Identify(rig.Queue(), "<Пульт. номер - 1/2/4>"));
  ASSERT_TRUE(LoadConfigFile(file, second.DeviceType(), second.Image()).ok);
  ASSERT_TRUE(second.WriteImage(rig.Queue()));
  ASSERT_TRUE(WaitUntil([&] { return StoredConfig(state, "1/2/4") == expected; }));
  EXPECT_EQ(StoredConfig(state, "1/2/3"), expected);
}

struct TLines final : service::IServiceMessages {
  void Message(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(ConfigDevSim, CommandsReadIntoAFileAndWriteItToAnotherDevice) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  // The first device's configuration as the simulator keeps it.
  std::vector<uint8_t> first(256);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 3 + 1);
  first[100] = 1;
  first[101] = 2;
  first[102] = 3;
  first[103] = 7;
  first[118] = 0x84;
  first[119] = 2;
  std::string hex;
  for (uint8_t b : first) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", b);
    hex += h;
  }
  std::ofstream(state) << "config 2/0/1 " << hex << "\n";
  TDevSim devsim(DevSimArgs(rig.Port(), state, "2/0/1", "2"));
  std::optional<uint16_t> a, b;
  ASSERT_TRUE(WaitUntil([&] { return (a = rig.Cell(2, 0, 1)) && (b = rig.Cell(2, 0, 2)); }, 15000));

  TLines lines;
  rig.Service().SetMessages(lines);
  rig.Service().State().SetDeviceUnderService(*a);
  const std::string file = dir.Path() + "/one.dat";
  ASSERT_EQ(ConfigReadToFile(rig.Service(), rig.Queue(), "2/0/1", file), kConfigOk);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"<Пульт. номер - 2/0/1> \"Вельтон-Net\"", "Чтение OK."}));
  EXPECT_EQ(fs::file_size(file), 356u);

  lines.lines.clear();
  rig.Service().State().SetDeviceUnderService(*b);
  ASSERT_EQ(ConfigWriteFromFile(rig.Service(), rig.Queue(), "2/0/2", file), kConfigOk);
  EXPECT_EQ(lines.lines.back(), "Запись OK.");
  auto expected = first;
  for (std::size_t i = 127; i < 131; ++i) expected[i] = 0;  // zeroed before every write
  EXPECT_TRUE(WaitUntil([&] { return StoredConfig(state, "2/0/2") == expected; }));

  // A file that is no configuration file changes nothing.
  const std::string bad = dir.Path() + "/bad.dat";
  std::ofstream(bad) << "not a configuration";
  lines.lines.clear();
  EXPECT_EQ(ConfigWriteFromFile(rig.Service(), rig.Queue(), "2/0/2", bad), kConfigBadInput);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"Неверный формат файла: Ошибка"}));
  EXPECT_EQ(StoredConfig(state, "2/0/2"), expected);
}

// A raw loopback socket instead of the engine: the simulator's split
// replies reach the exchange as two datagrams each.
class TSocketLink final : public service::IServiceTransport, public service::IServicePump {
 public:
  TSocketLink(TConfigFrameQueue& queue, uint16_t devicePort) : queue_(queue), devicePort_(devicePort) {
    uint16_t port = 0;
    fd_ = lorvex::test::BindLoopback(SOCK_DGRAM, port);
  }
  ~TSocketLink() { ::close(fd_); }
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(devicePort_);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  uint64_t NowMs() override { return pump_.NowMs(); }
  void PumpOnce() override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) != 1) return;
    std::array<uint8_t, 128> buf{};
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return;
    ++datagrams;
    queue_.OnConfiguratorFrame(buf.data(), static_cast<uint16_t>(n));
  }
  int datagrams = 0;

 private:
  TConfigFrameQueue& queue_;
  uint16_t devicePort_;
  int fd_ = -1;
  TRealPump pump_;
};

TEST(ConfigDevSim, SplitRepliesAreReassembled) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  auto args = DevSimArgs(rig.Port(), state, "1/2/5", "1");
  args.insert(args.end(), {"--config-split", "3", "--config-key", "0123456789ABCDEF"});
  TDevSim devsim(args);
  std::optional<uint16_t> cell;
  ASSERT_TRUE(WaitUntil([&] { return (cell = rig.Cell(1, 2, 5)).has_value(); }, 15000));

  TConfigFrameQueue queue;
  TSocketLink link(queue, rig.PeerPort(*cell));
  TServiceState st;
  st.SetDeviceUnderService(*cell);
  TNoMessages messages;
  service::TServiceExchange service(st, link, link, messages);
  TCancelView view;
  TConfigExchange exchange(service, view);
  ASSERT_TRUE(exchange.Identify(queue, "<Пульт. номер - 1/2/5>"));  // two split replies
  ASSERT_TRUE(exchange.ReadImage(queue));                            // the first chunk split
  EXPECT_EQ(link.datagrams, 2 + 2 + 2 + 5);
  EXPECT_EQ(exchange.Image().At(off::kPeriodGsm), 30);
  exchange.ButtonKeyClick();
  ASSERT_TRUE(exchange.RunUntilIdle(queue));
  const std::array<uint8_t, 8> key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(exchange.KeyBytes(), key);
}

}  // namespace
}  // namespace lorvex::configurator
