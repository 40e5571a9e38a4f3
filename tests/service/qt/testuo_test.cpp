// The device test window offscreen: the block selection's exclusive tags and
// its life beyond the window, the channel boxes' command, restore and the
// 87J60 restart.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

#include "service/ui/TestUO.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TBytes;
using testing::TScriptedDevice;

class TestUOWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tu.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ini_ = std::make_unique<TSettingsFile>(dir_ + "/srv.ini");
    ASSERT_EQ(ini_->Load(), "");
    dev_.AnswerAll(Reply(kPlainService, 100, {1, 0x07}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<TTestUO> Window() {
    auto w = std::make_unique<TTestUO>(dev_.exchange, selection_, *ini_);
    w->SetConsole("3/4/5");
    w->show();
    return w;
  }
  static QCheckBox* Box(TTestUO& w, const char* name) { return w.findChild<QCheckBox*>(name); }

  std::string dir_;
  std::unique_ptr<TSettingsFile> ini_;
  TScriptedDevice dev_;
  TBlockSelection selection_;
};

TEST_F(TestUOWindow, BlockBoxesExcludeOtherTagsAndOutliveTheWindow) {
  auto w = Window();
  EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Тест"));
  EXPECT_EQ(w->N_Pult->text(), "3/4/5");
  if (const QString shots = qEnvironmentVariable("LORVEX_SCREENSHOT_DIR"); !shots.isEmpty())
    w->grab().save(shots + "/testuo.png");
  const char* nine[] = {"CheckBlockAllPacket", "CheckBlockPacket_1", "CheckBlockPacket_2",
                        "CheckBlockPacket_3",  "CheckBlockPacket_4", "CheckBlockPacket_5",
                        "CheckBlockPacket_6",  "CheckBlockPacket_7", "CheckBlockPacket_8"};
  for (const char* n : nine) {
    ASSERT_NE(Box(*w, n), nullptr) << n;
    Box(*w, n)->setChecked(true);
  }
  Box(*w, "CheckBlockPacket_41")->setChecked(true);
  Box(*w, "CheckBoxPerex")->setChecked(true);

  // "Блоктровка 2 пакетов" is checked already; a click unchecks it and then
  // checks it again, each time clearing every other tag among the nine.
  QTest::mouseClick(Box(*w, "CheckBlockPacket_2"), Qt::LeftButton);
  QTest::mouseClick(Box(*w, "CheckBlockPacket_2"), Qt::LeftButton);
  for (const char* n : nine)
    EXPECT_EQ(Box(*w, n)->isChecked(), std::string(n) == "CheckBlockPacket_2") << n;
  EXPECT_TRUE(Box(*w, "CheckBlockPacket_41")->isChecked());

  Box(*w, "CheckBlockPacket_4")->setChecked(true);
  QTest::mouseClick(Box(*w, "CheckBlockPacket_41"), Qt::LeftButton);
  QTest::mouseClick(Box(*w, "CheckBlockPacket_41"), Qt::LeftButton);
  EXPECT_TRUE(Box(*w, "CheckBlockPacket_4")->isChecked());  // same tag 4
  EXPECT_FALSE(Box(*w, "CheckBlockPacket_2")->isChecked());
  const TBlockStates stored = selection_.Load();
  EXPECT_TRUE(stored[static_cast<std::size_t>(TBlockBox::Packet41)]);
  EXPECT_TRUE(stored[static_cast<std::size_t>(TBlockBox::Packet4)]);

  bool closed = false;
  QObject::connect(w.get(), &TTestUO::closed, [&] { closed = true; });
  w->move(31, 41);
  const int width = w->width();
  w->close();
  EXPECT_TRUE(closed);
  EXPECT_EQ(ini_->ReadInt("Test", "Width", 0), width);
  EXPECT_EQ(ini_->ReadInt("Test", "Left", 0), 31);
  auto again = Window();
  EXPECT_TRUE(Box(*again, "CheckBlockPacket_4")->isChecked());
  EXPECT_TRUE(Box(*again, "CheckBlockPacket_41")->isChecked());
  EXPECT_FALSE(Box(*again, "CheckBlockPacket_2")->isChecked());
}

TEST_F(TestUOWindow, ExecuteRestoreAndRestart) {
  auto w = Window();
  for (int k = 1; k <= 12; ++k)
    ASSERT_TRUE(Box(*w, QString("CheckBox%1").arg(k).toUtf8().constData())->isChecked()) << k;
  QTest::mouseClick(w->SpeedButton1, Qt::LeftButton);
  ASSERT_EQ(dev_.sent.size(), 2u);  // the command and the end of the test
  EXPECT_EQ(dev_.sent[0].plain[5], 0x0F);
  EXPECT_EQ(dev_.sent[0].plain[6], 0xFF);

  for (int k = 1; k <= 12; ++k) Box(*w, QString("CheckBox%1").arg(k).toUtf8().constData())->setChecked(false);
  Box(*w, "CheckBox12")->setChecked(true);
  dev_.sent.clear();
  QTest::mouseClick(w->SpeedButton2, Qt::LeftButton);
  ASSERT_EQ(dev_.sent.size(), 2u);
  EXPECT_EQ(dev_.sent[0].plain[5], 0x0F);
  EXPECT_EQ(dev_.sent[0].plain[6], 0x83);
  EXPECT_TRUE(Box(*w, "CheckBox5")->isChecked());
  EXPECT_TRUE(Box(*w, "CheckBox6")->isChecked());
  EXPECT_FALSE(Box(*w, "CheckBox7")->isChecked());

  dev_.sent.clear();
  QTest::mouseClick(w->SpeedButton3, Qt::LeftButton);
  ASSERT_EQ(dev_.sent.size(), 1u);
  EXPECT_EQ((TBytes(dev_.sent[0].plain.begin(), dev_.sent[0].plain.begin() + 6)),
            (TBytes{0xE9, 5, 0x55, 100, 5, 123}));
}

TEST_F(TestUOWindow, ClearResetsThePacketCounter) {
  auto w = Window();
  QTest::mouseClick(w->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(w->CountPacket->text(), "0");
  EXPECT_EQ(selection_.PacketCounter(), 0);
}

}  // namespace
}  // namespace lorvex::service
