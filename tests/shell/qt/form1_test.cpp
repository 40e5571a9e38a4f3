// The main window, driven offscreen through its controls' object names.
#include <sys/resource.h>

#include <csignal>

#include <QApplication>
#include <QGroupBox>
#include <QRadioButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

// Opens real main windows over a temporary folder with a loopback settings file, works their
// controls and checks what the window, the core behind it and the files on disk show afterwards.
// Reports handed to the core reach the panes and the grid later, so the tests wait with the QTRY
// macros or call DrainReports before they read. A hook in TMessageBoxes answers the questions in
// the operator's place and has to be set before the step that asks. Lines splits a pane into its
// non-empty lines.
QStringList Lines(QPlainTextEdit* e) { return e->toPlainText().split('\n', Qt::SkipEmptyParts); }

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test and each data row, failed ones too. Some hooks capture a test's local
  // variables by reference, so none may stay installed once that test has returned.
  void cleanup() { TMessageBoxes::SetHook({}); }

  // The edition travels as a plain number, which the test uses as an index into its own array of
  // editions.
  void captionsAndTabsFollowTheEdition_data() {
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("surgardTab");
    QTest::newRow("standard") << 0 << QString("Сервер - \"Лорвекс\".") << false;
    QTest::newRow("factory") << 1 << QString("Сервер - \"Лорвекс\". (Версия для Изготовителя)")
                             << false;
    QTest::newRow("installer")
        << 2
        << QString("Сервер - \"Лорвекс\".(Версия для установщиков. [IPприбора=10.0.3.1][Порт=5000])")
        << false;
    QTest::newRow("surgard")
        << 3 << QString("Сервер - \"Лорвекс\". Версия для работы по протоколу SurGard (ЧОП).")
        << true;
  }

  void captionsAndTabsFollowTheEdition() {
    QFETCH(int, edition);
    QFETCH(QString, caption);
    QFETCH(bool, surgardTab);
    // The order has to match the numbers in the data rows, 0 for standard up to 3 for SurGard; a
    // new edition needs a place here and a row there.
    const TEdition* editions[] = {&kStandard, &kFactory, &kInstaller, &kSurGard};
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(*editions[edition], PathsIn(dir));
    form.show();
    QCOMPARE(form.windowTitle(), caption);
    auto* tabs = form.findChild<QTabWidget*>("PageControl1");
    QVERIFY(tabs);
    QStringList names;
    for (int i = 0; i < tabs->count(); ++i) names << tabs->tabText(i);
    // The outer parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    QCOMPARE(names, (QStringList{"Трафик", "Обслуживание", "Отладка", "Регистрация", "Настройки",
                                 "SurGard"}));
    // The SurGard tab is present in every edition, which is why one list of titles fits all rows;
    // only its visibility differs.
    QCOMPARE(tabs->isTabVisible(5), surgardTab);
    QCOMPARE(tabs->currentWidget()->objectName(), QString("TabObsl"));
    QCOMPARE(form.width(), TForm1::kFixedWidth);
    MaybeScreenshot(form, QString("form1-") + QTest::currentDataTag());
    if (surgardTab) QCOMPARE(form.palette().color(QPalette::Window), QColor(192, 220, 192));
    // Closing asks first, and yes lets the window shut down. The hook is set this late because
    // nothing before it is expected to ask.
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  void gridHasItsTitlesWidthsAndOneRowPerCell() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    {
      // The table is shared with the engine, so a cell is changed only under the engine's lock.
      // The inner block releases it before the window is shown.
      std::lock_guard<std::mutex> g(form.Core().Engine().Lock);
      TClientRec& c = form.Core().Engine().Table().Cell(5);
      c.setInUse(true);
      c.setPeerAddress("10.0.0.9");
      c.setPeerPort(4001);
      c.setConsole(12, 3, 0);
      c.setDisabled(true);
    }
    form.show();
    auto* grid = form.findChild<QTableWidget*>("StringGridIpAdr");
    QVERIFY(grid);
    QStringList titles;
    for (int c = 0; c < grid->columnCount(); ++c) titles << grid->horizontalHeaderItem(c)->text();
    QCOMPARE(titles, (QStringList{"IP Адрес", "Порт прибора", "Пультовой N", "N стр.", "Выкл."}));
    QCOMPARE(grid->columnWidth(0), 151);
    QCOMPARE(grid->columnWidth(4), 42);
    // One row per cell of the table, used or not; the table saved on closing has the same 20
    // records.
    QCOMPARE(grid->rowCount(), 20);
    // Cell 5 is the only one in use and appears in row 0, so a row number is not a cell number.
    // The fourth column carries the cell's index, here 5.
    QCOMPARE(grid->item(0, 0)->text(), QString("10.0.0.9"));
    QCOMPARE(grid->item(0, 1)->text(), QString("4001"));
    QCOMPARE(grid->item(0, 2)->text(), QString("12/3/0"));
    QCOMPARE(grid->item(0, 3)->text(), QString("5"));
    QCOMPARE(grid->item(0, 4)->text(), QString("1"));
    QCOMPARE(grid->item(1, 0)->text(), QString());
    MaybeScreenshot(form, "form1-grid");

    // A row report rewrites the row whose index column matches.
    DeviceRow row;
    row.inUse = true;
    row.cols = {"10.0.0.10", "4002", "12/3/0", "5", ""};
    // The row is found by the "5" in its fourth column and not by position, so row 0 changes. Its
    // empty last column also takes away the "1" that marked the device as disabled.
    form.Core().Reports().RefreshDeviceRow(5, row);
    // The report arrives later, so the first check waits for it; after that the rest of the same
    // row can be read at once.
    QTRY_COMPARE(grid->item(0, 0)->text(), QString("10.0.0.10"));
    QCOMPARE(grid->item(0, 4)->text(), QString());
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  void panesKeepTheirLimitsAndTheStopSwitch() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    form.show();
    auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
    auto* stop = form.findChild<QCheckBox*>("CheckBoxStop");
    auto* clear = form.findChild<QPushButton*>("ButtonClearMemo");
    QVERIFY(memo && stop && clear);
    clear->click();
    for (int i = 0; i < 1005; ++i) form.Core().Reports().ReportEvent("line " + std::to_string(i));
    QTRY_VERIFY(memo->toPlainText().endsWith("line 1004"));
    QCOMPARE(memo->blockCount(), 1000);
    QVERIFY(Lines(memo).first().endsWith(" line 5"));
    // Time stamp "H:M:S " before the text.
    QVERIFY(QRegularExpression("^\\d{1,2}:\\d{1,2}:\\d{1,2} line 5$").match(Lines(memo).first()).hasMatch());

    stop->click();
    clear->click();
    form.Core().Reports().ReportEvent("hidden");
    // Handles the waiting reports now. Without this the pane could be empty just because the line
    // had not arrived yet, and the check would prove nothing about the stop switch.
    form.DrainReports();
    QCOMPARE(memo->toPlainText(), QString());
    // A second click releases the switch again.
    stop->click();

    auto* traffic = form.findChild<QPlainTextEdit*>("MemoTrafic");
    auto* edit2 = form.findChild<QLineEdit*>("Edit2");
    auto* start = form.findChild<QPushButton*>("SpeedButton1");
    QVERIFY(traffic && edit2 && start);
    QCOMPARE(edit2->text(), QString("999"));
    // A small limit lets twenty lines overrun it; at the 999 the field starts with, nothing would
    // be pushed out.
    edit2->setText("5");
    start->click();
    QVERIFY(form.Core().Settings().trafficRunning.load());
    for (int i = 0; i < 20; ++i) form.Core().Reports().ReportTraffic("t" + std::to_string(i));
    // Waits for the last of the twenty lines, so the block count below is taken after all the
    // trimming is done.
    QTRY_VERIFY(traffic->toPlainText().endsWith("t19"));
    QCOMPARE(traffic->blockCount(), 6);  // TrafficCap + 1
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  void trayCarriesTheHintAndBothCommands() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    // The installer edition does not hide itself into the tray, so the window stays put while the
    // tray is examined.
    TForm1 form(kInstaller, PathsIn(dir));
    form.show();
    QCOMPARE(form.TrayIcon()->toolTip(), QString("Сервер Лорвекс"));
    QVERIFY(form.TrayIcon()->isVisible());
    QStringList items;
    for (QAction* a : form.TrayMenu()->actions()) items << a->text();
    // The leading space belongs to each menu text.
    QCOMPARE(items, (QStringList{" Показать", " Выход"}));
    // " Выход" asks as closing does; No keeps the server running.
    TMessageBoxes::SetHook([](const QString&, const QString&) { return false; });
    form.TrayExit();
    QVERIFY(form.Core().Started());
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    // With yes as the answer the command itself stops the core, so this test needs no close at its
    // end.
    form.TrayExit();
    QVERIFY(!form.Core().Started());
  }

  void standardEditionHidesIntoTheTrayAndComesBackWithoutASecondStart() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1::SetTrayAvailable([] { return true; });
    TForm1 form(kStandard, PathsIn(dir));
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 2000);
    auto* memo = form.findChild<QPlainTextEdit*>("Memo1");
    auto opened = [&] { return memo->toPlainText().count("CNCB0 - Успешно открыт."); };
    QTRY_COMPARE(opened(), 1);
    form.TrayShow();
    QVERIFY(form.isVisible());
    QVERIFY(!form.HidePending());  // the hide timer does not run again
    form.DrainReports();
    QCOMPARE(opened(), 1);
    form.showMinimized();
    QTRY_VERIFY(!form.isVisible());
    form.TrayShow();
    QVERIFY(form.isVisible());
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
    TForm1::SetTrayAvailable({});
  }

  // Without a tray (a desktop that has none) and in the other editions the
  // window is never hidden: it starts shown and minimises to the task bar.
  void windowStaysOnScreenWithoutATrayToHideInto_data() {
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("tray");
    QTest::newRow("standard, no tray") << 0 << false;
    QTest::newRow("manufacturer, tray") << 1 << true;
    QTest::newRow("installer, tray") << 2 << true;
    QTest::newRow("manufacturer, no tray") << 1 << false;
  }
  void windowStaysOnScreenWithoutATrayToHideInto() {
    QFETCH(int, edition);
    QFETCH(bool, tray);
    const TEdition* editions[] = {&kStandard, &kFactory, &kInstaller};
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1::SetTrayAvailable([tray] { return tray; });
    TForm1 form(*editions[edition], PathsIn(dir));
    form.show();
    QVERIFY(form.Core().Started());
    QVERIFY(!form.HidePending());
    QVERIFY(form.isVisible());
    if (!tray) {
      form.showMinimized();
      QCoreApplication::processEvents();  // where a hide into the tray would run
      QVERIFY(form.isVisible());
      QVERIFY(form.isMinimized());
      form.showNormal();
    }
    QVERIFY(form.isVisible());
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
    TForm1::SetTrayAvailable({});
  }

  void secondCopyAsksAndEndsWithoutSavingTheTable() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    // Both windows get the same folder, and the first is shown before the second so that it is the
    // one holding the workstation port.
    TForm1 first(kStandard, PathsIn(dir));
    first.show();
    QVERIFY(first.Core().WorkstationPortOpen());
    TForm1 second(kStandard, PathsIn(dir));
    QString asked;
    // Set before the second window is shown, because the question comes from a timer some time
    // later. The same hook also answers yes when the first window closes at the end.
    TMessageBoxes::SetHook([&](const QString&, const QString& text) {
      asked = text;
      return true;
    });
    second.show();
    QVERIFY(!second.Core().WorkstationPortOpen());
    QTRY_COMPARE_WITH_TIMEOUT(asked, QString("Внимание - Запущен второй экземпляр программы! Закрыть?"),
                              5000);
    QVERIFY(!second.Core().Started());
    // The first copy is still running and has not saved yet, so a table file at this point could
    // only come from the second.
    QVERIFY(!QFile::exists(dir.filePath("srv.ndx")));
    first.close();
    // An ordinary close does write the table, which shows that the check above looked for the
    // right file name.
    QVERIFY(QFile::exists(dir.filePath("srv.ndx")));
  }

  void surGardTabLocksAppliesAndReportsBadSettings() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kSurGard, PathsIn(dir));
    form.show();
    auto* lock = form.findChild<QCheckBox*>("CheckBoxEditingSurgard");
    auto* enable = form.findChild<QCheckBox*>("SurGardEn");
    auto* com = form.findChild<QRadioButton*>("SurGard_Com_En");
    auto* tcpGroup = form.findChild<QGroupBox*>("GroupSurGardTcp");
    auto* comGroup = form.findChild<QGroupBox*>("GroupSurGardCom");
    auto* baud = form.findChild<QLineEdit*>("SurGard_COM_BaudRate");
    auto* timeout = form.findChild<QLineEdit*>("SurGard_timeout_Edit");
    auto* bag = form.findChild<QLabel*>("SurGard_LabelBag");
    auto* apply = form.findChild<QPushButton*>("ButtonSaveSurGard");
    QVERIFY(lock && enable && com && tcpGroup && comGroup && baud && timeout && bag && apply);
    // Locked at start; the converter switch is on and never the operator's.
    QVERIFY(enable->isChecked());
    QVERIFY(!enable->isEnabled());
    // With the editing box unchecked, both groups and the apply button are out of reach.
    QVERIFY(!tcpGroup->isEnabled() && !comGroup->isEnabled() && !apply->isEnabled());
    QVERIFY(form.Core().Engine().SurGardRunning.load());
    QVERIFY(!form.Core().WorkstationPortOpen());  // the converter holds it closed

    lock->setChecked(true);
    // Unlocking opens only the group of the chosen connection, TCP at first; choosing COM below
    // swaps the two.
    QVERIFY(tcpGroup->isEnabled() && !comGroup->isEnabled() && timeout->isEnabled());
    com->setChecked(true);
    QVERIFY(!tcpGroup->isEnabled() && comGroup->isEnabled());
    form.PageControl1->setCurrentWidget(form.TabSurGard);
    MaybeScreenshot(form, "form1-surgard-tab");
    lock->setChecked(true);  // leaving the tab locked it
    // Only digits get into the fields.
    baud->clear();
    // The x is refused as it is typed, so "96x0" leaves 960.
    QTest::keyClicks(baud, "96x0");
    QCOMPARE(baud->text(), QString("960"));
    baud->clear();  // nothing to convert
    timeout->clear();
    // An empty baud rate cannot be converted and is named in the label, while an empty timeout is
    // replaced by 3000. Applying locks the tab again even with a bad field, and the converter goes
    // on running.
    apply->click();
    QVERIFY(!lock->isChecked());
    QCOMPARE(bag->text(), QString("Ош. преобр. BaudRate "));
    QCOMPARE(timeout->text(), QString("3000"));
    QVERIFY(!comGroup->isEnabled());
    QVERIFY(form.Core().Engine().SurGardRunning.load());
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  // The auto-stop timer is shared by the traffic view and registration: the
  // traffic view stops when it runs out only with "Автом. стоп" checked.
  void autoStopStopsTheTrafficOnlyWhenAskedTo_data() {
    QTest::addColumn<bool>("autoStop");
    QTest::newRow("Автом. стоп on") << true;
    QTest::newRow("Автом. стоп off") << false;
  }
  void autoStopStopsTheTrafficOnlyWhenAskedTo() {
    QFETCH(bool, autoStop);
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kInstaller, PathsIn(dir));  // registration open: the timer runs
    form.show();
    auto* checkStop = form.findChild<QCheckBox*>("CheckStop");
    QVERIFY(checkStop);
    // Clicks only if the box differs from the wanted state, so the test does not depend on how the
    // window sets it at start.
    if (checkStop->isChecked() != autoStop) checkStop->click();
    form.findChild<QPushButton*>("SpeedButton1")->click();
    QVERIFY(form.Core().Settings().trafficRunning.load());
    // Calls the tick by hand in place of waiting for the real timer; 301 ticks are enough for it
    // to run out.
    for (int i = 0; i < 301; ++i) form.AvtStopTick();
    // The expected value is the opposite of the option: with auto-stop on the traffic must have
    // stopped, with it off it must still run.
    QCOMPARE(form.Core().Settings().trafficRunning.load(), !autoStop);
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  void refreshButtonRebuildsTheGridFromTheTable() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kInstaller, PathsIn(dir));
    form.show();
    auto* grid = form.findChild<QTableWidget*>("StringGridIpAdr");
    auto* refresh = form.findChild<QPushButton*>("Button5");
    QVERIFY(grid && refresh);
    QCOMPARE(refresh->text(), QString("Обновить таблицу"));
    {
      // Changes the table directly and sends no row report, so the window has no way to learn of
      // it before the button is clicked.
      std::lock_guard<std::mutex> g(form.Core().Engine().Lock);
      TClientRec& c = form.Core().Engine().Table().Cell(3);
      c.setInUse(true);
      c.setPeerAddress("10.0.0.3");
      c.setConsole(4, 0, 0);
    }
    // Still empty, which proves that the click below is what brings the device into the grid.
    QCOMPARE(grid->item(0, 0)->text(), QString());
    refresh->click();
    QCOMPARE(grid->item(0, 0)->text(), QString("10.0.0.3"));
    QCOMPARE(grid->item(0, 3)->text(), QString("3"));
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

  void settingsThatCannotBeWrittenAreReportedAndTheOldFileStaysWhole() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    QFile old(dir.filePath("srv.ini"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();
    TForm1 form(kInstaller, PathsIn(dir));
    // A file size limit below the settings' size makes the write fail, for
    // root too (the temporary name is a fresh one each time, so nothing
    // planted in the directory could block it).
    struct FileSizeLimit {
      FileSizeLimit() {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
      }
      ~FileSizeLimit() { Lift(); }
      void Lift() { ::setrlimit(RLIMIT_FSIZE, &old); }
      rlimit old{};
    } limit;
    QStringList boxes;
    TMessageBoxes::SetHook([&](const QString&, const QString& text) {
      boxes << text;
      return true;
    });
    form.Model().EditPortServ2 = "6123";
    QVERIFY(!form.WriteIni());
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].contains("srv.ini"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), before);
    old.close();
    // Once it can be written again, it is.
    limit.Lift();
    QVERIFY(form.WriteIni());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(old.readAll().contains("EditPortServ2=6123"));
  }

  void closeAsksAndNoKeepsRunningYesSavesSettingsAndTable() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    auto form = std::make_unique<TForm1>(kStandard, PathsIn(dir));
    form->show();
    QString asked;
    TMessageBoxes::SetHook([&](const QString&, const QString& text) {
      asked = text;
      return false;
    });
    // The hook answers no, so close returns false and leaves the core running and the table
    // unsaved.
    QVERIFY(!form->close());
    QCOMPARE(asked, QString("Внимание - связь с приборами будет нарушена! Исполнить?"));
    QVERIFY(form->Core().Started());
    QVERIFY(!QFile::exists(dir.filePath("srv.ndx")));

    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    QVERIFY(form->close());
    QVERIFY(!form->Core().Started());
    QVERIFY(QFile::exists(dir.filePath("srv.ndx")));
    // 20 cells of 3166 bytes each make 63,320 bytes; a change to the record or to the number of
    // cells has to be followed here.
    QCOMPARE(QFileInfo(dir.filePath("srv.ndx")).size(), qint64(20 * 3166));
    QFile ini(dir.filePath("srv.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(ini.readAll());
    QVERIFY(text.contains("IpAdrrServ_1=127.0.0.1"));
    // This key was not in the file the test wrote, so it shows that the window saved its full
    // settings on closing, defaults included.
    QVERIFY(text.contains("EditPortServ2=5001"));
  }
};

// Supplies main with a QApplication. The class is declared in a .cpp file with Q_OBJECT, so its
// moc output has to be included after it, as below.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
