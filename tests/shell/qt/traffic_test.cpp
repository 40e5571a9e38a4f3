// The traffic and debug pages of the main window, "Bags" and the help
// window, driven offscreen through their controls' object names.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>

#include "shell/app/DebugTab.h"
#include "shell/app/Form1.h"
#include "shell/app/Help1.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/TrafficTab.h"
#include "shell/app/VersionHistory.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

// The exact line Memo1 must show when a part of the FiltrNPult text does not convert. It gets
// there only in debug mode, so tests that expect it switch that mode on first.
const QString kFilterError = QString::fromUtf8("Ошибка преобразования \"FiltrNPultExit\"");

// Searches the whole widget tree below `w` by object name. The result is null both when the name
// is missing and when the control has another type than T, so callers test the pointer before
// using it; the warning names the culprit.
template <typename T>
T* Find(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  if (!c) qWarning("no control %s", name);
  return c;
}

// A shown main window on its "Трафик" page with the keyboard focus available.
struct Window {
  QTemporaryDir dir;
  std::unique_ptr<TForm1> form;
  QLineEdit* edit2 = nullptr;
  QLineEdit* filtr = nullptr;
  QCheckBox* checkFiltr = nullptr;
  QPushButton* start = nullptr;
  QPushButton* stop = nullptr;
  QPlainTextEdit* memo1 = nullptr;
  std::vector<std::string> commands;  // route commands, recorded and never run

  explicit Window(const TEdition& edition = kStandard, const std::string& ini = {}) {
    // Information boxes (none expected) are answered rather than left open.
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    WriteLoopbackIni(dir.path(), ini);
    form = std::make_unique<TForm1>(edition, PathsIn(dir));
    RecordCommands(*form, commands);
    form->show();
    form->activateWindow();
    if (!QTest::qWaitForWindowActive(form.get())) qWarning("the window did not become active");
    form->PageControl1->setCurrentWidget(form->TabTrafic);
    edit2 = Find<QLineEdit>(*form, "Edit2");
    filtr = Find<QLineEdit>(*form, "FiltrNPult");
    checkFiltr = Find<QCheckBox>(*form, "CheckFiltr");
    start = Find<QPushButton>(*form, "SpeedButton1");
    stop = Find<QPushButton>(*form, "SpeedButton4");
    memo1 = Find<QPlainTextEdit>(*form, "Memo1");
  }
  ~Window() {
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    if (form->isVisible()) form->close();
    TMessageBoxes::SetHook({});
  }
  bool Ok() const { return edit2 && filtr && checkFiltr && start && stop && memo1; }
  TEngineSettings& Settings() { return form->Core().Settings(); }
  TTrafficFilter& Filter() { return form->Core().Engine().Filter(); }
  std::array<uint8_t, 3> Console() { return Filter().Get().console; }
  // Moves the keyboard focus into `w` and out again, as the operator would.
  bool Leave(QWidget* w) {
    w->setFocus();
    if (!QTest::qWaitFor([w] { return w->hasFocus(); }, 2000)) return false;
    QWidget* other = (w == edit2) ? static_cast<QWidget*>(filtr) : static_cast<QWidget*>(edit2);
    other->setFocus();
    return QTest::qWaitFor([w] { return !w->hasFocus(); }, 2000);
  }
  void SetDebug(bool on) {
    auto* otladka = Find<QCheckBox>(*form, "Otladka");
    if (otladka && otladka->isChecked() != on) otladka->click();
  }
};

using Console = std::array<uint8_t, 3>;

// A page built on a core that is never started, for the edition rules.
class TPageHost : public IFormHost {
 public:
  // The core gets its edition and paths here but is not started, so a page can be built for any
  // combination of edition flags without a main window.
  TPageHost(const TEdition& edition, const QTemporaryDir& dir) : core_(edition, PathsIn(dir)) {}
  TServerCore& Core() override { return core_; }
  // Hands out the settings record held by the core's settings file itself, so what a page changes
  // through the model is changed there and not in a separate copy.
  TSettingsForm1& Model() override { return core_.SettingsFile().EditForm1(); }
  bool WriteIni() override { return false; }
  void Okno(const QString&) override {}
  void EventLine(const QString&) override {}
  void StopTraffic() override {}
  void RefreshGrid() override {}
  QWidget* DialogParent() override { return nullptr; }

 private:
  TServerCore core_;
};

}  // namespace

// Lets QVariant carry the array, which addColumn and QFETCH need. The macro specializes a Qt
// template and so must stand outside the unnamed namespace. The alias is needed too: the comma in
// `std::array<uint8_t, 3>` would split the macro argument in two.
Q_DECLARE_METATYPE(Console)

class TrafficTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this slot after every test function and every data row, so a hook cannot leak
  // into the next one even when a check failed halfway.
  void cleanup() { TMessageBoxes::SetHook({}); }

  // Edit2: the line limit, its key rules and its fall-back.
  void lineLimitFieldTakesFiveDigitsAndFallsBackTo200() {
    Window w;
    QVERIFY(w.Ok());
    QCOMPARE(w.edit2->text(), QString("999"));
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(999));

    // Not a number on "Пуск": 200, shown in the field.
    w.edit2->setText("abc");
    // setText() does not pass through the key rules, which is how letters can be in the field at
    // this point. The click on "Пуск" converts the text, fails, and writes the fall-back both to
    // the engine and back into the field.
    w.start->click();
    QVERIFY(w.Settings().trafficRunning.load());
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(200));
    QCOMPARE(w.edit2->text(), QString("200"));

    // Digits only, five at most; Backspace still deletes.
    w.edit2->setFocus();
    w.edit2->clear();
    // The letter, the blank, the point and the comma are refused one by one, which leaves the five
    // digits 1, 2, 3, 4 and 5.
    QTest::keyClicks(w.edit2, "1a2 3.4,5");
    QCOMPARE(w.edit2->text(), QString("12345"));
    // A sixth digit is dropped without disturbing the five already there. After the Backspace
    // below there is room for one again, so the 7 is accepted and gives 12347.
    QTest::keyClick(w.edit2, '6');
    QCOMPARE(w.edit2->text(), QString("12345"));
    QTest::keyClick(w.edit2, Qt::Key_Backspace);
    QCOMPARE(w.edit2->text(), QString("1234"));
    QTest::keyClick(w.edit2, '7');
    QCOMPARE(w.edit2->text(), QString("12347"));

    // "+" masks the display, "-" shows it again; neither is typed.
    QTest::keyClick(w.edit2, '+');
    // Masking changes only the echo mode: text() still returns the digits, while displayText() has
    // one star for each of them.
    QCOMPARE(w.edit2->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edit2->text(), QString("12347"));
    QCOMPARE(w.edit2->displayText(), QString("*****"));
    // Editing goes on under the mask. The Backspace removes the 7 from 12347, which shows once "-"
    // has brought the digits back.
    QTest::keyClick(w.edit2, Qt::Key_Backspace);
    QTest::keyClick(w.edit2, '-');
    QCOMPARE(w.edit2->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.edit2->text(), QString("1234"));

    // Enter sets the limit, as "Пуск" does; so does leaving the field.
    QTest::keyClick(w.edit2, Qt::Key_Return);
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(1234));
    w.edit2->setText("xyz");
    // Key_Return above is the main Enter key and Key_Enter the one on the number pad; both have to
    // take the value over.
    QTest::keyClick(w.edit2, Qt::Key_Enter);
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(200));
    QCOMPARE(w.edit2->text(), QString("200"));
    w.edit2->setText("42");
    QVERIFY(w.Leave(w.edit2));
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(42));
    // An empty field counts as not a number, so leaving it gives 200 just as letters do.
    w.edit2->setText("");
    QVERIFY(w.Leave(w.edit2));
    QCOMPARE(w.Settings().TrafficCap.load(), uint16_t(200));
    QCOMPARE(w.edit2->text(), QString("200"));
  }

  // Leaving FiltrNPult stores the parts that a "/" ends (the third only
  // after exactly two); bytes the text does not reach keep their values.
  void leavingTheNumberFieldStoresTheParts_data() {
    // Each row starts from the number 9/9/8 that the test stores beforehand, so a 9 or 8 left in
    // the expected bytes means the text did not reach that byte.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Console>("expected");
    QTest::addColumn<bool>("error");
    // One slash ends only the first part, 7. The 3 would be a second part, but no slash follows
    // it, so byte 2 stays 9.
    QTest::newRow("7/3 keeps bytes 2 and 3") << "7/3" << Console{7, 9, 8} << false;
    QTest::newRow("no slash keeps all") << "7" << Console{9, 9, 8} << false;
    QTest::newRow("one part") << "12/" << Console{12, 9, 8} << false;
    QTest::newRow("three parts") << "1/2/3" << Console{1, 2, 3} << false;
    // Each part is reduced to a byte: 300 - 256 = 44, 257 - 256 = 1 and 511 - 256 = 255. This is
    // no error.
    QTest::newRow("low 8 bits") << "300/257/511" << Console{44, 1, 255} << false;
    // Two slashes make the third part count, though it is empty here. It does not convert, so its
    // byte becomes 0 and the error line appears.
    QTest::newRow("empty third part") << "5/6/" << Console{5, 6, 0} << true;
    // A failed first part does not end the work: byte 1 becomes 0 with an error, and 6 and 7 are
    // still stored.
    QTest::newRow("empty first part") << "/6/7" << Console{0, 6, 7} << true;
    // The slashes end 1 and 2, which are stored. The third part needs exactly two slashes and
    // there are three, so byte 3 keeps its 8.
    QTest::newRow("three slashes: no third part") << "1/2/3/4" << Console{1, 2, 8} << false;
  }

  void leavingTheNumberFieldStoresTheParts() {
    QFETCH(QString, text);
    QFETCH(Console, expected);
    QFETCH(bool, error);
    Window w;
    QVERIFY(w.Ok());
    // The conversion error goes to Memo1 only in debug mode; without this the rows that expect an
    // error could not see it.
    w.SetDebug(true);
    w.memo1->clear();
    // Set after the form is up and right before the text, so that the bytes compared below come
    // from this number or from the text and from nothing else.
    w.Filter().SetConsole(9, 9, 8);
    w.filtr->setText(text);
    QVERIFY(w.Leave(w.filtr));
    QCOMPARE(w.Console(), expected);
    QCOMPARE(w.memo1->toPlainText().contains(kFilterError), error);
  }

  void numberFieldKeysAndClicksStopTheViewAndTheFilter() {
    Window w;
    QVERIFY(w.Ok());
    // From the device grid: cell and number, the filter stays off.
    w.form->Traffic().SetFilterFromDevice(17, 1, 2, 3);
    // Cell 17 goes to the filter's cellIndex and 1, 2, 3 become the field's text. Taking over a
    // device does not switch filtering on; that is left to CheckFiltr.
    QCOMPARE(w.filtr->text(), QString("1/2/3"));
    QCOMPARE(w.Filter().Get().cellIndex, uint16_t(17));
    QVERIFY(!w.Filter().on.load());
    QVERIFY(!w.checkFiltr->isChecked());

    // Digits, "/" and Backspace only, and no third "/".
    w.filtr->setFocus();
    w.filtr->clear();
    // The letter, "+", "-" and the blank are refused, and so is the third slash. The 7 after that
    // slash is still a valid key and joins the 6, giving 67.
    QTest::keyClicks(w.filtr, "4a/5+/6/7- ");
    QCOMPARE(w.filtr->text(), QString("4/5/67"));
    QTest::keyClick(w.filtr, Qt::Key_Backspace);
    QCOMPARE(w.filtr->text(), QString("4/5/6"));

    // Switching the filter on (the click takes the focus, so the field is
    // left and its number stored first); clicking into the field stops the
    // view and the filter.
    w.filtr->setText("4/5/06");
    QTest::mouseClick(w.checkFiltr, Qt::LeftButton);
    // mouseClick() sends real mouse events, which move the focus to the check box. A plain click()
    // would leave the focus in the field, and the new number would not be stored before the filter
    // starts.
    QVERIFY(w.checkFiltr->isChecked());
    QVERIFY(w.Filter().on.load());
    // The inner parentheses keep the commas in the braces from being read as further arguments of
    // the macro.
    QCOMPARE(w.Console(), (Console{4, 5, 6}));
    QCOMPARE(w.filtr->text(), QString("4/5/6"));  // rewritten from the filter's number
    w.start->click();
    QVERIFY(w.Settings().trafficRunning.load());
    QTest::mouseClick(w.filtr, Qt::LeftButton);
    QVERIFY(!w.Settings().trafficRunning.load());
    // The two buttons show the state between them: when the view stops, "stop" is checked and
    // "start" is released.
    QVERIFY(w.stop->isChecked() && !w.start->isChecked());
    QVERIFY(!w.Filter().on.load());
    QVERIFY(!w.checkFiltr->isChecked());

    // A typed key does the same; a refused key does nothing.
    QTest::mouseClick(w.checkFiltr, Qt::LeftButton);
    // The click into the field has just switched both off, so the filter and the view are started
    // again before the next check.
    w.start->click();
    // Focus given from code is not a mouse click. The view and the filter are still running after
    // the refused "x", so neither taking the focus nor that key stops them.
    w.filtr->setFocus();
    QTest::keyClick(w.filtr, 'x');
    QVERIFY(w.Settings().trafficRunning.load());
    QVERIFY(w.Filter().on.load());
    QTest::keyClick(w.filtr, Qt::Key_Backspace);
    QVERIFY(!w.Settings().trafficRunning.load());
    QVERIFY(!w.Filter().on.load());
    QVERIFY(!w.checkFiltr->isChecked());

    // Switching the filter off stops the view too.
    QTest::mouseClick(w.checkFiltr, Qt::LeftButton);
    w.start->click();
    // The second click on the box unchecks it, which has to end the running view together with the
    // filter.
    QTest::mouseClick(w.checkFiltr, Qt::LeftButton);
    QVERIFY(!w.Filter().on.load());
    QVERIFY(!w.Settings().trafficRunning.load());
  }

  void pageChangeStopsTheViewAndReappliesTheFilter() {
    Window w;
    QVERIFY(w.Ok());
    w.start->click();
    QVERIFY(w.Settings().trafficRunning.load());
    // Changing to another page while the view runs is enough to stop it; no click on the stop
    // button is needed, yet the buttons must follow.
    w.form->PageControl1->setCurrentWidget(w.form->TabOtladka);
    QVERIFY(!w.Settings().trafficRunning.load());
    QVERIFY(w.stop->isChecked() && !w.start->isChecked());

    // Leaving another page while the view runs rewrites the number from
    // the filter, as a click on CheckFiltr would, before stopping.
    w.form->PageControl1->setCurrentWidget(w.form->TabTrafic);
    w.form->Traffic().SetFilterFromDevice(3, 5, 6, 7);
    QTest::mouseClick(w.checkFiltr, Qt::LeftButton);
    w.form->PageControl1->setCurrentWidget(w.form->TabObsl);
    // The text is changed while the field is on a hidden page and without leaving the field, so
    // the filter still holds 5/6/7 and the two differ on purpose.
    w.filtr->setText("1/1/1");
    // Starts the view directly, with a page other than the traffic page in front, so that the next
    // page change meets a running view.
    w.form->Traffic().StartTraffic();
    w.form->PageControl1->setCurrentWidget(w.form->TabRegistr);
    // The 1/1/1 is gone: on the page change the field was written from the filter, not the filter
    // from the field. The filter stays on while the view stops.
    QCOMPARE(w.filtr->text(), QString("5/6/7"));
    QVERIFY(w.Filter().on.load());
    QVERIFY(!w.Settings().trafficRunning.load());
  }

  void startBeginsTheAutoStopOnlyWhenItIsChecked() {
    {
      Window w;
      QVERIFY(w.Ok());
      auto* auto_ = Find<QCheckBox>(*w.form, "CheckStop");
      QVERIFY(auto_ && auto_->isChecked());
      // The auto-stop must not run before "Пуск", even though its box is checked from the start.
      QVERIFY(!w.form->Core().AvtStop().Enabled());
      w.start->click();
      QVERIFY(w.form->Core().AvtStop().Enabled());
    }
    {
      Window w;
      QVERIFY(w.Ok());
      auto* auto_ = Find<QCheckBox>(*w.form, "CheckStop");
      QVERIFY(auto_);
      // Unchecked before the start, because the box is consulted when "Пуск" is pressed. The view
      // then runs with no auto-stop to end it.
      auto_->click();
      w.start->click();
      QVERIFY(w.Settings().trafficRunning.load());
      QVERIFY(!w.form->Core().AvtStop().Enabled());
    }
  }

  void debugSwitchesSetTheirMirrors() {
    Window w;
    QVERIFY(w.Ok());
    TEngineSettings& s = w.Settings();
    struct Case {
      const char* name;
      // Points to the engine's switch that has to follow the box. `initial` holds for both, so box
      // and engine must agree before the first click.
      std::atomic<bool>* mirror;
      bool initial;
    } cases[] = {{"CheckOutEthern", &s.CheckOutEthern, true},
                 {"CheckCryptTlg", &s.CheckCryptTlg, false},
                 {"CheckOutCom", &s.CheckOutCom, false},
                 {"CheckBoxCOMpust", &s.CheckBoxCOMpust, false}};
    for (const Case& c : cases) {
      auto* box = Find<QCheckBox>(*w.form, c.name);
      QVERIFY(box);
      QCOMPARE(box->isChecked(), c.initial);
      QCOMPARE(c.mirror->load(), c.initial);
      // Two clicks test both directions and leave the switch as it was found.
      box->click();
      QCOMPARE(c.mirror->load(), !c.initial);
      box->click();
      QCOMPARE(c.mirror->load(), c.initial);
    }
    // The edition switches are there, hidden, as the build says.
    for (const char* name : {"Zavod", "Xaldei", "CheckSurgard"}) {
      auto* box = Find<QCheckBox>(*w.form, name);
      QVERIFY(box);
      // isHidden() tells that the control itself was hidden. isVisible() would prove nothing here,
      // as it is also false for a control on a page that is not in front.
      QVERIFY(box->isHidden());
      QVERIFY(!box->isChecked());
    }
  }

  void installerEditionClearsZavod_data() {
    QTest::addColumn<bool>("zavod");
    QTest::addColumn<bool>("xaldei");
    QTest::addColumn<bool>("zavodAfter");
    QTest::newRow("manufacturer keeps Zavod") << true << false << true;
    // With both flags set the installer flag wins and Zavod ends unchecked; Xaldei keeps its value
    // in every row.
    QTest::newRow("installer wins over Zavod") << true << true << false;
    QTest::newRow("installer") << false << true << false;
  }

  void installerEditionClearsZavod() {
    QFETCH(bool, zavod);
    QFETCH(bool, xaldei);
    QFETCH(bool, zavodAfter);
    const TEdition edition{zavod, xaldei, true};
    QTemporaryDir dir;
    TPageHost host(edition, dir);
    QWidget page;
    // Built from the host and the page, so it is declared after them and destroyed before them.
    // The boxes first show the edition flags as given; ApplyEdition() then settles the conflict
    // between them.
    TDebugTab tab(host, &page);
    QCOMPARE(tab.Zavod->isChecked(), zavod);
    QCOMPARE(tab.Xaldei->isChecked(), xaldei);
    QVERIFY(tab.CheckSurgard->isChecked());
    tab.ApplyEdition();
    QCOMPARE(tab.Zavod->isChecked(), zavodAfter);
    QCOMPARE(tab.Xaldei->isChecked(), xaldei);
    for (QCheckBox* box : {tab.Zavod, tab.Xaldei, tab.CheckSurgard}) QVERIFY(box->isHidden());
  }

  void debugModeShowsItsControlsAndTheDiagnostics() {
    Window w(kStandard, "GateWay1=127.0.0.21\nGateWay2=127.0.0.22\nGateWayGSM=127.0.0.23\n");
    QVERIFY(w.Ok());
    auto* bags = Find<QPushButton>(*w.form, "Bags");
    auto* paneStop = Find<QCheckBox>(*w.form, "CheckBoxStop");
    auto* otladka = Find<QCheckBox>(*w.form, "Otladka");
    QWidget* metric[] = {Find<QLabel>(*w.form, "Label_Metric"),
                         Find<QPushButton>(*w.form, "Metrika1"),
                         Find<QPushButton>(*w.form, "Metrika2"),
                         Find<QPushButton>(*w.form, "Metrika3")};
    QVERIFY(bags && paneStop && otladka && metric[0] && metric[1] && metric[2] && metric[3]);
    QCOMPARE(otladka->text(), QString("Режим отладки Прогр.Обеспеч."));
    QCOMPARE(static_cast<QLabel*>(metric[0])->text(), QString("Управление интерфейсами"));

    // Off: no diagnostics, no debug controls.
    QVERIFY(!w.Settings().debugMode.load());
    QVERIFY(bags->isHidden());
    for (QWidget* m : metric) QVERIFY(m->isHidden());
    w.memo1->clear();
    w.form->Okno("diagnostic text");
    w.filtr->setText("x/");
    QVERIFY(w.Leave(w.filtr));
    QVERIFY(!w.memo1->toPlainText().contains("diagnostic text"));
    QVERIFY(!w.memo1->toPlainText().contains(kFilterError));

    // On: the event pane runs again and everything shows.
    paneStop->click();
    QVERIFY(w.Settings().eventPaneStopped.load());
    otladka->click();
    QVERIFY(w.Settings().debugMode.load());
    QVERIFY(!paneStop->isChecked());
    QVERIFY(!w.Settings().eventPaneStopped.load());
    QVERIFY(!bags->isHidden());
    for (QWidget* m : metric) QVERIFY(!m->isHidden());
    w.form->PageControl1->setCurrentWidget(w.form->TabOtladka);
    MaybeScreenshot(*w.form, "form1-debug-tab");
    w.form->PageControl1->setCurrentWidget(w.form->TabTrafic);
    MaybeScreenshot(*w.form, "form1-traffic-tab");
    w.form->Okno("diagnostic text");
    w.filtr->setText("x/");
    QVERIFY(w.Leave(w.filtr));
    QVERIFY(w.memo1->toPlainText().split('\n').contains("diagnostic text"));
    QVERIFY(w.memo1->toPlainText().split('\n').contains(kFilterError));

    QSignalSpy spy(&w.form->Debug(), &TDebugTab::MetricRequested);
    w.form->PageControl1->setCurrentWidget(w.form->TabOtladka);
    for (int i : {2, 0, 1}) QTest::mouseClick(static_cast<QPushButton*>(metric[1 + i]), Qt::LeftButton);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    QCOMPARE(spy.at(2).at(0).toInt(), 1);
    // Each click gives the default route to that interface alone: every
    // default route deleted, then the one through its gateway with metric 1.
    {
      const std::string del = "route delete 0.0.0.0";
      const std::string add = "route add 0.0.0.0 mask 0.0.0.0 127.0.0.2";
      const std::vector<std::string> expected = {del, add + "3 metric 1", del, add + "1 metric 1",
                                                 del, add + "2 metric 1"};
      QCOMPARE(w.commands, expected);
    }

    // "Bags": the version history in place of the pane's content.
    bags->click();
    const QStringList lines = w.memo1->toPlainText().split('\n');
    QCOMPARE(lines, VersionHistory());
    QVERIFY(lines.contains(QString(" Версия   4.3.3 от 26.02.2020 ")));
    QVERIFY(!w.memo1->toPlainText().contains("diagnostic text"));

    paneStop->click();
    otladka->click();
    QVERIFY(!w.Settings().debugMode.load());
    QVERIFY(!paneStop->isChecked());
    QVERIFY(bags->isHidden());
    for (QWidget* m : metric) QVERIFY(m->isHidden());
  }

  // The help text: the headings in order with their indentation, each with
  // one to five explanatory lines, the sections parted by 58 dashes.
  void helpTextHasEveryHeadingInOrder() {
    // The position in the ini differs from the window's defaults, so the geometry check below can
    // pass only if the section was read.
    Window w(kStandard, "[Help_1]\nLeft=40\nTop=50\nWidth=600\nHeight=300\n");
    QVERIFY(w.Ok());
    auto* button = Find<QPushButton>(*w.form, "ButtonHelp");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // The help window is found below the main window in the object tree, though it is a window of
    // its own and not modal, so the main window stays usable beside it.
    auto* help = Find<THelp_1>(*w.form, "Help_1");
    QVERIFY(help);
    QVERIFY(help->isVisible() && help->isWindow() && !help->isModal());
    QCOMPARE(help->windowTitle(), QString("Справка"));
    QCOMPARE(help->geometry(), QRect(40, 50, 600, 300));
    auto* memo = Find<QPlainTextEdit>(*help, "MemoHelp");
    QVERIFY(memo && memo->isReadOnly() && memo->font().bold());
    MaybeScreenshot(*help, "help-1");

    // The order is part of the test. The dashed line is listed like a heading, so it too has to
    // appear at its place between the two sections.
    const QStringList headings = {
        "1)Вкладка \"Настройки\".",
        " 1.1 \"Вкл. Редактирование\".",
        " 1.2 Панель \"Сетевые устройства\".",
        "  1.2.1 \"Управление интерфейсами\".",
        "  1.2.2 \"Интерфейс 1,2,3\".",
        " 1.3 \"Виртуальный порт\".",
        " 1.4 \"Порт АРМ\".",
        " 1.5 \"Нарушение связи с УО\".",
        " 1.6 \"Откл. пакетов Баланс GSM\".",
        " 1.7 \"Два и более КТС на одном УО - \"Оримак\".",
        " 1.8 \"Проверка наличия \"Интернета\".",
        " 1.9 \"Блокировка Аварий при отсутствии Интернета - \"Оримак\".",
        " 1.10 \"Доп. Функции\".",
        " 1.11 \"Запрет событий УО после \"Аварии\" - \"Радиосеть\".",
        " 1.12 \"Вкл.повтор запросн.Тлг\".",
        "   1.12.1 \"Кол. повторов запросн. Тлг.\".",
        "   1.12.2 \"Период повторов запросн. Тлг.\".",
        " 1.13 \"Сохр. настр.\".",
        QString(58, '-'),
        "1)Вкладка \"Регистрация\".",
        " 1.1 \"Регистр. одного - по номеру\".",
        " 1.2 \"Регистр. Всех\".",
        " 1.3 \"Разрешить новую регистрацию\".",
        " 1.4 \"Разрешить удаление одной зарег.\".",
        " 1.5 \"Разрешить замену одного прибора.\".",
    };
    const QStringList lines = memo->toPlainText().split('\n');
    QCOMPARE(lines.first(), headings.first());
    int next = 0;      // the heading expected next
    int explained = 0; // explanatory lines under the current heading
    // Walks the text once. A line equal to the expected heading moves `next` on; every other line
    // has to be an explanation of the heading before it.
    for (const QString& line : lines) {
      if (next < headings.size() && line == headings[next]) {
        // When a new heading comes, the one before it must have had one to five lines. The dashes
        // explain nothing and are exempt.
        if (next > 0 && headings[next - 1] != QString(58, '-'))
          QVERIFY2(explained >= 1 && explained <= 5, qPrintable(headings[next - 1]));
        ++next;
        explained = 0;
        continue;
      }
      // An explanation may not come before the first heading or directly after the dashes.
      QVERIFY2(next > 0 && headings[next - 1] != QString(58, '-'), qPrintable(line));
      // The number of leading blanks is the length lost when they are removed: a line of three
      // blanks and "abc" gives 6 - 3 = 3. A line of blanks only is refused by the next check.
      const qsizetype blanks = line.size() - QString(line).remove(QRegularExpression("^ +")).size();
      QVERIFY2(blanks >= 2 && blanks <= 5 && blanks < line.size(), qPrintable(line));
      // Reached only by lines that are not the expected heading, so this catches a heading that is
      // repeated or out of order.
      QVERIFY2(!headings.contains(line), qPrintable(line));
      ++explained;
    }
    QCOMPARE(next, headings.size());
    // The loop checks a count when the next heading comes, and after the last heading none does,
    // so it is checked here.
    QVERIFY(explained >= 1 && explained <= 5);

    // Showing again starts from an empty pane.
    help->hide();
    help->show();
    // If showing the window only added the text, the lines would now be there twice.
    QCOMPARE(memo->toPlainText().split('\n'), lines);
  }

  void helpPositionIsReadFromAndWrittenToItsSection() {
    QTemporaryDir dir;
    const QString ini = dir.filePath("help.ini");
    {
      TSettingsFile file(ini.toStdString());
      // A missing file is no error: Load() returns an empty text and the window falls back to its
      // default geometry.
      QVERIFY(file.Load().empty());
      THelp_1 help(file);
      QCOMPARE(help.geometry(), QRect(27, 104, 820, 419));
    }
    {
      Window w;
      QVERIFY(w.Ok());
      QTest::mouseClick(Find<QPushButton>(*w.form, "ButtonHelp"), Qt::LeftButton);
      auto* help = Find<THelp_1>(*w.form, "Help_1");
      QVERIFY(help);
      help->setGeometry(70, 80, 640, 320);
      // A window system may apply a new geometry later, so this comparison is repeated until it
      // holds or times out. Closing earlier could store the old values.
      QTRY_COMPARE(help->geometry(), QRect(70, 80, 640, 320));
      QVERIFY(help->close());
      const QString path = w.dir.filePath("srv.ini");
      // Reads the file from disk through an object of its own, so values that exist only in the
      // form's memory cannot satisfy the checks.
      TSettingsFile file(path.toStdString());
      QVERIFY(file.Load().empty());
      QCOMPARE(file.ReadInt("Help_1", "Left", 0), 70);
      QCOMPARE(file.ReadInt("Help_1", "Top", 0), 80);
      QCOMPARE(file.ReadInt("Help_1", "Width", 0), 640);
      QCOMPARE(file.ReadInt("Help_1", "Height", 0), 320);
      // Shown again, moved, and closed with the main window.
      QTest::mouseClick(Find<QPushButton>(*w.form, "ButtonHelp"), Qt::LeftButton);
      // Another position than the one stored above, to tell the second write from the first.
      help->setGeometry(90, 95, 700, 330);
      QTRY_COMPARE(help->geometry(), QRect(90, 95, 700, 330));
      TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
      QVERIFY(w.form->close());
      QVERIFY(!help->isVisible());
      // A new object again, because `file` holds what was on disk when it was loaded, before the
      // main window closed.
      TSettingsFile after(path.toStdString());
      QVERIFY(after.Load().empty());
      QCOMPARE(after.ReadInt("Help_1", "Left", 0), 90);
      QCOMPARE(after.ReadInt("Help_1", "Height", 0), 330);
      // Storing the help window's position must leave the other sections as they were, here the
      // address in Form1.
      QCOMPARE(after.ReadString("Form1", "IpAdrrServ_1", ""), std::string("127.0.0.1"));
    }
  }
};

// Supplies main() with an application object and runs the private slots as tests. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and has no header.
QTEST_MAIN(TrafficTest)
#include "traffic_test.moc"
