// The remote-service window end to end: the real server core with its
// listener on 127.0.0.1, the real lorvex-devsim registered with it, the
// window driven offscreen by its controls' names. The simulator's store is
// read back from its state file after it has stopped.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/Engine.h"
#include "configurator/ui/FormConfig.h"
#include "service/NetImage.h"
#include "service/ui/FrmMain.h"
#include "service/ui/NetNastr.h"
#include "shell/core/NetworkEnvironment.h"
#include "shell/core/ServerCore.h"
#include "tests/service/DevsimSupport.h"
#include "tests/shell/qt/WindowFixture.h"

namespace lorvex {
namespace {

using service::TNetNastr;

class FrmMainAgainstDevsim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    test::WriteLoopbackIni(dir_.path());
    core_ = std::make_unique<TServerCore>(test::kStandard, test::PathsIn(dir_));
    core_->Create();
    // Route and arp commands are only recorded: nothing here may change the machine.
    core_->Network().SetCommandExecutor([this](const std::string& t) { commands_.push_back(t); });
    core_->SetRegistrationEnabled(true);
    core_->Start();
    ASSERT_TRUE(core_->Started());
    const uint16_t port = core_->Listeners().Listener(0).LocalPort();
    ASSERT_NE(port, 0);
    // The simulator checks the pair it is given; the file is the owner's alone.
    const std::string credentials = dir_.path().toStdString() + "/cred";
    {
      std::ofstream f(credentials);
      f << "fitter\ns3cret!\n";
    }
    ASSERT_EQ(::chmod(credentials.c_str(), 0600), 0);
    ASSERT_TRUE(devsim_.Start({"--server", "127.0.0.1:" + std::to_string(port), "--first", "3/4/5",
                               "--unique", "0102", "--state", StatePath(), "--duration", "120",
                               "--keepalive-period", "1", "--quiet", "--service", "--credentials",
                               credentials, "--service-access", "check"}));
    const bool registered = test::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(core_->Engine().Lock);
          for (const DeviceRow& row : core_->Engine().Table().Rows())
            if (row.inUse && row.cols[2] == "3/4/5") {
              core_->Engine().Service().SetDeviceUnderService(
                  static_cast<uint16_t>(std::stoi(row.cols[3])));
              return true;
            }
          return false;
        },
        20000);
    ASSERT_TRUE(registered) << "the simulated device did not register";
  }
  void TearDown() override {
    devsim_.Stop();
    if (core_ && core_->Started()) core_->Shutdown();
  }

  std::string StatePath() const { return dir_.path().toStdString() + "/state"; }

  std::optional<devsim::TDeviceSettings> Stored() {
    if (!devsim_.Stop()) return std::nullopt;
    std::ifstream in(StatePath());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("settings ", 0) != 0) continue;
      devsim::TConsole console{};
      devsim::TDeviceSettings s;
      if (!devsim::ParseSettingsLine(line, console, s).empty()) return std::nullopt;
      if (console == devsim::TConsole{3, 4, 5}) return s;
    }
    return std::nullopt;
  }

  QTemporaryDir dir_;
  std::vector<std::string> commands_;
  std::unique_ptr<TServerCore> core_;
  service::testing::TDevSim devsim_;
};

TEST_F(FrmMainAgainstDevsim, NetworkSettingsReadEditTwoFieldsWrite) {
  TfrmMain w(*core_);
  w.Open();
  EXPECT_EQ(w.edtHost->text(), QString("3/4/5"));
  QTest::mouseClick(w.NetNastrButton, Qt::LeftButton);
  ASSERT_TRUE(w.PanelOld->isVisible());
  QTest::keyClicks(w.edtOldUser, "fitter");
  QTest::keyClicks(w.edtOldPassword, "s3cret!");
  QTest::mouseClick(w.OldOk, Qt::LeftButton);
  TNetNastr* net = w.NetNastrWindow();
  ASSERT_TRUE(net && net->isVisible()) << w.Memo1->toPlainText().toStdString();
  EXPECT_TRUE(w.Memo1->toPlainText().contains(QString::fromUtf8("\"WEB-интерфейс\"- включен")));

  QTest::mouseClick(net->ButtonReadWEB, Qt::LeftButton);
  ASSERT_TRUE(net->panel->isVisible()) << net->Memo1->toPlainText().toStdString();
  net->CheckBoxEdit->setChecked(true);
  net->Edit8->clear();
  QTest::keyClicks(net->Edit8, "192.168.7.8");
  net->Edit3->clear();
  QTest::keyClicks(net->Edit3, "6001");
  QTest::mouseClick(net->ButtonWriteWEB, Qt::LeftButton);
  EXPECT_EQ(net->Label22->text(), QString::fromUtf8("Успешно записано."));
  net->close();
  EXPECT_TRUE(w.btnLoad->isEnabled() && w.NetNastrButton->isEnabled());
  w.close();

  devsim::TDeviceSettings expected = devsim::DefaultSettings({3, 4, 5}, 0x0201);
  // The store starts with the pair the simulator was given.
  expected.user = "fitter";
  expected.password = "s3cret!";
  const uint8_t server1[] = {192, 168, 7, 8};
  std::copy(std::begin(server1), std::end(server1), expected.net.begin() + (service::netimage::kServer1 - 4));
  expected.net[service::netimage::kDevicePort - 4] = 6001 & 0xFF;
  expected.net[service::netimage::kDevicePort + 1 - 4] = 6001 >> 8;
  const auto stored = Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, expected);
}

TEST_F(FrmMainAgainstDevsim, CredentialsChangeAndIdentifierReachTheDevice) {
  TfrmMain w(*core_);
  w.Open();
  w.BitBtn2->click();  // Read_Ident
  EXPECT_EQ(w.edit_Ident->text(), QString::number(0x0201)) << w.Memo1->toPlainText().toStdString();
  QTest::mouseClick(w.btnPassw, Qt::LeftButton);
  QTest::keyClicks(w.edtOldUser, "fitter");
  QTest::keyClicks(w.edtOldPassword, "s3cret!");
  QTest::keyClick(w.edtOldPassword, Qt::Key_Return);
  ASSERT_TRUE(w.PanelNew->isVisible()) << w.Memo1->toPlainText().toStdString();
  QTest::keyClicks(w.edtNewUser, "master");
  QTest::keyClicks(w.edtNewPassword, "n3w-pass");
  QTest::keyClick(w.edtNewPassword, Qt::Key_Return);
  EXPECT_FALSE(w.PanelNew->isVisible());
  EXPECT_TRUE(w.btnPassw->isEnabled());
  EXPECT_EQ(w.Memo1->toPlainText().split('\n').last(), QString::fromUtf8("Новый \"Password\" принят."))
      << w.Memo1->toPlainText().toStdString();
  w.close();
  const auto stored = Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user, "master");
  EXPECT_EQ(stored->password, "n3w-pass");
}

TEST_F(FrmMainAgainstDevsim, ConfiguratorOpensAndIdentifiesTheDevice) {
  TfrmMain w(*core_);
  w.Open();
  QTest::mouseClick(w.ConfigPribor, Qt::LeftButton);
  QTest::keyClicks(w.edtOldUser, "fitter");
  QTest::keyClicks(w.edtOldPassword, "s3cret!");
  QTest::mouseClick(w.OldOk, Qt::LeftButton);
  configurator::TFormConfig* config = w.ConfigWindow();
  ASSERT_TRUE(config && config->isVisible()) << w.Memo1->toPlainText().toStdString();
  // The identification answer names the device after the console number.
  const QString expected = QString::fromUtf8("<Пульт. номер - 3/4/5> \"Вельтон-Net\"");
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return config->Label6->text() == expected;
      },
      10000))
      << config->Label6->text().toStdString();
  EXPECT_FALSE(w.ConfigPribor->isEnabled());
  config->close();
  EXPECT_TRUE(w.ConfigPribor->isEnabled());
}

}  // namespace
}  // namespace lorvex

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
