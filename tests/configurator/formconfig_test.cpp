// The configurator window offscreen, found by objectName, against the
// simulated device's configurator answering at once through the frame queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "configurator/ConfigFile.h"
#include "configurator/ui/FormConfig.h"
#include "shell/settings/SettingsFile.h"
#include "tools/devsim/ConfigResponder.h"

namespace lorvex::configurator {
namespace {

// Owns the one QApplication that all widget tests share; it has to exist before the first window
// is built.
class TQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must live as long as it does, hence
    // static storage.
    static int argc = 1;
    static char name[] = "formconfig_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
// Registered during static initialisation, before the tests are run. The framework takes ownership
// of the environment and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// Polls the condition and runs pending Qt events in between, so the window's timers can do their
// work. Returns false once the time is over.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The device answers every request at once, into the queue.
class TInstantDevice final : public service::IServiceTransport, public service::IServicePump {
 public:
  explicit TInstantDevice(TConfigFrameQueue& q) : queue_(q) {}
  // The answers are already in the queue when this returns, so the window finds them at its next
  // timer tick. The counter includes requests that the responder leaves unanswered.
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    ++sent;
    for (const auto& d : responder.Answer(bytes)) queue_.OnConfiguratorFrame(d.data(), static_cast<uint16_t>(d.size()));
    return true;
  }
  // Sending to a service target fails here, as the window is tested through the recorded device
  // alone.
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t>) override { return false; }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t>) override { return 0; }
  // A simulated clock, so that a service wait (the radio settings read
  // after an image with a radio extension) times out without real waiting.
  uint64_t NowMs() override { return now_; }
  // Each pump moves the clock on by 10 ms, so a wait of one second ends after 100 rounds.
  void PumpOnce() override { now_ += 10; }
  devsim::TConfigResponder responder;
  int sent = 0;

 private:
  uint64_t now_ = 0;
  TConfigFrameQueue& queue_;
};

struct TNoMessages final : service::IServiceMessages {
  void Message(std::string_view) override {}
};

// Joins the window to the simulated device through the queue and the service. Questions to the
// user go through a static hook, which records them and replies with answer_.
class FormConfigTest : public ::testing::Test {
 protected:
  // The device under service is set before the window is built. The folder stays empty, so tests
  // that use files build the form themselves.
  void Make(bool surGard) {
    state_.SetDeviceUnderService(3);
    form_ = std::make_unique<TFormConfig>(service_, queue_, nullptr, std::string(), surGard);
  }
  void SetUp() override {
    TFormConfig::SetAskHook([this](const QString& caption, const QString& text) {
      // Caption and text are joined with a bar, so a test can compare the whole question as one
      // string.
      asked_.push_back(caption + "|" + text);
      return answer_;
    });
  }
  void TearDown() override {
    // The window goes first while its hooks still work. The hooks are static and capture this
    // fixture or locals of a test, so they must be emptied before the next test.
    form_.reset();
    TFormConfig::SetAskHook({});
    TFormConfig::SetFileHook({});
  }
  template <typename T>
  T* Find(const char* name) {
    T* w = form_->findChild<T*>(name);
    // A missing control is reported by name, but the test goes on and the caller gets null.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Opens the window for the device and reads its configuration.
  void OpenAndRead() {
    form_->OpenFor("1/2/3");
    ASSERT_TRUE(WaitFor([&] { return form_->Label6->text().endsWith("\"Вельтон-Net\""); }));
    // The window asks the device for its type on opening; Read is pressed once that request is
    // settled.
    ASSERT_TRUE(WaitFor([&] { return !form_->Exchange().Outstanding(); }));
    QTest::mouseClick(Find<QPushButton>("ButtonRead"), Qt::LeftButton);
    // The pages appear when the read has succeeded, so their visibility marks its end.
    ASSERT_TRUE(WaitFor([&] { return Find<QTabWidget>("PageControl1")->isVisible(); }))
        << device_.sent << " " << int(form_->Exchange().Outcome()) << " " << form_->Exchange().TransferOffset()
        << " " << form_->isVisible() << " " << form_->Exchange().Halted();
  }
  // Keys are sent one by one so that the field's own key filter takes part; setText would go past
  // it.
  void Type(const char* name, const QString& text) {
    auto* e = Find<QLineEdit>(name);
    e->clear();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);  // leaving the field
  }
  // Reads the window's working image, not the device, which receives edits only with a write.
  uint8_t Byte(std::size_t offset) { return form_->Exchange().Image().At(offset); }

  // The order matters: the device refers to the queue, the service to the state and the device,
  // and the form to the service and the queue. Destruction runs the other way round.
  TConfigFrameQueue queue_;
  TServiceState state_;
  TNoMessages messages_;
  TInstantDevice device_{queue_};
  // The device is passed twice, once as the transport and once as the pump with the clock.
  service::TServiceExchange service_{state_, device_, device_, messages_};
  std::unique_ptr<TFormConfig> form_;
  std::vector<QString> asked_;
  bool answer_ = true;
};

TEST_F(FormConfigTest, EveryControlByNameAndTheStateAtCreation) {
  Make(false);
  for (const char* name :
       {"ButtonRead", "ButtonWrite", "Label6", "LabelTmp", "LabelBagRielta", "ProgressBar1", "PageControl1",
        "ComboBoxTypeShl1", "ComboBoxTypeShl4", "EditTimeIn1", "EditTimeIn4", "EditTimeOut1", "EditTimeOut4",
        "CheckRele11", "CheckRele24", "CheckSound1", "CheckSound4", "ComboBoxTypeRele1", "ComboBoxTypeRele2",
        "EditTimeRele1", "EditTimeRele2", "LabelRele1", "LabelRele2", "CheckBox1", "CheckBox2", "CheckBox3",
        "EditTimeSound", "PeriodEthern", "PeriodGSM", "Label16", "Vsegda", "PoKnopkam", "PoSobit",
        "AnalTamper", "CheckVzNarSv", "CheckNapadenAvt", "CheckRemoteLight", "CheckBoxSurGardEn",
        "CheckBoxSob_Avar", "CheckGrafikOxr", "PanelVzNarSvExit", "StringGridKey", "ButtonKey", "Button2",
        "KeyDS1990", "BrelokCheck", "Label41", "Label42", "PanelKey", "EditKey", "ButtonStopKey",
        "ButtonWriteKey", "PanelSetKey", "StringGridCode", "CheckBRHSen", "CheckAdrRielt_0",
        "CheckAdrRielt_2", "CheckAstraEn", "Timer1", "Timer2", "Timer3"})
    EXPECT_NE(form_->findChild<QObject*>(name), nullptr) << name;
  EXPECT_EQ(form_->windowTitle(), "Конфигуратор прибора");
  // Buttons that talk to the device stay disabled until the window has been opened for one.
  EXPECT_FALSE(form_->ButtonRead->isEnabled());
  EXPECT_FALSE(form_->ButtonWrite->isEnabled());
  EXPECT_FALSE(form_->ButtonKey->isEnabled());
  EXPECT_TRUE(form_->Timer1->isActive());
  auto* tabs = Find<QTabWidget>("PageControl1");
  // A doubled ampersand is how Qt shows a single one in a tab title.
  EXPECT_EQ(tabs->tabText(0), "Парам. && пр.ШС");
  EXPECT_EQ(tabs->tabText(4), "\"Астра - РР\"");
  EXPECT_EQ(form_->ComboBoxTypeShl[3]->itemText(3), "Активный ");
  // The fourth loop has one type more than the others, which agrees with its higher limit in the
  // image.
  EXPECT_EQ(form_->ComboBoxTypeShl[3]->count(), 8);
  EXPECT_EQ(form_->ComboBoxTypeShl[2]->count(), 7);
}

struct THeadingCase {
  bool surGard;
  const char* codeArm;
  const char* codeDisarm;
  const char* keyArm;
  const char* keyDisarm;
  const char* column7;
};

// The base is already a test fixture, so the parameter comes in through WithParamInterface instead
// of TestWithParam.
class FormConfigHeadings : public FormConfigTest, public ::testing::WithParamInterface<THeadingCase> {};

TEST_P(FormConfigHeadings, SurGardVariants) {
  const auto& c = GetParam();
  Make(c.surGard);
  EXPECT_EQ(Find<QLabel>("LabelCodeArm")->text(), c.codeArm);
  EXPECT_EQ(Find<QLabel>("LabelCodeDisarm")->text(), c.codeDisarm);
  EXPECT_EQ(Find<QLabel>("LabelKeyArm")->text(), c.keyArm);
  EXPECT_EQ(Find<QLabel>("LabelKeyDisarm")->text(), c.keyDisarm);
  EXPECT_EQ(form_->StringGridCode->item(0, 7)->text(), c.column7);
  // The key grid has one code column less, so its column 6 matches column 7 of the code grid.
  EXPECT_EQ(form_->StringGridKey->item(0, 6)->text(), c.column7);
  EXPECT_EQ(form_->StringGridCode->item(1, 2)->text(), "Код Уст");
  EXPECT_EQ(form_->StringGridCode->item(1, 0)->text(), "0");
  // The number in column 0 is not the row number: row 20 carries 37, and row 16 of the key grid
  // carries 32.
  EXPECT_EQ(form_->StringGridCode->item(20, 0)->text(), "37");
  EXPECT_EQ(form_->StringGridKey->item(16, 0)->text(), "32");
}

INSTANTIATE_TEST_SUITE_P(Modes, FormConfigHeadings,
                         ::testing::Values(THeadingCase{false, "Взятие", "Снятие", "Взятие ШС", "Снятие  ШС", " 1"},
                                           THeadingCase{true, "Вз./Сн.", "N-Разд.", "      Вз./Сн.",
                                                        "      N-Разд.", " 0"}));

TEST_F(FormConfigTest, ReadShowsTheImageAndWriteSendsTheEdits) {
  Make(false);
  // A reference to the device's own bytes: what is set here is what the window reads, and after
  // the write it shows what arrived.
  auto& cfg = device_.responder.Config();
  cfg[100] = 9;  // beyond the list: shown as 0
  cfg[117] = 255;
  cfg[119] = 1;  // "Лампа"
  cfg[121] = 15;
  cfg[123] = 60;
  cfg[156] = 0xD4;
  cfg[159] = 0xA1;
  cfg[235] = 0x11;
  OpenAndRead();
  EXPECT_EQ(form_->Label6->text(), "<Пульт. номер - 1/2/3> \"Вельтон-Net\"");
  EXPECT_EQ(form_->LabelBagRielta->text(), "Чтение OK.");
  EXPECT_EQ(form_->ComboBoxTypeShl[0]->currentIndex(), 0);
  // The correction reaches the image and not just the list, so the later write also replaces the 9
  // in the device with 0.
  EXPECT_EQ(Byte(100), 0);
  EXPECT_TRUE(form_->CheckBox3->isChecked());
  EXPECT_EQ(form_->EditTimeSound->text(), "255");
  // Mode 1 has no time, so its field is hidden and the unit is a blank.
  EXPECT_FALSE(form_->EditTimeRele2->isVisible());
  EXPECT_EQ(form_->LabelRele2->text(), " ");
  EXPECT_EQ(form_->PeriodGSM->text(), "60");
  // Bytes 156 to 159 are D4, 00, 00, A1 and are shown from the highest down.
  EXPECT_EQ(form_->StringGridKey->item(1, 1)->text(), "A10000D4");
  EXPECT_EQ(form_->StringGridKey->item(1, 2)->text(), " +");
  // Permission byte 0x11 has bits 0 and 4 set, which are columns 2 and 6 of this grid.
  EXPECT_EQ(form_->StringGridKey->item(1, 6)->text(), " +");
  EXPECT_TRUE(form_->ButtonWrite->isEnabled());

  Type("EditTimeSound", "300");
  // 300 wraps to 44 in one byte, and the field is rewritten with the stored value. The box that
  // stands for 255 goes out with it.
  EXPECT_EQ(Byte(117), 44);
  EXPECT_EQ(form_->EditTimeSound->text(), "44");
  EXPECT_FALSE(form_->CheckBox3->isChecked());
  QTest::mouseClick(form_->ButtonWrite, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return form_->LabelBagRielta->text() == "Запись OK."; }));
  EXPECT_EQ(cfg[117], 44);
  EXPECT_EQ(cfg[100], 0);
  // A period above 16 that came from the device survives, because the limits apply when the field
  // is typed in and left.
  EXPECT_EQ(cfg[123], 60);
}

TEST_F(FormConfigTest, PeriodFieldsRefuseKeystrokesAboveSixteenAndClamp) {
  Make(false);
  OpenAndRead();
  auto* eth = form_->PeriodEthern;
  eth->clear();
  QTest::keyClick(eth, Qt::Key_7);
  EXPECT_TRUE(form_->Label16->isHidden());
  // The digit would make 79, which is above 16, so the keystroke is dropped and the warning
  // appears.
  QTest::keyClick(eth, Qt::Key_9);
  EXPECT_EQ(eth->text(), "7");
  EXPECT_FALSE(form_->Label16->isHidden());
  EXPECT_EQ(form_->Label16->text(), "Выход за границу диапазона.(>16)");
  QTest::keyClick(eth, Qt::Key_A);
  EXPECT_EQ(eth->text(), "7");
  QTest::keyClick(eth, Qt::Key_Return);
  // On leaving the field, 7 is raised to the lower limit of 14.
  EXPECT_EQ(Byte(121), 14);
  EXPECT_EQ(eth->text(), "14");

  // The lower limit is 14 for PeriodEthern and 15 for PeriodGSM, and an empty field counts as
  // below it. 16 is the highest value that can be typed.
  struct {
    const char* field;
    const char* typed;
    std::size_t offset;
    uint8_t stored;
  } cases[] = {{"PeriodGSM", "16", 123, 16}, {"PeriodGSM", "", 123, 15}, {"PeriodEthern", "16", 121, 16},
               {"PeriodEthern", "", 121, 14}, {"PeriodGSM", "9", 123, 15}};
  for (const auto& c : cases) {
    Type(c.field, c.typed);
    EXPECT_EQ(Byte(c.offset), c.stored) << c.field << " " << c.typed;
  }
}

TEST_F(FormConfigTest, OutputModeShowsItsTimeField) {
  Make(false);
  OpenAndRead();
  struct {
    int mode;
    bool visible;
    const char* unit;
  } cases[] = {{0, true, "c"}, {1, false, " "}, {2, true, "c"}, {3, true, "c/16"}, {4, true, "c/16"}};
  // Sets the top bit behind the controls' back; each mode change below must carry it along, so
  // mode 3 gives 0x83.
  form_->Exchange().Image().Set(118, 0x80);
  for (const auto& c : cases) {
    form_->ComboBoxTypeRele1->setCurrentIndex(c.mode);
    EXPECT_EQ(form_->EditTimeRele1->isVisible(), c.visible) << c.mode;
    EXPECT_EQ(form_->CheckBox1->isVisible(), c.visible) << c.mode;
    EXPECT_EQ(form_->LabelRele1->text(), c.unit) << c.mode;
    EXPECT_EQ(Byte(118), 0x80 | c.mode);
  }
}

// The same clearing as in the image test, here started by the list box: the type change must reach
// the image and the visible fields together.
TEST_F(FormConfigTest, AlarmLoopLosesItsTimesAndOutputs) {
  auto& cfg = device_.responder.Config();
  for (std::size_t i = 104; i < 112; ++i) cfg[i] = 20;
  cfg[112] = cfg[113] = cfg[114] = 0x0F;
  Make(false);
  OpenAndRead();
  form_->ComboBoxTypeShl[1]->setCurrentIndex(1);  // ШС2 "Тревожный"
  EXPECT_EQ(Byte(101), 1);
  EXPECT_EQ(Byte(105), 0);
  EXPECT_EQ(Byte(109), 0);
  EXPECT_EQ(Byte(104), 20);
  // Bit 1 belongs to the second loop, so 0x0F becomes 0x0D.
  for (std::size_t o : {112, 113, 114}) EXPECT_EQ(Byte(o), 0x0D) << o;
  EXPECT_EQ(form_->EditTimeIn[1]->text(), "0");
  EXPECT_FALSE(form_->CheckRele2[1]->isChecked());
  EXPECT_TRUE(form_->CheckRele2[0]->isChecked());
  // A typed text that is no list item stores 255.
  form_->ComboBoxTypeShl[2]->setEditText("Что-то");
  // The value lies outside the list on purpose; showing the image later turns such a type into 0.
  EXPECT_EQ(Byte(102), 255);
}

TEST_F(FormConfigTest, FlagBoxesTouchOnlyTheirBits) {
  device_.responder.Config()[124] = 0x08;
  Make(false);
  OpenAndRead();
  EXPECT_TRUE(form_->CheckBRHSen->isChecked());
  // Both exclusive bits are put in directly, without the boxes knowing. Setting Vsegda then has to
  // give 0x89, which proves that it changes bit 0 and does not rebuild the byte from the controls.
  form_->Exchange().Image().Set(124, 0x88);
  form_->Vsegda->setChecked(true);
  EXPECT_EQ(Byte(124), 0x89);
  form_->CheckAstraEn->setChecked(true);
  // The mask picks out the exclusive pair: 0x80 has come on and 0x08 has gone.
  EXPECT_EQ(Byte(124) & 0x88, 0x80);
  EXPECT_FALSE(form_->CheckBRHSen->isChecked());
  form_->BrelokCheck->click();
  EXPECT_FALSE(form_->Label41->isHidden());
  EXPECT_EQ(Byte(125) & 0x28, 0x20);
  form_->KeyDS1990->click();
  // The partner bit 0x20 is cleared, and its box follows on the next line.
  EXPECT_EQ(Byte(125) & 0x28, 0x08);
  EXPECT_FALSE(form_->BrelokCheck->isChecked());
  form_->CheckVzNarSv->setChecked(true);
  EXPECT_FALSE(form_->PanelVzNarSvExit->isHidden());
  EXPECT_EQ(Byte(125) & 0x02, 0x02);
}

// Marks in the section columns exclude each other, while the mark in column 3 is independent of
// them.
TEST_F(FormConfigTest, SurGardSectionMarkIsOneHot) {
  Make(true);
  OpenAndRead();
  auto* grid = form_->StringGridCode;
  // Emitting the signal directly spares the test the cell's position on the screen.
  emit grid->cellClicked(4, 7);
  emit grid->cellClicked(4, 3);
  // Grid row 4 is record 3, whose last byte is 3 * 5 + 4 = 19. Column 3 gives 0x01 and column 7
  // gives 0x10.
  EXPECT_EQ(Byte(3 * 5 + 4), 0x11);
  emit grid->cellClicked(4, 8);
  EXPECT_EQ(grid->item(4, 7)->text(), "");
  EXPECT_EQ(grid->item(4, 8)->text(), "+");
  // Column 8 gives 0x20 and takes 0x10 away, while 0x01 stays: 0x21.
  EXPECT_EQ(Byte(3 * 5 + 4), 0x21);
  // The code cells: four digits stored as nibbles.
  grid->item(4, 1)->setText("1234");
  // Editing the cell writes to the image at once, with the earlier digit of each pair in the low
  // nibble.
  EXPECT_EQ(Byte(15), 0x21);
  EXPECT_EQ(Byte(16), 0x43);
}

// A key may stand in one row only, so storing it again must either move it or do nothing.
TEST_F(FormConfigTest, DuplicateKeyIsFoundAndReplaced) {
  Make(false);
  OpenAndRead();
  auto* grid = form_->StringGridKey;
  grid->item(16, 1)->setText("6789ABCD");
  grid->setCurrentCell(3, 1);
  // Of the sixteen digits the first six and the last two are dropped; the middle eight, 6789ABCD,
  // are what row 16 already holds.
  form_->EditKey->setText("0123456789ABCDEF");
  emit form_->EditKey->returnPressed();
  EXPECT_FALSE(form_->ButtonWriteKey->isHidden());

  answer_ = false;  // "No": the store is cancelled
  form_->ButtonWriteKey->click();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Такой ключ уже есть|Удалить старый?");
  // After a refusal neither row may change.
  EXPECT_EQ(grid->item(3, 1)->text(), "");
  EXPECT_EQ(grid->item(16, 1)->text(), "6789ABCD");

  answer_ = true;
  form_->ButtonWriteKey->click();
  EXPECT_EQ(grid->item(3, 1)->text(), "6789ABCD");
  EXPECT_EQ(grid->item(16, 1)->text(), "");
  // The grid and the image are checked separately, since the write sends the image.
  EXPECT_EQ(form_->Exchange().Image().KeyText(3), "6789ABCD");
  EXPECT_EQ(form_->Exchange().Image().KeyText(16), "");
}

TEST_F(FormConfigTest, AHiddenWindowLeavesTheFramesToOthers) {
  Make(false);
  const auto f = BuildConfigFrame(0, kRepWriteChunk, {});
  // Put in by hand as a frame meant for some other reader of the same queue.
  queue_.OnConfiguratorFrame(f.data(), static_cast<uint16_t>(f.size()));
  int ticks = 0;
  QObject::connect(form_->Timer1, &QTimer::timeout, [&] { ++ticks; });
  // The timer runs from creation on, so this gives the window several chances to take the frame
  // wrongly.
  ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));  // several ticks of the window's timer
  // Take empties the queue; the one frame found shows that nobody has taken it before.
  EXPECT_EQ(queue_.Take().size(), 1u);
}

TEST_F(FormConfigTest, StopAndDeleteKeys) {
  // Key 2 starts at 156 + 4 = 160, and this is its lowest byte, so the text ends in 11.
  device_.responder.Config()[160] = 0x11;  // key 2
  Make(false);
  OpenAndRead();
  form_->StringGridKey->setCurrentCell(2, 1);
  // While a key is awaited the Read button is locked; stopping has to release it.
  form_->ButtonKey->click();
  EXPECT_FALSE(form_->ButtonRead->isEnabled());
  EXPECT_FALSE(form_->PanelKey->isHidden());
  form_->ButtonStopKey->click();
  EXPECT_TRUE(form_->PanelKey->isHidden());
  EXPECT_TRUE(form_->ButtonRead->isEnabled());
  EXPECT_TRUE(form_->Exchange().Halted());
  // Stopping must also drop the pending request, or the exchange would still wait for its answer.
  EXPECT_FALSE(form_->Exchange().Outstanding());

  EXPECT_EQ(form_->Exchange().Image().KeyText(2), "00000011");
  form_->Button2->click();
  EXPECT_EQ(form_->StringGridKey->item(2, 1)->text(), "");
  EXPECT_EQ(form_->Exchange().Image().KeyText(2), "");
  // A read clears the halted flag again.
  form_->ButtonRead->click();
  EXPECT_TRUE(WaitFor([&] { return form_->LabelBagRielta->text() == "Чтение OK."; }));
}

TEST_F(FormConfigTest, KeyReadFromTheReader) {
  // The key lies on the reader before the window asks, so the first request already finds it.
  device_.responder.PresentKey({0x01, 0x02, 0x03, 0xA4, 0xB5, 0xC6, 0xD7, 0x08});
  Make(false);
  OpenAndRead();
  form_->StringGridKey->setCurrentCell(2, 1);
  form_->ButtonKey->click();
  ASSERT_TRUE(WaitFor([&] { return !form_->ButtonWriteKey->isHidden(); }));
  EXPECT_EQ(form_->EditKey->text(), "010203A4B5C6D708");
  EXPECT_TRUE(form_->PanelSetKey->isHidden());
  form_->ButtonWriteKey->click();
  // From the eight bytes read, the first three and the last one are left out of the stored key.
  EXPECT_EQ(form_->StringGridKey->item(2, 1)->text(), "A4B5C6D7");
  // The lowest byte comes first in the image, so 0xD7 is at offset 160.
  EXPECT_EQ(Byte(156 + 4), 0xD7);
}

TEST_F(FormConfigTest, FilesSavedAndRefusedThroughTheMenu) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  state_.SetDeviceUnderService(3);
  form_ = std::make_unique<TFormConfig>(service_, queue_, nullptr, dir, false);
  device_.responder.Config()[50] = 0x5A;
  OpenAndRead();
  QString chosen;
  // With nothing chosen the hook accepts the folder and name the window proposes, which puts the
  // proposal itself under test. The capture by reference lets later steps redirect it through
  // chosen.
  TFormConfig::SetFileHook([&](bool, const QString& folder, const QString& name) {
    return chosen.isEmpty() ? folder + "/" + name : chosen;
  });
  form_->SaveFile();
  const std::string path = dir + "/DriltF/Driltf.dat";
  EXPECT_EQ(std::filesystem::file_size(path), 356u);

  // A file of another type is refused and the image stays.
  TBuffConfig other;
  other.Set(50, 0x77);
  const std::string wrong = dir + "/DriltF/other.dat";
  // Types 252 and 250 have files of equal length, so the refusal has to come from the type in the
  // header.
  ASSERT_EQ(SaveConfigFile(wrong, 252, other), "");
  chosen = QString::fromStdString(wrong);
  form_->LoadFile();
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Неверный формат файла|Ошибка");
  EXPECT_EQ(Byte(50), 0x5A);
  EXPECT_EQ(form_->Exchange().DeviceType(), 250);

  // Cancelling the open dialog leaves the image and the controls alone.
  TFormConfig::SetFileHook([](bool, const QString&, const QString&) { return QString(); });
  // The field and the image are changed apart from each other, so a reload or a mere redraw would
  // show in one of them.
  form_->PeriodGSM->setText("41");
  form_->Exchange().Image().Set(51, 0x66);
  form_->LoadFile();
  EXPECT_EQ(Byte(51), 0x66);
  EXPECT_EQ(form_->PeriodGSM->text(), "41");
  TFormConfig::SetFileHook([&](bool, const QString&, const QString&) { return chosen; });

  // Wiped first, so that 0x5A below can come from the file alone.
  form_->Exchange().Image().Set(50, 0);
  chosen = QString::fromStdString(path);
  form_->LoadFile();
  EXPECT_EQ(Byte(50), 0x5A);
  // Still the one question from the refused file: the good load asks nothing.
  EXPECT_EQ(asked_.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST_F(FormConfigTest, FilesOfOtherTypesInAWindowWithoutADevice) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  state_.SetDeviceUnderService(3);
  form_ = std::make_unique<TFormConfig>(service_, queue_, nullptr, dir, false);
  form_->show();
  TBuffConfig img;
  img.Set(156, 0x42);
  // The types follow one another in the same window, so each load must also undo what the previous
  // type had hidden. Type 252 hides the permission columns, and type 251 hides the pages.
  struct {
    uint8_t type;
    bool pages;
    bool permissions;
  } cases[] = {{252, true, false}, {251, false, true}, {250, true, true}};
  for (const auto& c : cases) {
    const std::string path = dir + "/t" + std::to_string(c.type) + ".dat";
    ASSERT_EQ(SaveConfigFile(path, c.type, img), "");
    // Type 0 means that the window has no device yet and takes the type from the file. Without
    // this reset the second file would be refused as another type.
    form_->Exchange().SetDeviceType(0);
    TFormConfig::SetFileHook([&](bool, const QString&, const QString&) { return QString::fromStdString(path); });
    form_->LoadFile();
    EXPECT_EQ(form_->Exchange().DeviceType(), c.type);
    EXPECT_EQ(Byte(156), 0x42);
    EXPECT_EQ(form_->PageControl1->isVisible(), c.pages) << int(c.type);
    EXPECT_EQ(!form_->StringGridKey->isColumnHidden(2), c.permissions) << int(c.type);
  }
  EXPECT_TRUE(asked_.empty());
  std::filesystem::remove_all(dir);
}

TEST_F(FormConfigTest, PositionFromAndToSectionConfig) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/cfgXXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string ini = dir + "/srv.ini";
  {
    std::ofstream out(ini);
    // The width of 900 is there to be ignored, and the foreign section to be kept when the window
    // saves its position.
    out << "[Form1]\nLeft=1\n[Config]\nLeft=40\nTop=50\nWidth=900\nHeight=600\n";
  }
  TSettingsFile settings(ini);
  ASSERT_EQ(settings.Load(), "");
  form_ = std::make_unique<TFormConfig>(service_, queue_, &settings, dir, false);
  EXPECT_EQ(form_->height(), 600);
  EXPECT_EQ(form_->width(), 670);  // the width stays fixed
  form_->show();
  // The width is fixed, so only the new height takes effect and is stored on closing.
  form_->resize(800, 640);
  form_->close();
  EXPECT_EQ(settings.ReadInt("Config", "Width", 0), 670);
  EXPECT_EQ(settings.ReadInt("Config", "Height", 0), 640);
  EXPECT_EQ(settings.ReadInt("Form1", "Left", 0), 1);

  // Without the section: the defaults.
  TSettingsFile empty(dir + "/none.ini");
  // A settings file that does not exist loads as an empty one without an error.
  ASSERT_EQ(empty.Load(), "");
  TFormConfig fresh(service_, queue_, &empty, dir, false);
  EXPECT_EQ(fresh.height(), 800);
  EXPECT_EQ(fresh.pos(), QPoint(27, 104));
  std::filesystem::remove_all(dir);
}

TEST_F(FormConfigTest, NoAnswerAsksAndCancelEnablesTheButtons) {
  Make(false);
  OpenAndRead();
  // Longer than all the requests of this test, so no answer slips in.
  device_.responder.StaySilent(1000);
  answer_ = false;
  // Ticks by hand: no real 40 s wait.
  form_->Timer1->stop();
  form_->ButtonRead->click();
  EXPECT_FALSE(form_->ButtonRead->isEnabled());
  // Taken after the click, so the first request is not counted among the resends.
  const int before = device_.sent;
  // Eight waits of about 101 ticks: the first seven each end in a resend, the eighth in the
  // question. The five extra ticks give some margin.
  for (int i = 0; i < 8 * 101 + 5; ++i) form_->Exchange().Timer1Timer();
  EXPECT_EQ(device_.sent - before, 7);  // seven resends after the first request
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], "Прибор не отвечает|Продолжить?");
  // Answering no ends the attempt and gives the buttons back.
  EXPECT_TRUE(form_->ButtonRead->isEnabled());
}

}  // namespace
}  // namespace lorvex::configurator
