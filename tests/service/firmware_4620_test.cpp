// The 4620/67K22 update against a scripted HEX boot loader on a simulated
// clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "service/firmware/Firmware4620.h"
#include "tests/service/HexMaker.h"
#include "tests/service/FirmwareScriptedDevice.h"
#include "tests/service/TempDir.h"

using namespace lorvex;
using namespace lorvex::service;
using namespace lorvex::service::firmware;
using namespace lorvex::service::testing;

namespace {

bool IsPacket(const TSent& s) { return !s.bytes.empty() && s.bytes[0] == ':'; }
bool IsErase(const TSent& s) {
  return s.bytes.size() == 5 && s.bytes[0] == 0xFE && s.bytes[2] == 0x55 &&
         (s.bytes[3] == 18 || s.bytes[3] == 19);
}
bool IsBootCommand(const TSent& s) { return s.bytes.size() == 8 && s.bytes[6] == 0xD9; }

// A boot loader that answers the version query, the erase (from a given
// attempt on) and every packet with the check byte of its last record.
struct THexLoader {
  uint8_t chip = 0;
  bool answersVersion = true;
  int eraseAnsweredAt = 1;  // 0: never
  int erases = 0;
  int packets = 0;
  // Check byte to confirm packet send number n with; by default the right one.
  std::function<std::optional<uint8_t>(int n, uint8_t right)> confirm;
  std::vector<std::string> received;

  void Attach(TServiceBench& b) {
    b.device.script = [this, &b](const TSent& s) {
      if (!s.toTarget) {
        if (answersVersion && s.bytes.size() == 5 && s.bytes[3] == 21)
          b.device.Reply(21, {1, 2, 3, 4, 0, chip});
        return;
      }
      if (IsErase(s)) {
        ++erases;
        if (eraseAnsweredAt > 0 && erases >= eraseAnsweredAt) b.device.Reply(18);
        return;
      }
      if (!IsPacket(s)) return;
      ++packets;
      received.push_back(s.Text());
      const std::string t = s.Text();
      const uint8_t right = static_cast<uint8_t>(std::stoi(t.substr(t.size() - 2), nullptr, 16));
      std::optional<uint8_t> cs = confirm ? confirm(packets, right) : right;
      if (cs) b.device.Reply(19, {0, *cs});
    };
  }
};

struct Update : ::testing::Test {
  Update() { bench.state.SetTarget({"10.0.0.5", 5000, 1}); }
  std::vector<const TSent*> Packets() const {
    std::vector<const TSent*> out;
    for (const TSent& s : bench.device.sent)
      if (IsPacket(s)) out.push_back(&s);
    return out;
  }
  bool AnyToTarget() const {
    return std::any_of(bench.device.sent.begin(), bench.device.sent.end(),
                       [](const TSent& s) { return s.toTarget; });
  }
  TServiceBench bench;
  TTempDir dir;
  THexLoader loader;
};

TEST_F(Update, SixteenByteRecordsGoElevenToAPacket) {
  loader.Attach(bench);
  const auto bin = Bytes(16 * 30);
  const std::string hex = MakeHex(bin, 16);
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  TFirmwareOptions options;
  options.progress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
  ASSERT_TRUE(Update4620(bench.exchange, dir.Write("main_4620.hex", hex), options));

  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0]->bytes.size(), 473u);
  EXPECT_EQ(packets[1]->bytes.size(), 473u);
  EXPECT_EQ(packets[2]->bytes.size(), 8u * 43u + 11u);
  // The records as they stand in the file, without line ends.
  std::string joined;
  for (auto* p : packets) joined += p->Text();
  std::string withoutEnds = hex;
  withoutEnds.erase(std::remove_if(withoutEnds.begin(), withoutEnds.end(),
                                   [](char c) { return c == '\r' || c == '\n'; }),
                    withoutEnds.end());
  EXPECT_EQ(joined, withoutEnds);

  // Boot-loader command, then the erase with code 19, before any packet.
  const auto& s = bench.device.sent;
  auto boot = std::find_if(s.begin(), s.end(), IsBootCommand);
  auto erase = std::find_if(s.begin(), s.end(), IsErase);
  ASSERT_NE(boot, s.end());
  ASSERT_NE(erase, s.end());
  EXPECT_LT(boot, erase);
  EXPECT_TRUE(FrameValid(boot->bytes));
  EXPECT_EQ(erase->bytes[3], 19);
  EXPECT_GE(erase->atMs - boot->atMs, 1000u);
  for (const char* line : {"Команда-\"Перейти в загрузчик 4620/67k22\".", "Команда-\"Очистить\".",
                           "Очистка-OK.", "Программирование."})
    EXPECT_TRUE(bench.lines.Has(line)) << line;
  EXPECT_EQ(bench.lines.lines.back(), "Обновление успешно завершено.");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(hex.size(), hex.size()));
}

TEST_F(Update, WrongConfirmationResendsTheSamePacket) {
  loader.confirm = [](int n, uint8_t right) -> std::optional<uint8_t> {
    return n == 2 ? static_cast<uint8_t>(right + 1) : right;
  };
  loader.Attach(bench);
  ASSERT_TRUE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(16 * 15), 16))));
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1]->bytes, packets[2]->bytes);
  EXPECT_NE(packets[0]->bytes, packets[1]->bytes);
  EXPECT_TRUE(bench.lines.Has("Не сошлась контрольная сумма в пакете N-1"));
  EXPECT_TRUE(bench.lines.Has("Повтор пакета N-1"));
}

TEST_F(Update, LateRepeatOfThePreviousConfirmationIsNoVerdict) {
  // Packet 2 first draws a repeat of packet 1's confirmation, its own
  // confirmation comes half a second later.
  std::optional<uint8_t> previous;
  std::optional<std::pair<uint64_t, uint8_t>> later;
  loader.confirm = [&](int n, uint8_t right) -> std::optional<uint8_t> {
    if (n != 2) {
      previous = right;
      return right;
    }
    later = {bench.clock.now + 500, right};
    return previous;
  };
  bench.clock.onPump = [&](uint64_t now) {
    if (later && now >= later->first) {
      bench.device.Reply(19, {0, later->second});
      later.reset();
    }
  };
  loader.Attach(bench);
  ASSERT_TRUE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(16 * 30), 16))));
  EXPECT_EQ(Packets().size(), 3u);
  EXPECT_FALSE(bench.lines.Has("Не сошлась контрольная сумма в пакете N-1"));
}

struct GiveUpCase {
  const char* name;
  bool newBootLoader;
  const char* lastLine;
};

class UpdateGivesUp : public Update, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(UpdateGivesUp, AfterSevenUnconfirmedAttempts) {
  loader.confirm = [](int, uint8_t) -> std::optional<uint8_t> { return std::nullopt; };
  loader.Attach(bench);
  TFirmwareOptions options;
  options.newBootLoader = GetParam().newBootLoader;
  EXPECT_FALSE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(64), 16)), options));
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 7u);
  for (auto* p : packets) EXPECT_EQ(p->bytes, packets[0]->bytes);
  EXPECT_GE(packets[6]->atMs - packets[0]->atMs, 6u * 4000u);
  EXPECT_EQ(bench.lines.lines.back(), GetParam().lastLine);
}

INSTANTIATE_TEST_SUITE_P(Variants, UpdateGivesUp,
                         ::testing::Values(GiveUpCase{"New", true, "Неудачное завершение Обновления 4620/67k22."},
                                           GiveUpCase{"Old", false, "Попытки соединения прерваны"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, OldBootLoaderTakesOneRecordAtATime) {
  loader.Attach(bench);
  TFirmwareOptions options;
  options.newBootLoader = false;
  ASSERT_TRUE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(100), 32)), options));
  const auto packets = Packets();
  ASSERT_EQ(packets.size(), 5u);  // four data records and the end record
  EXPECT_EQ(packets[0]->bytes.size(), 75u);
  EXPECT_EQ(packets[4]->Text(), ":00000001FF");
}

struct ChipCase {
  const char* name;
  uint8_t chip;
  bool manufacturer;
  const char* file;
  const char* refusal;  // nullptr: accepted
};

class UpdateChip : public Update, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(UpdateChip, FileMustFitTheReportedController) {
  const ChipCase& c = GetParam();
  loader.chip = c.chip;
  loader.Attach(bench);
  TFirmwareOptions options;
  options.manufacturer = c.manufacturer;
  const std::string path = dir.Write(c.file, MakeHex(Bytes(40), 16));
  const bool ok = Update4620(bench.exchange, path, options);
  const bool queried = std::any_of(bench.device.sent.begin(), bench.device.sent.end(),
                                   [](const TSent& s) { return !s.toTarget; });
  EXPECT_EQ(queried, !c.manufacturer);
  if (!c.refusal) {
    EXPECT_TRUE(ok);
    return;
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(AnyToTarget());
  EXPECT_EQ(bench.lines.lines.back(), "Файл -> (" + path + ") " + c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateChip,
    ::testing::Values(
        ChipCase{"Chip67k22File4620", 1, false, "m_4620.hex", "не корректен(не 67k22). Ошибочный файл."},
        ChipCase{"Chip4620File67k22", 0, false, "m_67k22.hex", "не корректен(не 4620). Ошибочный файл."},
        ChipCase{"Chip4620File46k22", 0, false, "m_46k22.hex", "не корректен(не 4620). Ошибочный файл."},
        ChipCase{"Chip46k22File4620", 2, false, "m_4620.hex", nullptr},
        ChipCase{"Chip67k22File67k22", 1, false, "m_67k22.hex", nullptr},
        ChipCase{"NoChipWord", 0, false, "main.hex", "не корректен. Ошибочный файл."},
        ChipCase{"UpperCaseWord", 1, false, "m_67K22.hex", "не корректен. Ошибочный файл."},
        ChipCase{"ManufacturerAnyWord", 1, true, "m_46k22.hex", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, MissingFileIsNamed) {
  loader.Attach(bench);
  const std::string path = dir.Path() + "/gone_4620.hex";
  EXPECT_FALSE(Update4620(bench.exchange, path));
  EXPECT_FALSE(AnyToTarget());
  EXPECT_EQ(bench.lines.lines.back(),
            "Загрузочный файл 4620/67k22-> (" + path + ") не найден. Уточните путь к файлу.");
}

TEST_F(Update, MalformedFileSendsNothingToTheBootLoader) {
  loader.Attach(bench);
  std::string hex = MakeHex(Bytes(16 * 20), 16);
  hex[43 * 5 + 2 * 5 + 12] = 'g';  // inside record 6
  EXPECT_FALSE(Update4620(bench.exchange, dir.Write("m_4620.hex", hex)));
  EXPECT_FALSE(AnyToTarget());
  ASSERT_GE(bench.lines.lines.size(), 2u);
  EXPECT_EQ(bench.lines.lines[bench.lines.lines.size() - 2], "Ош.Не верный формат HEX файла.");
  EXPECT_EQ(bench.lines.lines.back(),
            "Строка 6: недопустимый символ (нужны заглавные шестнадцатеричные цифры).");
}

TEST_F(Update, RecordTooLongForTheOldBootLoaderIsRefusedUpFront) {
  loader.Attach(bench);
  TFirmwareOptions options;
  options.newBootLoader = false;
  EXPECT_FALSE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(59), 59)), options));
  EXPECT_FALSE(AnyToTarget());
  EXPECT_EQ(bench.lines.lines.back(), "Строка 1: запись длиннее, чем принимает загрузчик.");
}

struct EraseCase {
  const char* name;
  int answeredAt;
  bool succeeds;
};

class UpdateErase : public Update, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(UpdateErase, FourAttemptsEachAfterTheBootLoaderCommand) {
  loader.eraseAnsweredAt = GetParam().answeredAt;
  loader.Attach(bench);
  EXPECT_EQ(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(20), 16))),
            GetParam().succeeds);
  const int expectedErases = GetParam().succeeds ? GetParam().answeredAt : 4;
  EXPECT_EQ(loader.erases, expectedErases);
  const auto& s = bench.device.sent;
  EXPECT_EQ(std::count_if(s.begin(), s.end(), IsBootCommand), expectedErases);
  EXPECT_TRUE(bench.lines.Has("Обновление 4620/67k22 запрещено или нет ответа от прибора N-1"));
  if (!GetParam().succeeds) {
    EXPECT_TRUE(bench.lines.Has("Обновление 4620/67k22 запрещено или нет ответа от прибора N-4"));
    EXPECT_EQ(bench.lines.lines.back(), "Попытки соединения прерваны");
    EXPECT_TRUE(Packets().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateErase,
                         ::testing::Values(EraseCase{"FourthAttempt", 4, true},
                                           EraseCase{"Never", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, EmergencyLoadingErasesWithCode18AtTheFactoryAddress) {
  loader.Attach(bench);
  TFirmwareOptions options;
  options.manufacturer = true;
  ASSERT_TRUE(EmergencyUpdate4620(bench.exchange, dir.Write("m_67k22.hex", MakeHex(Bytes(20), 16)), options));
  const auto& s = bench.device.sent;
  EXPECT_EQ(std::count_if(s.begin(), s.end(), IsBootCommand), 0);
  auto erase = std::find_if(s.begin(), s.end(), IsErase);
  ASSERT_NE(erase, s.end());
  EXPECT_EQ(erase->bytes[3], 18);
  EXPECT_EQ(erase->target.address, "10.0.3.1");
  EXPECT_EQ(erase->target.port, 5000);
}

TEST_F(Update, NoDeviceAtTheVersionQueryStopsAfterOneEraseCommand) {
  loader.answersVersion = false;
  loader.Attach(bench);
  EXPECT_FALSE(Update4620(bench.exchange, dir.Write("m_4620.hex", MakeHex(Bytes(20), 16))));
  EXPECT_EQ(loader.erases, 1);
  EXPECT_TRUE(bench.lines.Has("Обрыв связи с прибором"));
  EXPECT_EQ(bench.lines.lines.back(), "Попытки соединения прерваны");
}

}  // namespace
