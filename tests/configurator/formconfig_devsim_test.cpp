// The configurator window offscreen against the real lorvex-devsim through
// a real engine on loopback: read, edit by the controls, write back, and
// the simulator's configuration changes exactly in the edited bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "DevSimRig.h"
#include "configurator/ui/FormConfig.h"

namespace lorvex::configurator {
namespace {

using namespace test;

// Runs the Qt event loop by hand, since timers and queued signals would otherwise never fire
// inside a test. The condition is evaluated again on each round and may store a result.
bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(FormConfigDevSim, ReadEditWriteThroughTheWindow) {
  // Declared first so that it is destroyed last, after the simulator that keeps its state file in
  // it.
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  const std::string state = dir.Path() + "/devsim.state";
  TDevSim devsim(DevSimArgs(rig.Port(), state, "1/3/1", "1"));
  std::optional<uint16_t> cell;
  // The assignment inside the condition keeps the cell number for the line below, which may be
  // used only once the device has registered.
  ASSERT_TRUE(WaitFor([&] { return (cell = rig.Cell(1, 3, 1)).has_value(); }, 15000));
  rig.Service().State().SetDeviceUnderService(*cell);

  TFormConfig form(rig.Service(), rig.Queue(), nullptr, dir.Path(), false);
  form.OpenFor("1/3/1");
  ASSERT_TRUE(WaitFor([&] { return form.Label6->text() == "<Пульт. номер - 1/3/1> \"Вельтон-Net\""; }));
  // Pressing Read has to wait until the exchange started by opening the window is over.
  ASSERT_TRUE(WaitFor([&] { return !form.Exchange().Outstanding(); }));
  QTest::mouseClick(form.findChild<QPushButton*>("ButtonRead"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form.PageControl1->isVisible(); }));
  EXPECT_EQ(form.LabelBagRielta->text(), "Чтение OK.");
  EXPECT_EQ(form.findChild<QLineEdit*>("PeriodGSM")->text(), "30");

  auto* sound = form.findChild<QLineEdit*>("EditTimeSound");
  sound->clear();
  // The field holds one byte, so 300 is stored as 300 - 256 = 44.
  QTest::keyClicks(sound, "300");
  QTest::keyClick(sound, Qt::Key_Return);
  form.findChild<QComboBox*>("ComboBoxTypeShl2")->setCurrentIndex(1);
  form.findChild<QCheckBox*>("Vsegda")->click();
  std::vector<uint8_t> expected(256, 0);
  // Bytes 121 and 123 hold what the simulator had before; the three below are the edits. All other
  // bytes must stay 0.
  expected[121] = 15;
  expected[123] = 30;
  expected[117] = 44;
  expected[101] = 1;
  expected[124] = 0x01;

  QTest::mouseClick(form.findChild<QPushButton*>("ButtonWrite"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form.LabelBagRielta->text() == "Запись OK."; }));
  // The state file belongs to the simulator and may follow the window's text with a delay, so it
  // is polled.
  EXPECT_TRUE(WaitFor([&] { return StoredConfig(state, "1/3/1") == expected; }));
  form.close();
}

}  // namespace
}  // namespace lorvex::configurator

int main(int argc, char** argv) {
  // Must be set before QApplication is constructed, because the platform plugin is chosen there. A
  // value from outside is respected.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
