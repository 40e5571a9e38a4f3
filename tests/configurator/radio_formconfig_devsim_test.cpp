// The configurator window's radio pages offscreen against the real
// lorvex-devsim through a real engine on loopback: a binding whose change
// notice leads to the full read and the write-back, after which the new
// detector is listed, nothing is pending and the binding window has closed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "DevSimRig.h"
#include "configurator/ui/FormConfig.h"
#include "configurator/ui/FormConfigRadio.h"

namespace lorvex::configurator {
namespace {

using namespace test;

bool WaitFor(const std::function<bool()>& cond, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(RadioFormConfigDevSim, BindingThroughTheWindow) {
  TTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  TEngineRig rig;
  ASSERT_EQ(rig.Error(), "");
  auto args = DevSimArgs(rig.Port(), dir.Path() + "/devsim.state", "1/4/1", "1");
  args.push_back("--radio");
  args.push_back("rielta");
  TDevSim devsim(args);
  std::optional<uint16_t> cell;
  ASSERT_TRUE(WaitFor([&] { return (cell = rig.Cell(1, 4, 1)).has_value(); }));
  rig.Service().State().SetDeviceUnderService(*cell);

  TFormConfig form(rig.Service(), rig.Queue(), nullptr, dir.Path(), false);
  form.show();
  form.OpenFor("1/4/1");
  ASSERT_TRUE(WaitFor([&] { return form.ButtonRead->isEnabled() && !form.Exchange().Outstanding(); }));
  QTest::mouseClick(form.ButtonRead, Qt::LeftButton);
  TRadioExtension& radio = form.Radio().Radio();
  ASSERT_TRUE(WaitFor([&] { return radio.Loaded(TRadioKind::Rielta); }));
  EXPECT_EQ(form.LabelBagRielta->text(), "Чтение OK.");
  EXPECT_TRUE(form.CheckBRHSen->isChecked());
  auto* grid = form.findChild<QTableWidget*>("StringGrid_TypeRielta");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->item(1, 4)->text(), "ПД-РК");
  EXPECT_EQ(grid->item(4, 4)->text(), "");

  auto* reg = form.findChild<QAction*>("ActionRegister");
  ASSERT_NE(reg, nullptr);
  reg->trigger();
  auto* window = form.findChild<TRadioPage*>()->OperationWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->isVisible());
  QTest::mouseClick(window->findChild<QPushButton*>("Connect_1"), Qt::LeftButton);
  EXPECT_TRUE(radio.Pending());
  // Notice, image read, settings read, image write, settings write; the
  // window closes on its next second.
  ASSERT_TRUE(WaitFor([&] {
    return !radio.Pending() && form.LabelBagRielta->text() == "Запись - OK." && !window->isVisible();
  }));
  EXPECT_EQ(grid->item(4, 4)->text(), "Пирон-5-РК");
  form.close();
}

}  // namespace
}  // namespace lorvex::configurator

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
