// The network settings window offscreen: its controls by name, the read and
// write through a scripted device, the editing switch, the filters, the MAC
// service, settings files, and a read-edit-write against the real simulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>

#include "service/NetSettingsFile.h"
#include "service/ui/NetNastr.h"
#include "shell/app/MessageBoxes.h"
#include "tests/service/DevsimSupport.h"
#include "tests/service/ScriptedDevice.h"

namespace lorvex::service {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::TBytes;
using testing::TScriptedDevice;

TBytes ImageReply() {
  TNetImage image;
  image.SetHeader(11);
  const uint8_t ip[] = {192, 168, 1, 50};
  std::copy(std::begin(ip), std::end(ip), image.Bytes().begin() + netimage::kDeviceIp);
  image.SetU16(netimage::kDevicePort, 5000);
  image.SetU16(netimage::kPort2, 5001);
  image.SetMac({0x00, 0x04, 0xA3, 0x10, 0x20, 0x30});
  image.SetU8(netimage::kFlags1, 1 << 3 | 1 << 5);  // server 1, SIM 1
  image.SetCheck();
  return TBytes(image.Bytes().begin(), image.Bytes().end());
}

class NetNastrWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nn.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ini_ = std::make_unique<TSettingsFile>(dir_ + "/srv.ini");
    ASSERT_EQ(ini_->Load(), "");
    dev_.script = [this](const TBytes& r) -> std::optional<TBytes> {
      auto it = answers_.find(r[3]);
      if (it == answers_.end()) return std::nullopt;
      return it->second;
    };
    answers_[11] = ImageReply();
    answers_[12] = Reply(kPlainService, 12);
    answers_[140] = Reply(kPlainService, 12);
    answers_[21] = Reply(kPlainService, 21, {68, 40});  // no SMS functions
    TMessageBoxes::SetHook([this](const QString& caption, const QString& text) {
      boxes_.push_back(caption + "|" + text);
      return true;
    });
  }
  void TearDown() override {
    TMessageBoxes::SetHook({});
    window_.reset();
    fs::remove_all(dir_);
  }

  TNetNastr& Window(bool manufacturer = false) {
    window_ = std::make_unique<TNetNastr>(dev_.exchange, *ini_, manufacturer, dir_);
    window_->show();
    return *window_;
  }
  template <typename T>
  T* Find(const char* name) {
    return window_->findChild<T*>(name);
  }
  void Click(const char* name) {
    auto* b = Find<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }

  std::string dir_;
  std::unique_ptr<TSettingsFile> ini_;
  TScriptedDevice dev_;
  std::map<uint8_t, TBytes> answers_;
  std::vector<QString> boxes_;
  std::unique_ptr<TNetNastr> window_;
};

TEST_F(NetNastrWindow, EveryNamedControlIsThere) {
  TNetNastr& w = Window();
  const char* names[] = {
      "ButtonReadWEB", "ButtonWriteWEB", "SpeedButton2", "CheckBoxEdit", "Label22", "Label13",
      "Label14", "Label15", "Memo1", "panel", "CheckEnServ1", "CheckEnServ2", "CheckEnServ3",
      "CheckEnServ4", "PCN_2", "Edit8", "IpServ2", "Edit1", "Edit21", "Edit9", "PortServ2", "Edit11",
      "Edit22", "Edit10", "Reset", "Edit2", "Edit5", "Edit4", "Edit6", "Edit7", "Edit3", "edtHost",
      "CheckBox1", "CheckBox2", "CheckBox3", "CheckBoxWriteMac", "CheckBox6", "CheckBox7", "Edit14",
      "CheckBoxPriorSIM1", "CheckBox5", "Label25", "Edit17", "Label27", "CheckEnGsmGprs2",
      "CheckEnIpn2", "Ipn2", "CheckBox8", "Label29", "Edit18", "Label28", "CheckBoxBalMon",
      "CheckSMSzvukPriem", "CheckSMSTimePriem", "CheckSMSOnly", "CheckPrznVzSn", "CheckSMS_TrPrd_1",
      "CheckSMS_VzSnPrd_2", "CheckSMS_ProchPrd_3", "EditSMSN_1", "EditSMSN_2", "EditSMSN_3",
      "Label43", "Label44", "Label21", "Label45", "Label46", "Label47", "Label30", "Edit12", "Edit13",
      "Edit15"};
  for (const char* n : names) EXPECT_NE(w.findChild<QWidget*>(n), nullptr) << n;
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Сетевые настройки прибора."));
  ASSERT_EQ(w.panel->count(), 4);
  const char* tabs[] = {"Сервера", "Ethernet", "GSM", "SMS сервис"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.panel->tabText(i), QString::fromUtf8(tabs[i]));
  // Shown: nothing read.
  EXPECT_FALSE(w.panel->isVisible());
  EXPECT_FALSE(w.CheckBoxEdit->isEnabled());
  EXPECT_FALSE(w.ButtonWriteWEB->isEnabled());
  EXPECT_TRUE(w.ButtonReadWEB->isEnabled());
  EXPECT_TRUE(w.CheckBoxWriteMac->isHidden());
  EXPECT_TRUE(w.Memo1->isHidden());
  EXPECT_EQ(w.Edit12->text(), QString(kDefaultNtpServer));
  EXPECT_EQ(TNetNastr::HelpLines().size(), 42);
  Click("SpeedButton2");
  EXPECT_TRUE(w.Memo1->isVisible());
  // With LORVEX_SCREENSHOT_DIR set, each tab is saved as a picture to look at.
  const QString shots = qEnvironmentVariable("LORVEX_SCREENSHOT_DIR");
  if (!shots.isEmpty()) {
    w.panel->show();
    for (int i = 0; i < w.panel->count(); ++i) {
      w.panel->setCurrentIndex(i);
      w.grab().save(QString("%1/netnastr_%2.png").arg(shots).arg(i));
    }
  }
}

TEST_F(NetNastrWindow, RefusedReadKeepsThePanelHidden) {
  answers_[11] = Reply(kPlainService, 0x8B);
  TNetNastr& w = Window();
  Click("ButtonReadWEB");
  EXPECT_FALSE(w.panel->isVisible());
  EXPECT_EQ(w.Label22->text(), QString::fromUtf8("Отказано в доступе!"));
  EXPECT_TRUE(w.Label22->styleSheet().contains("#ff0000"));
  EXPECT_FALSE(w.CheckBoxEdit->isEnabled());
}

TEST_F(NetNastrWindow, ReadEditWrite) {
  TNetNastr& w = Window();
  Click("ButtonReadWEB");
  ASSERT_TRUE(w.panel->isVisible());
  EXPECT_EQ(w.Label22->text(), QString::fromUtf8("Успешно считано.") + QString::fromUtf8("Ош.SMS"));
  EXPECT_EQ(Text("Edit2"), "192.168.1.50");
  EXPECT_EQ(Text("edtHost"), "00:04:A3:10:20:30");
  EXPECT_EQ(Text("PortServ2"), "5001");
  EXPECT_TRUE(w.CheckEnServ1->isChecked());
  EXPECT_TRUE(w.CheckBoxEdit->isEnabled());
  EXPECT_FALSE(w.Edit2->isEnabled());  // editing is off

  w.CheckBoxEdit->setChecked(true);
  EXPECT_TRUE(w.ButtonWriteWEB->isEnabled());
  EXPECT_FALSE(w.ButtonReadWEB->isEnabled());
  EXPECT_TRUE(w.Label13->isVisible());
  EXPECT_TRUE(w.Edit2->isEnabled());
  EXPECT_TRUE(w.Edit8->isEnabled());       // server 1 on
  EXPECT_FALSE(w.IpServ2->isEnabled());    // server 2 off
  EXPECT_FALSE(w.edtHost->isEnabled());    // MAC not to be written
  w.CheckBox1->setChecked(true);           // DHCP
  EXPECT_FALSE(w.Edit2->isEnabled());
  w.CheckBox1->setChecked(false);
  w.PCN_2->setChecked(true);
  EXPECT_FALSE(w.IpServ2->isEnabled());
  w.CheckEnServ2->setChecked(true);
  EXPECT_TRUE(w.IpServ2->isEnabled());
  w.PCN_2->setChecked(false);
  EXPECT_TRUE(w.IpServ2->isEnabled());
  // The programming permission is only switched off here.
  w.CheckBox3->setChecked(false);
  QTest::mouseClick(w.CheckBox3, Qt::LeftButton);
  EXPECT_FALSE(w.CheckBox3->isChecked());

  // Typing: the port filter refuses 65536, the address filter a fourth dot.
  w.Edit9->clear();
  QTest::keyClicks(w.Edit9, "65536");
  EXPECT_EQ(w.Edit9->text(), "6553");
  EXPECT_TRUE(dev_.Said(kTextPortRange));
  QTest::keyClicks(w.Edit9, "5");
  EXPECT_EQ(w.Edit9->text(), "65535");
  w.IpServ2->clear();
  QTest::keyClicks(w.IpServ2, "10.1.2.3.4x");
  EXPECT_EQ(w.IpServ2->text(), "10.1.2.34");

  dev_.sent.clear();
  Click("ButtonWriteWEB");
  ASSERT_EQ(dev_.Codes(), std::vector<uint8_t>{12});  // no SMS functions: the image only
  const TBytes& image = dev_.sent[0].plain;
  EXPECT_EQ((TBytes(image.begin() + netimage::kServer2, image.begin() + netimage::kServer2 + 4)),
            (TBytes{10, 1, 2, 34}));
  EXPECT_EQ(image[netimage::kPort1], 0xFF);
  EXPECT_EQ(image[netimage::kPort1 + 1], 0xFF);
  EXPECT_EQ(image[netimage::kFlags1], 1 << 3 | 1 << 5 | 1 << 7);
  EXPECT_EQ(image[netimage::kFlags2], 0);
  EXPECT_EQ(w.Label22->text(), QString::fromUtf8("Успешно записано."));
  EXPECT_TRUE(w.ButtonReadWEB->isEnabled());

  w.CheckBoxEdit->setChecked(false);
  EXPECT_FALSE(w.CheckBoxEdit->isEnabled());
  EXPECT_FALSE(w.ButtonWriteWEB->isEnabled());
  EXPECT_FALSE(w.Edit10->isEnabled());
}

TEST_F(NetNastrWindow, AutonomousOperationIsConfirmedBeforeWriting) {
  TNetNastr& w = Window();
  Click("ButtonReadWEB");
  w.CheckBoxEdit->setChecked(true);
  w.CheckSMSOnly->setChecked(true);
  EXPECT_FALSE(w.Edit12->isHidden());  // the NTP controls come with it
  Click("ButtonWriteWEB");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].contains(QString::fromUtf8("Автономная работа")));
}

TEST_F(NetNastrWindow, MacServiceOfTheManufacturerEdition) {
  ini_->WriteInt("NetNastr", "OldMacAddr_5", 0x41);
  TNetNastr& w = Window(true);
  EXPECT_FALSE(w.CheckBoxWriteMac->isHidden());
  Click("ButtonReadWEB");
  w.CheckBoxEdit->setChecked(true);
  w.CheckBoxWriteMac->setChecked(true);
  EXPECT_TRUE(w.edtHost->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("ButtonMacMinus")->isHidden());
  Click("ButtonReadOldMac");
  EXPECT_EQ(Text("edtHost"), "00:00:00:00:00:41");
  for (int i = 0; i < 0x42; ++i) Click("ButtonMacMinus");
  EXPECT_EQ(Text("edtHost"), "FF:FF:FF:FF:FF:FF");
  Click("ButtonMacPlus");
  EXPECT_EQ(Text("edtHost"), "00:00:00:00:00:00");
  Click("ButtonMacCurrent");
  EXPECT_EQ(Text("edtHost"), "00:04:A3:10:20:30");
  Click("ButtonMacPlus");
  dev_.sent.clear();
  Click("ButtonWriteWEB");
  ASSERT_EQ(dev_.sent.size(), 1u);
  EXPECT_EQ(dev_.sent[0].plain[3], 140);
  EXPECT_EQ(dev_.sent[0].plain[netimage::kMac + 5], 0x31);
  w.close();
  // Closing keeps the working address for the next device.
  EXPECT_EQ(ini_->ReadInt("NetNastr", "OldMacAddr_5", 0), 0x31);
  EXPECT_EQ(ini_->ReadInt("NetNastr", "OldMacAddr_2", 0), 0xA3);
}

TEST_F(NetNastrWindow, SettingsFileSavedLoadedAndATruncatedOneRefused) {
  TNetNastr& w = Window();
  Click("ButtonReadWEB");
  w.CheckBoxEdit->setChecked(true);
  w.Edit8->setText("172.16.0.9");
  QString chosen = QString::fromStdString(dir_ + "/Network_1/one.dat");
  w.SetFileChooser([&](bool, const QString& folder, const QString&) {
    EXPECT_EQ(folder.toStdString(), dir_ + "/Network_1");
    return chosen;
  });
  w.FileSave->trigger();
  ASSERT_EQ(fs::file_size(chosen.toStdString()), netimage::kSize);

  // Another device: the file's settings, with that device's own MAC address.
  answers_[11] = [] {
    TBytes r = ImageReply();
    r[netimage::kMac + 5] = 0x99;
    r[netimage::kCheck] = Crc8(r.data(), netimage::kCheck);
    return r;
  }();
  window_.reset();
  TNetNastr& other = Window();
  Click("ButtonReadWEB");
  other.Edit8->setText("1.1.1.1");
  other.SetFileChooser([&](bool, const QString&, const QString&) { return chosen; });
  other.FileRead->trigger();
  EXPECT_EQ(Text("Edit8"), "172.16.0.9");
  EXPECT_EQ(Text("edtHost"), "00:04:A3:10:20:99");

  // A truncated file changes nothing and says why.
  const std::string cut = dir_ + "/Network_1/cut.dat";
  std::ofstream(cut, std::ios::binary).write("\xEF\x6C\x55\x0C", 4);
  chosen = QString::fromStdString(cut);
  other.Edit8->setText("2.2.2.2");
  other.FileRead->trigger();
  EXPECT_EQ(Text("Edit8"), "2.2.2.2");
  ASSERT_FALSE(dev_.lines.empty());
  EXPECT_NE(dev_.lines.back().find("cut.dat"), std::string::npos);
  EXPECT_EQ(TMessageBoxes::LastText().toStdString(), dev_.lines.back());
}

TEST_F(NetNastrWindow, PositionIsKeptInTheSettingsFile) {
  TNetNastr& w = Window();
  EXPECT_EQ(w.width(), TNetNastr::kDefaultWidth);
  w.move(40, 50);
  w.close();
  EXPECT_EQ(ini_->ReadInt("NetNastr", "Width", 0), TNetNastr::kDefaultWidth);
  EXPECT_EQ(ini_->ReadInt("NetNastr", "Height", 0), TNetNastr::kDefaultHeight);
}

// Through the window against the real simulator: a read, two fields edited,
// a write, and the simulator's store differs in exactly those fields.
TEST(NetNastrAgainstDevsim, ReadEditTwoFieldsWrite) {
  testing::TDevsimBench bench;
  ASSERT_EQ(bench.Start(), "");
  TSettingsFile ini(bench.Dir() + "/srv.ini");
  ASSERT_EQ(ini.Load(), "");
  TNetNastr w(bench.exchange, ini, false, bench.Dir());
  w.show();
  QTest::mouseClick(w.ButtonReadWEB, Qt::LeftButton);
  ASSERT_TRUE(w.panel->isVisible()) << ::testing::PrintToString(bench.lines.lines);
  w.CheckBoxEdit->setChecked(true);
  w.Edit8->clear();
  QTest::keyClicks(w.Edit8, "192.168.7.8");
  w.Edit3->clear();
  QTest::keyClicks(w.Edit3, "6001");
  QTest::mouseClick(w.ButtonWriteWEB, Qt::LeftButton);
  EXPECT_EQ(w.Label22->text(), QString::fromUtf8("Успешно записано.")) << ::testing::PrintToString(bench.lines.lines);

  devsim::TDeviceSettings expected = devsim::DefaultSettings({3, 4, 5}, 0x0201);
  const uint8_t server1[] = {192, 168, 7, 8};
  std::copy(std::begin(server1), std::end(server1), expected.net.begin() + (netimage::kServer1 - 4));
  expected.net[netimage::kDevicePort - 4] = 6001 & 0xFF;
  expected.net[netimage::kDevicePort + 1 - 4] = 6001 >> 8;
  const auto stored = bench.Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, expected);
}

}  // namespace
}  // namespace lorvex::service

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
