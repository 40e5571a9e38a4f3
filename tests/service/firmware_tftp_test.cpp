// The 87J60 loading against a scripted TFTP boot loader on a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/firmware/Firmware87J60.h"
#include "service/firmware/TrivialFtp.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

int Opcode(const TSent& s) { return s.bytes.size() >= 2 ? s.bytes[0] << 8 | s.bytes[1] : -1; }
int Block(const TSent& s) { return s.bytes[2] << 8 | s.bytes[3]; }
std::vector<uint8_t> Ack(int block) {
  return {0x00, 0x04, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 512);
  return s;
}

// A boot loader that keeps what it is sent; hooks may drop or replace its
// answers. It answers from port 6000 once the request is taken, as a TFTP
// server answers from a port of its own.
struct TTftpLoader {
  std::string file;
  int expected = 1;
  int dataSends = 0;
  std::vector<int> blocks;  // block numbers in the order received
  // Return true to swallow the answer to data send number n (1-based).
  std::function<bool(int n, int block)> drop;
  // Replace the answer to data send number n; empty: answer normally.
  std::function<std::vector<uint8_t>(int n, int block)> replace;
  std::function<std::vector<uint8_t>()> requestAnswer = [] { return Ack(0); };

  void Attach(TServiceBench& b) {
    b.device.script = [this, &b](const TSent& s) {
      if (!s.toTarget) return;
      if (Opcode(s) == 2) {
        auto a = requestAnswer();
        if (!a.empty()) b.device.Tftp(a, 6000);
        return;
      }
      if (Opcode(s) != 3) return;
      ++dataSends;
      const int block = Block(s);
      blocks.push_back(block);
      if (block == (expected & 0xFFFF)) {
        file.append(s.bytes.begin() + 4, s.bytes.end());
        ++expected;
      }
      if (drop && drop(dataSends, block)) return;
      if (replace) {
        auto r = replace(dataSends, block);
        if (!r.empty()) {
          b.device.Tftp(r, 6000);
          return;
        }
      }
      b.device.Tftp(Ack(block), 6000);
    };
  }
};

struct Tftp : ::testing::Test {
  Tftp() { bench.state.SetTarget({"10.0.0.5", 5000, 1}); }
  bool Load(const std::string& content, const std::string& name = "fw_87j60.bin") {
    return Load87J60(bench.exchange, dir.Write(name, content));
  }
  std::size_t Count(int opcode) const {
    return static_cast<std::size_t>(std::count_if(bench.device.sent.begin(), bench.device.sent.end(),
                                                  [&](const TSent& s) { return Opcode(s) == opcode; }));
  }
  TServiceBench bench;
  TTempDir dir;
  TTftpLoader loader;
};

TEST_F(Tftp, FileOfTwoFullBlocksEndsWithAnEmptyThird) {
  loader.Attach(bench);
  const std::string content = Pattern(1024);
  ASSERT_TRUE(Load(content));
  EXPECT_EQ(loader.blocks, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loader.file, content);
  const auto& sent = bench.device.sent;
  // The boot-loader command, then the write request with its options.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_FALSE(sent[0].toTarget);
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xEF, 0x03, 0x55, 0x11, sent[0].bytes[4]}));
  EXPECT_TRUE(FrameValid(sent[0].bytes));
  EXPECT_EQ(sent[1].Text(), std::string("\0\2fw_87j60.bin\0netascii\0blksize\0" "2048\0", 37));
  EXPECT_GE(sent[1].atMs, 2000u);  // after the 2 s pause
  // Data follow the port the device answered from.
  EXPECT_EQ(sent[1].target.port, 5000);
  EXPECT_EQ(sent.back().target.port, 6000);
  EXPECT_EQ(sent.back().bytes.size(), 4u);
  EXPECT_TRUE(bench.lines.Has("Init.Block0 N=1."));
  EXPECT_TRUE(bench.lines.Has("Init.Block-OK."));
  EXPECT_EQ(bench.lines.lines.back(), kTextTftpDone);
}

TEST_F(Tftp, BlockNumbersWrapAfter65535) {
  loader.Attach(bench);
  const std::string content = Pattern(65536u * 512u + 100u);
  ASSERT_TRUE(Load(content));
  ASSERT_EQ(loader.blocks.size(), 65537u);
  EXPECT_EQ(loader.blocks[65534], 65535);
  EXPECT_EQ(loader.blocks[65535], 0);
  EXPECT_EQ(loader.blocks[65536], 1);
  EXPECT_EQ(loader.file, content);
}

TEST_F(Tftp, AnOlderAcknowledgementResendsTheCurrentBlock) {
  // The first send of block 2 is answered with block 1's acknowledgement.
  loader.replace = [](int n, int) { return n == 2 ? Ack(1) : std::vector<uint8_t>{}; };
  loader.Attach(bench);
  const std::string content = Pattern(700);
  ASSERT_TRUE(Load(content));
  EXPECT_EQ(loader.blocks, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(loader.file, content);
}

TEST_F(Tftp, SilenceResendsTheBlockFourSecondsApart) {
  loader.drop = [](int n, int) { return n == 1 || n == 2; };
  loader.Attach(bench);
  ASSERT_TRUE(Load(Pattern(100)));
  EXPECT_EQ(loader.blocks, (std::vector<int>{1, 1, 1}));
  const auto& s = bench.device.sent;
  EXPECT_GE(s[s.size() - 1].atMs - s[s.size() - 2].atMs, 4000u);
  EXPECT_TRUE(bench.lines.Has("Повтор пакета N-1"));
}

TEST_F(Tftp, LastBlockNeverAcknowledgedIsAFailure) {
  // The file was read whole, yet the device never confirmed the end.
  loader.drop = [](int, int block) { return block == 2; };
  loader.Attach(bench);
  EXPECT_FALSE(Load(Pattern(600)));
  EXPECT_EQ(std::count(loader.blocks.begin(), loader.blocks.end(), 2), 12);
  EXPECT_FALSE(bench.lines.Has(kTextTftpDone));
  EXPECT_EQ(bench.lines.lines.back(), kTextTftpStopped);
}

struct ErrorCase {
  const char* name;
  bool onRequest;  // else on data block 2
};

class TftpError : public Tftp, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TftpError, ErrorPacketEndsTheTransferWithItsMessage) {
  const std::vector<uint8_t> error{0x00, 0x05, 0x00, 0x03, 'D', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0x01, 0x00};
  if (GetParam().onRequest)
    loader.requestAnswer = [&] { return error; };
  else
    loader.replace = [&](int, int block) { return block == 2 ? error : std::vector<uint8_t>{}; };
  loader.Attach(bench);
  EXPECT_FALSE(Load(Pattern(2000)));
  EXPECT_TRUE(bench.lines.Has("Ошибка 5 в ответе (код 3): Disk full?"));
  EXPECT_EQ(bench.lines.lines.back(), kTextTftpStopped);
  EXPECT_EQ(Count(2), 1u);  // no second request
  EXPECT_EQ(loader.blocks, (GetParam().onRequest ? std::vector<int>{} : std::vector<int>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Where, TftpError,
                         ::testing::Values(ErrorCase{"Request", true}, ErrorCase{"Data", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tftp, UnansweredRequestGivesUpAfterFourAttempts) {
  loader.requestAnswer = [] { return std::vector<uint8_t>{}; };
  loader.Attach(bench);
  EXPECT_FALSE(Load(Pattern(10)));
  EXPECT_EQ(Count(2), 4u);
  // The boot-loader command goes before every attempt.
  int commands = 0;
  for (std::size_t i = 0; i < bench.device.sent.size(); ++i)
    if (!bench.device.sent[i].toTarget) {
      ++commands;
      ASSERT_LT(i + 1, bench.device.sent.size());
      EXPECT_EQ(Opcode(bench.device.sent[i + 1]), 2);
    }
  EXPECT_EQ(commands, 4);
  EXPECT_TRUE(bench.lines.Has("Нет ACK от Прибора."));
  EXPECT_TRUE(bench.lines.Has("Запрос прерван."));
  EXPECT_TRUE(bench.state.ServiceAbort.load());
  EXPECT_GE(bench.clock.now, 4u * (2000 + 6000));
}

TEST_F(Tftp, OptionAcknowledgementOfTheRequestIsRefused) {
  loader.requestAnswer = [] { return std::vector<uint8_t>{0x00, 0x06, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0}; };
  loader.Attach(bench);
  EXPECT_FALSE(Load(Pattern(10)));
  EXPECT_EQ(Count(2), 4u);
  EXPECT_EQ(Count(3), 0u);
}

TEST_F(Tftp, OldBootLoaderTakesTheDataOnPort69) {
  loader.Attach(bench);
  TFirmwareOptions options;
  options.newBootLoader = false;
  // The request is acknowledged from the target's own port here.
  bench.device.script = [&, inner = bench.device.script](const TSent& s) {
    if (Opcode(s) == 2) {
      bench.state.DeliverTftpReply(Ack(0).data(), 4);
      return;
    }
    inner(s);
  };
  ASSERT_TRUE(Load87J60(bench.exchange, dir.Write("a87j60.bin", Pattern(10)), options));
  const auto& s = bench.device.sent;
  auto firstData = std::find_if(s.begin(), s.end(), [](const TSent& x) { return Opcode(x) == 3; });
  ASSERT_NE(firstData, s.end());
  EXPECT_EQ(firstData->target.port, 69);
}

TEST_F(Tftp, AbortDuringAWaitEndsTheTransfer) {
  loader.drop = [](int, int) { return true; };
  loader.Attach(bench);
  bench.clock.onPump = [&](uint64_t now) {
    if (now > 12000) bench.state.ServiceAbort = true;
  };
  EXPECT_FALSE(Load(Pattern(10)));
  EXPECT_LT(bench.clock.now, 14000u);
  EXPECT_EQ(bench.lines.lines.back(), kTextTftpStopped);
}

TEST_F(Tftp, EmergencyLoadingGoesToTheFactoryAddressWithoutCommand) {
  loader.Attach(bench);
  // No name check here.
  ASSERT_TRUE(EmergencyLoad87J60(bench.exchange, dir.Write("any.bin", Pattern(513))));
  const auto& s = bench.device.sent;
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](const TSent& x) { return x.toTarget; }));
  EXPECT_EQ(s.front().target.address, "10.0.3.1");
  EXPECT_EQ(s.front().target.port, 5000);
  EXPECT_EQ(s.front().atMs, 0u);  // no pause without the command
  EXPECT_EQ(loader.blocks, (std::vector<int>{1, 2}));
}

struct FileCase {
  const char* name;
  bool emergency;
  const char* file;  // nullptr: missing
  const char* line;
};

class TftpFileCheck : public Tftp, public ::testing::WithParamInterface<FileCase> {};

TEST_P(TftpFileCheck, RefusedBeforeAnythingIsSent) {
  const FileCase& c = GetParam();
  const std::string path = c.file ? dir.Write(c.file, "x") : dir.Path() + "/none_87j60.bin";
  const bool ok = c.emergency ? EmergencyLoad87J60(bench.exchange, path) : Load87J60(bench.exchange, path);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(bench.device.sent.empty());
  std::string expected = c.line;
  const auto at = expected.find("%s");
  if (at != std::string::npos) expected.replace(at, 2, path);
  EXPECT_EQ(bench.lines.lines, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TftpFileCheck,
    ::testing::Values(
        FileCase{"Missing", false, nullptr,
                 "Загрузочный файл 87J60-> (%s) не найден. Уточните путь к файлу."},
        FileCase{"UpperCaseJ", false, "fw_87J60.bin", "Файл -> (%s) не корректен. Ошибочный файл."},
        FileCase{"NoChipWord", false, "firmware.bin", "Файл -> (%s) не корректен. Ошибочный файл."},
        FileCase{"EmergencyMissing", true, nullptr, "Загрузочный файл не найден. Уточните путь к файлу."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
