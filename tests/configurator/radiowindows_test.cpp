// The radio pages' tables and the radio-network windows, offscreen, against
// the scripted device on a simulated clock; controls found by objectName.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>

#include "RadioFixture.h"
#include "configurator/ui/FormConfig.h"
#include "configurator/ui/FormConfigRadio.h"
#include "configurator/ui/RadioWindows.h"

namespace lorvex::configurator::test {
namespace {

using TKind = devsim::TRadioResponder::TKind;

class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "radiowindows_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

class RadioWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRadioAskHook([this](const QString& caption, const QString& text) {
      asked.push_back(caption + "|" + text);
      return answer;
    });
  }
  void TearDown() override { SetRadioAskHook({}); }
  QStringList asked;
  bool answer = true;
};

template <class T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

TEST_F(RadioWindows, RieltaTableListsAndWarnings) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  TRadioPage page(rig.radio, TRadioKind::Rielta);
  QTableWidget* grid = Child<QTableWidget>(&page, "StringGrid_TypeRielta");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->item(0, 4)->text(), "Имя");
  EXPECT_EQ(grid->item(1, 4)->text(), "ПД-РК");
  EXPECT_EQ(grid->item(1, 5)->text(), "1");
  auto* owner = Child<QLineEdit>(&page, "Owner_3");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->text(), "7");
  EXPECT_EQ(Child<QLabel>(&page, "N_Net_BRHS")->text(), "5");
  EXPECT_EQ(Child<QLabel>(&page, "RieltProtIzv")->text(), "Протокол Изв.- Нов.(AXSEM).");

  // Zone 3 with no detector in section 3.
  emit grid->cellClicked(1, 6);
  QComboBox* list = Child<QComboBox>(&page, "ComboBox2");
  ASSERT_TRUE(list->isVisible() || !list->isHidden());
  ASSERT_EQ(list->count(), 33);
  EXPECT_EQ(list->currentIndex(), 4);  // zone 5
  emit list->activated(2);
  EXPECT_EQ(asked, QStringList{"Предупреждение.|Извещатель может быть проводным!"});
  EXPECT_EQ(grid->item(1, 6)->text(), "3");
  EXPECT_TRUE(list->isHidden());
  emit grid->cellClicked(1, 6);
  emit list->activated(32);  // "Clr."
  EXPECT_EQ(grid->item(1, 6)->text(), "");
  emit grid->cellClicked(2, 5);
  EXPECT_EQ(list->count(), 5);
  emit list->activated(4);
  EXPECT_EQ(grid->item(2, 5)->text(), "Выкл.");
  // The tamper mark toggles on an occupied slot only.
  emit grid->cellClicked(1, 7);
  EXPECT_EQ(grid->item(1, 7)->text(), "  +");
  emit grid->cellClicked(9, 7);
  EXPECT_EQ(grid->item(9, 7)->text(), "");
  TRadioBlocks out = rig.radio.Blocks();
  rig.radio.Table(TRadioKind::Rielta).RebuildB(out);
  EXPECT_EQ(out.b[radioB::Zone(0)], 0);
  EXPECT_EQ(out.b[radioB::Section(1)], 0);
  EXPECT_EQ(out.b[radioB::Flags(0)] & 0x80, 0x80);
}

TEST_F(RadioWindows, RemovalAskedAndItsWindowClosesAfterTheCycle) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  TRadioPage page(rig.radio, TRadioKind::Rielta);
  page.Grid->setCurrentCell(6, 4);
  page.RemoveSelected();
  EXPECT_EQ(asked, QStringList{"Удаление извещателя.|Неизвестный извещатель или N-канала!"});
  EXPECT_TRUE(rig.device.SentRadio(kRadioReqChange).empty());

  asked.clear();
  page.Grid->setCurrentCell(2, 4);
  page.RemoveSelected();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0], "\"Конфигуратор прибора\".|Извещатель: \"Фотон-12-РК\"; N-канала: \"2\"- Будет Удален! Исполнить?");
  const auto sent = rig.device.SentRadio(kRadioReqChange);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], service::BuildServiceFrame(0xFE, 0xF0, Bytes({1})));
  auto* window = qobject_cast<TFormDelIzv*>(page.OperationWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Удаление устройства.");
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.Pending() && rig.Idle(); }, 60000));
  window->OneSecond();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(rig.radio.Table(TRadioKind::Rielta).Occupied(1));
}

TEST_F(RadioWindows, BindingAndRegistrationWindows) {
  struct TCase {
    TKind kind;
    const char* object;
    const char* firstButton;
    bool secondShown;
    bool endRequest;
  };
  const TCase cases[] = {
      {TKind::Rielta, "TToConectRieltIzv", "Связать Извещ.и датчики", true, true},
      {TKind::Astra, "TToConectAstraIzv", "Регистрировать радиоустройство", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    TRadioRig rig(c.kind);
    ASSERT_TRUE(rig.ReadAll());
    rig.device.radio.HoldNotices(1);
    const TRadioKind kind = c.kind == TKind::Rielta ? TRadioKind::Rielta : TRadioKind::Astra;
    TRadioPage page(rig.radio, kind);
    bool enabled = false;
    page.enableReadWrite = [&] { enabled = true; };
    page.Register();
    QDialog* w = page.OperationWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), c.object);
    EXPECT_EQ(w->windowTitle(), "Зарегистрировать извещатели (\"Риелта\").");
    auto* connect1 = Child<QPushButton>(w, "Connect_1");
    auto* button4 = Child<QPushButton>(w, "Button4");
    EXPECT_EQ(connect1->text(), c.firstButton);
    EXPECT_EQ(!Child<QPushButton>(w, "Connect_2")->isHidden(), c.secondShown);
    EXPECT_TRUE(button4->isHidden());
    connect1->click();
    EXPECT_TRUE(rig.radio.Pending());
    EXPECT_FALSE(connect1->isEnabled());
    EXPECT_FALSE(button4->isHidden());
    EXPECT_FALSE(Child<QLabel>(w, "LabelHint")->isHidden());
    button4->click();
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(connect1->isEnabled());
    const auto end = service::BuildServiceFrame(0xFE, 0xF0, Bytes({0, 4}));
    const auto change = rig.device.SentRadio(kRadioReqChange);
    EXPECT_EQ(std::find(change.begin(), change.end(), end) != change.end(), c.endRequest);
    EXPECT_TRUE(rig.radio.Pending());
    EXPECT_TRUE(w->isVisible());
  }
}

TEST_F(RadioWindows, BindingWindowClosesWhenTheCycleEnds) {
  TRadioRig rig(TKind::Rielta);
  ASSERT_TRUE(rig.ReadAll());
  TRadioPage page(rig.radio, TRadioKind::Rielta);
  page.Register();
  auto* w = qobject_cast<TToConectRieltIzv*>(page.OperationWindow());
  ASSERT_NE(w, nullptr);
  w->Connect_1->click();
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.Pending() && rig.Idle(); }, 60000));
  w->OneSecond();
  EXPECT_FALSE(w->isVisible());
  page.Refresh();
  EXPECT_EQ(page.Grid->item(4, 4)->text(), "Пирон-5-РК");
  EXPECT_EQ(rig.device.radio.EndBindingRequests(), 0u);
}

TEST_F(RadioWindows, NetworkParameterWindows) {
  {
    TRadioRig rig(TKind::Rielta);
    ASSERT_TRUE(rig.ReadAll());
    TFormLitera_Nnet w(rig.radio, TRadioKind::Rielta, {});
    w.show();
    EXPECT_EQ(w.windowTitle(), "Установка параметров сети \"Риелта\".");
    EXPECT_EQ(w.EditNet->value(), 5);
    EXPECT_EQ(w.EditLitera->value(), 2);
    EXPECT_TRUE(w.RieltaProtokolizvech->isChecked());
    EXPECT_EQ(w.ComboSeans->currentText(), " 30 сек.");
    EXPECT_EQ(w.EditMissed->value(), 3);
    EXPECT_EQ(Child<QLabel>(&w, "LabelPeriod")->text(), "2 мин 0 сек");
    w.ComboSeans->setCurrentIndex(4);
    w.EditMissed->setValue(15);
    EXPECT_EQ(w.LabelPeriod->text(), "1 час 20 мин");
    EXPECT_FALSE(w.ButtonFinish->isEnabled());
    w.ButtonSet->click();
    EXPECT_TRUE(w.ButtonFinish->isEnabled());
    const auto sent = rig.device.SentRadio(kRadioReqNetwork);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], service::BuildServiceFrame(0xFE, 0xEE, Bytes({5, 0x12, 4 + 16 * 15})));
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.Pending() && rig.Idle(); }, 60000));
    w.OneSecond();
    EXPECT_FALSE(w.isVisible());
  }
  {
    TRadioRig rig(TKind::Astra);
    ASSERT_TRUE(rig.ReadAll());
    rig.device.radio.HoldNotices(1);
    TFormLitera_Nnet w(rig.radio, TRadioKind::Astra, {});
    w.show();
    EXPECT_EQ(w.objectName(), "TFormLitera_NnetAstra");
    EXPECT_EQ(w.EditLitera->value(), 1);
    EXPECT_EQ(w.EditPeriod->value(), 18);
    w.EditPeriod->setValue(30);
    w.ButtonSet->click();
    EXPECT_EQ(rig.device.SentRadio(kRadioReqNetwork).at(0), service::BuildServiceFrame(0xFE, 0xEE, Bytes({1, 30, 0})));
    for (int s = 0; s < 81; ++s) w.OneSecond();
    EXPECT_FALSE(w.ButtonFinish->isEnabled());
    EXPECT_TRUE(w.ButtonSet->isEnabled());
    EXPECT_TRUE(w.isVisible());  // no notice: pending stays, the window stays
  }
}

TEST_F(RadioWindows, AstraPageStateAndRemoveAll) {
  TRadioRig rig(TKind::Astra);
  ASSERT_TRUE(rig.ReadAll());
  TRadioPage page(rig.radio, TRadioKind::Astra);
  page.astraShown = [] { return true; };
  EXPECT_EQ(Child<QLabel>(&page, "Litera_Astra")->text(), "1");
  EXPECT_EQ(Child<QLabel>(&page, "Par_Sviaz_Astra")->text(), "18");
  Child<QPushButton>(&page, "ButtonStateAstra")->click();
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.StateCaption(TRadioKind::Astra).empty(); }, 5000));
  page.Refresh();
  EXPECT_EQ(Child<QLabel>(&page, "Label53")->text(), "OK");
  EXPECT_EQ(page.Grid->item(2, 11)->text(), "-51 dbm");
  page.RemoveAll();
  EXPECT_EQ(asked.back(), "\"Конфигуратор прибора\".|Все извещатели будут Удалены! Исполнить?");
  EXPECT_EQ(rig.device.SentRadio(kRadioReqChange).at(0), service::BuildServiceFrame(0xFE, 0xF0, Bytes({0x9A, 0xFF})));
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.radio.Pending() && rig.Idle(); }, 60000));
  page.Refresh();
  EXPECT_EQ(page.Grid->item(1, 3)->text(), "");
}

// The window with the Astra extension: clicking its box clears the Astra
// mode, so the next image write is followed by the settling progress
// instead of the settings write.
TEST_F(RadioWindows, AstraBoxClickedLeadsToTheSettlingProgress) {
  TRadioRig rig(TKind::Astra);
  TFormConfig form(rig.service, rig.queue, nullptr, std::string(), false);
  form.show();
  // The window's own 50 ms timer drives it; the device answers as the
  // simulated clock runs.
  auto pumpUntil = [&](const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) {
      rig.device.PumpOnce();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
  };
  form.OpenFor("1/2/3");
  ASSERT_TRUE(pumpUntil([&] { return form.ButtonRead->isEnabled() && !form.Exchange().Outstanding(); }));
  form.ButtonRead->click();
  TRadioExtension& radio = form.Radio().Radio();
  ASSERT_TRUE(pumpUntil([&] { return radio.Loaded(TRadioKind::Astra); }));
  EXPECT_TRUE(radio.Mode(TRadioKind::Astra));
  EXPECT_EQ(form.findChild<QTableWidget*>("StringGrid_Astra")->item(1, 3)->text(), "ИК");
  form.CheckAstraEn->click();  // unchecked
  form.CheckAstraEn->click();  // checked again; the mode stays off
  EXPECT_TRUE(form.CheckAstraEn->isChecked());
  EXPECT_FALSE(radio.Mode(TRadioKind::Astra));
  form.ButtonWrite->click();
  ASSERT_TRUE(pumpUntil([&] { return form.Radio().Settling(); }));
  EXPECT_NE(form.LabelBagRielta->text(), "Запись - OK.");  // only once it has settled
  int seconds = 0;
  while (form.Radio().Settling() && seconds < 20) {
    form.Radio().SettlingSecond();
    ++seconds;
  }
  EXPECT_EQ(seconds, 8);
  EXPECT_EQ(form.LabelBagRielta->text(), "Запись - OK.");
  EXPECT_TRUE(form.ButtonRead->isEnabled());
  EXPECT_TRUE(form.ButtonWrite->isEnabled());
  EXPECT_EQ(rig.device.radio.WritesB(), 0u);
  form.close();
}

}  // namespace
}  // namespace lorvex::configurator::test
