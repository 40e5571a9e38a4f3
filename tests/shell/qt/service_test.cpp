// The pages "Обслуживание" and "Регистрация" of the main window, driven
// offscreen through their controls' object names.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/Engine.h"
#include "engine/Intake.h"
#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/RegistrationTab.h"
#include "shell/app/ServiceTab.h"
#include "service/ui/FrmMain.h"
#include "tests/net/UdpTestClient.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

// One occupied cell for a test: the table index, the three parts of the console number and the
// peer port. The default port serves tests that never read from a device socket; a test that does
// passes the port of its own socket.
struct Device {
  uint16_t cell;
  uint8_t n1, n2, n3;
  uint16_t port = 4000;
};

// Writes the records straight into the engine's table, with no registration traffic. Cells that
// are not listed keep what they had, and if a cell is listed twice the later entry wins.
void Fill(TForm1& form, const std::vector<Device>& devices) {
  {
    // The table is shared engine state, so it is written under the engine's lock. The enclosing
    // block ends the guard before RefreshGrid is called, so the lock is not held by this function
    // during the refresh.
    std::lock_guard<std::mutex> g(form.Core().Engine().Lock);
    for (const Device& d : devices) {
      TClientRec& c = form.Core().Engine().Table().Cell(d.cell);
      c.setInUse(true);
      c.setPeerAddress("127.0.0.1");
      c.setPeerPort(d.port);
      c.setConsole(d.n1, d.n2, d.n3);
    }
  }
  form.RefreshGrid();
}

// The texts of one column from top to bottom. A position in the result equals the grid row,
// because a missing item still adds an empty string.
QStringList Column(QTableWidget* grid, int c) {
  QStringList out;
  for (int r = 0; r < grid->rowCount(); ++r) out << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
  return out;
}

// Column 3 shows the cell index. The whole text must match, so 1 does not find 11, and the result
// is -1 when the cell is not shown. Sorting moves rows, so look the row up again after each sort
// or refresh.
int RowOfCell(QTableWidget* grid, int cell) { return Column(grid, 3).indexOf(QString::number(cell)); }

// The right button on a data row makes it current and opens the device menu.
void RightClickRow(QTableWidget* grid, int row) {
  // The item's rectangle is in viewport coordinates, which is why the mouse events go to the
  // viewport and not to the grid itself.
  const QRect r = grid->visualItemRect(grid->item(row, 1));
  QTest::mousePress(grid->viewport(), Qt::RightButton, {}, r.center());
  QTest::mouseRelease(grid->viewport(), Qt::RightButton, {}, r.center());
  // The popup is hidden at once; tests trigger the menu's actions directly and need only the
  // current row that the click has set.
  if (auto* menu = grid->findChild<QMenu*>("PopupMenu2")) menu->hide();
}

// Clicks the middle of a header section and leaves the popup open, so the caller can check it and
// must hide it. The click also selects the column that the next sort action works on.
void RightClickHeader(QTableWidget* grid, int column) {
  QHeaderView* h = grid->horizontalHeader();
  const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mousePress(h->viewport(), Qt::RightButton, {}, at);
  QTest::mouseRelease(h->viewport(), Qt::RightButton, {}, at);
}

// The Yes/No boxes answered by the test, every question recorded.
struct Answers {
  // Read when a question is asked, not when the hook is installed, so a test can change the answer
  // between two triggers without calling Install again.
  bool yes = true;
  QStringList captions, texts;
  // The hook keeps a pointer to this object, so it must not be called after the object is gone.
  // Close puts a hook without captures in its place before the test's locals are destroyed.
  void Install() {
    TMessageBoxes::SetHook([this](const QString& caption, const QString& text) {
      captions << caption;
      texts << text;
      return yes;
    });
  }
};

// Finds a control anywhere below the root by object name and type; a control with the right name
// but another type counts as absent. Null is returned after the warning, so callers verify the
// pointers before using them.
template <class T>
T* Named(QObject& root, const char* name) {
  T* w = root.findChild<T*>(name);
  if (!w) qWarning("no control %s", name);
  return w;
}

}  // namespace

// Each test builds its own form over a temporary directory, so settings and table files do not
// carry over. The usual order is Show, Fill, then the actions under test, and Close at the end.
class ServiceTest : public QObject {
  Q_OBJECT

  // Shows the window and brings the standard edition back from the tray
  // (where there is one to hide into).
  void Show(TForm1& form) {
    form.show();
    // The window may already be due to hide itself. Waiting until it is really hidden means
    // TrayShow acts on a hidden window and not ahead of the pending hide.
    if (form.HidePending()) {
      QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 3000);
      form.TrayShow();
    }
    QVERIFY(form.isVisible());
  }
  // A question asked during closing gets a yes without being recorded, so the close is not held up
  // by a box and does not touch the test's Answers.
  void Close(TForm1& form) {
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form.close();
  }

 private slots:
  // Qt Test runs this after each test function and each data row, also after a failed check, so a
  // hook cannot leak into the next test.
  void cleanup() { TMessageBoxes::SetHook({}); }

  // The console numbers are chosen so that numeric and text order differ. As text, 1/10/0 would
  // come before 1/2/10 and that before 1/2/3; by parts the order is 1/2/3, 1/2/10, 1/10/0, 9/0/0.
  void headerMenuSortsOnlyByConsoleNumberOrIndex() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    Fill(form, {{3, 9, 0, 0}, {11, 1, 2, 3}, {7, 1, 2, 10}, {15, 1, 10, 0}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* up = Named<QAction>(form, "MenuItemVozrast");
    auto* down = Named<QAction>(form, "MenuItemUbivan");
    auto* menu = Named<QMenu>(form, "PopupMenu3");
    QVERIFY(grid && up && down && menu);
    QCOMPARE(up->text(), QString("Сортировка по \"Возрастанию\""));
    QCOMPARE(down->text(), QString("Сортировка по \"Убыванию\""));
    // The state before the header is touched: sorting by column 2, the console number, with kind
    // 0, ascending.
    QCOMPARE(form.Service().SortColumn(), 2);
    QCOMPARE(form.Service().SortKind(), 0);

    // "N стр." descending: highest index first, empty rows last.
    RightClickHeader(grid, 3);
    QVERIFY(menu->isVisible());
    QVERIFY(up->isEnabled() && down->isEnabled());
    menu->hide();
    down->trigger();
    QCOMPARE(form.Service().SortKind(), 3);
    QStringList index = Column(grid, 3);
    // Indexes compare as numbers: descending text order would give 7, 3, 15, 11. The fifth entry
    // is the first empty row, which stays below the devices even in descending order.
    QCOMPARE(index.mid(0, 5), (QStringList{"15", "11", "7", "3", ""}));
    QVERIFY(index.mid(4).join("").isEmpty());
    // Whole rows moved.
    QCOMPARE(grid->item(0, 2)->text(), QString("1/10/0"));

    // "Пультовой N" ascending: part by part, not as text.
    RightClickHeader(grid, 2);
    menu->hide();
    up->trigger();
    QCOMPARE(form.Service().SortKind(), 0);
    QCOMPARE(Column(grid, 2).mid(0, 5), (QStringList{"1/2/3", "1/2/10", "1/10/0", "9/0/0", ""}));

    // Over any other column both items are disabled and nothing moves.
    for (int c : {0, 1, 4}) {
      RightClickHeader(grid, c);
      menu->hide();
      QVERIFY(!up->isEnabled());
      QVERIFY(!down->isEnabled());
    }
    // Triggering a disabled action does nothing in Qt, so the sort column remains 2 and the
    // earlier order stands.
    down->trigger();
    QCOMPARE(form.Service().SortColumn(), 2);
    QCOMPARE(Column(grid, 2).mid(0, 4), (QStringList{"1/2/3", "1/2/10", "1/10/0", "9/0/0"}));
    Close(form);
  }

  // Follows one request from the menu to the device's socket. After each step the record, the grid
  // and the packet counter must agree: all unchanged on No, all changed on Yes.
  void switchingOffAsksAndSendsTheRequestOnlyOnYes() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    // The device's own socket: the request reaches it through the
    // workstation link as a command.
    UdpTestClient device;
    // The bound port goes into the device's record below, so a packet sent to that device arrives
    // at this socket.
    QVERIFY(device.Port() != 0);
    Fill(form, {{4, 5, 6, 7, device.Port()}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* off = Named<QAction>(form, "N4");
    auto* on = Named<QAction>(form, "N6");
    QVERIFY(grid && off && on);
    QCOMPARE(off->text(), QString("Выключить УОО за неуплату"));
    QCOMPARE(on->text(), QString("Включить УОО"));
    TEngine& engine = form.Core().Engine();
    // Returns a copy of the record made under the lock, so the checks can read it after the lock
    // is released. A fresh call is needed to see later changes.
    auto cell = [&] {
      std::lock_guard<std::mutex> g(engine.Lock);
      return engine.Table().Cell(4);
    };
    // Counts the request packets put in for devices. It is read under the same lock as the table.
    auto counter = [&] {
      std::lock_guard<std::mutex> g(engine.Lock);
      return engine.Intake().DopFunc().InjectedPacketCounter();
    };
    const int row = RowOfCell(grid, 4);
    QVERIFY(row >= 0);
    RightClickRow(grid, row);
    QCOMPARE(grid->currentRow(), row);

    Answers answers;
    // With No, the record keeps its enabled state, column 4 stays empty, no packet is counted and
    // no request is marked open.
    answers.yes = false;
    answers.Install();
    off->trigger();
    QCOMPARE(answers.captions, (QStringList{"Приложение-\"Сервер-Лорвекс\"."}));
    QCOMPARE(answers.texts, (QStringList{"Внимание - Этот прибор не будет охраняться! Исполнить?"}));
    QVERIFY(!cell().disabled());
    QCOMPARE(grid->item(row, 4)->text(), QString());
    QCOMPARE(counter(), 0);
    QCOMPARE(cell().u8(rec::kDopRequestOpen), 0);

    answers.yes = true;
    off->trigger();
    QVERIFY(cell().disabled());
    QCOMPARE(grid->item(row, 4)->text(), QString("1"));
    QCOMPARE(counter(), 1);
    QCOMPARE(cell().u8(rec::kDopRequestOpen), 1);
    // The counter shows that a request was made; the received datagram shows that it also got as
    // far as the device's port.
    QVERIFY(device.Receive(5000));

    // Switching on asks nothing.
    answers.texts.clear();
    on->trigger();
    QVERIFY(answers.texts.isEmpty());
    QVERIFY(!cell().disabled());
    QCOMPARE(grid->item(row, 4)->text(), QString());
    // Switching on is a request of its own, so the counter goes from 1 to 2 and a second datagram
    // follows.
    QCOMPARE(counter(), 2);
    QVERIFY(device.Receive(5000));

    // An empty row: no question, no request.
    RightClickRow(grid, 1);
    answers.texts.clear();
    off->trigger();
    on->trigger();
    // A request item other than the on/off pair must ignore an empty row as well, so the counter
    // checked below stays at 2.
    Named<QAction>(form, "SIM12")->trigger();
    QVERIFY(answers.texts.isEmpty());
    QCOMPARE(counter(), 2);
    Close(form);
  }

  // Both permissions work once: ticking the box shows its menu item, and using the item unticks
  // the box and hides the item again.
  void permissionsShowTheirItemsAndLapseWhenUsed() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    Fill(form, {{1, 1, 0, 1}, {4, 1, 0, 4}, {9, 1, 0, 9}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* del = Named<QAction>(form, "N7");
    auto* podmen = Named<QAction>(form, "YesPodmen");
    auto* delOne = Named<QCheckBox>(form, "DelOneZareg");
    auto* enPodm = Named<QCheckBox>(form, "CheckBoxEnPodm");
    auto* initial = Named<QAction>(form, "PIC18F46201");
    QVERIFY(grid && del && podmen && delOne && enPodm && initial);
    QCOMPARE(delOne->text(), QString("Разрешить удаление одной зарег."));
    QCOMPARE(enPodm->text(), QString("Разрешить замену одного прибора."));
    QCOMPARE(podmen->text(), QString(" Разрешить Подмену прибора"));
    QVERIFY(!del->isVisible());
    QVERIFY(!podmen->isVisible());
    QVERIFY(!initial->isVisible());  // manufacturer edition only

    // Sorted by index, descending, before the deletion.
    RightClickHeader(grid, 3);
    Named<QMenu>(form, "PopupMenu3")->hide();
    Named<QAction>(form, "MenuItemUbivan")->trigger();
    QCOMPARE(Column(grid, 3).mid(0, 4), (QStringList{"9", "4", "1", ""}));

    delOne->click();
    QVERIFY(del->isVisible());
    // The grid is sorted 9, 4, 1 here, so cell 4 is in the second row. Looking the row up by cell
    // keeps the deletion from hitting another device.
    RightClickRow(grid, RowOfCell(grid, 4));
    Answers answers;
    answers.Install();
    del->trigger();
    QCOMPARE(answers.captions, (QStringList{"Приложение- <Сервер - \"Лорвекс\".>"}));
    QCOMPARE(answers.texts,
             (QStringList{"Внимание - Зарегистрированный прибор будет удален! Исполнить?"}));
    {
      std::lock_guard<std::mutex> g(form.Core().Engine().Lock);
      QVERIFY(!form.Core().Engine().Table().Cell(4).inUse());
      QVERIFY(form.Core().Engine().Table().Cell(9).inUse());
    }
    // Rebuilt in cell order, then sorted again with the kept state.
    QCOMPARE(Column(grid, 3).mid(0, 3), (QStringList{"9", "1", ""}));
    // The deletion has used up the permission, so removing another device needs a new tick.
    QVERIFY(!delOne->isChecked());
    QVERIFY(!del->isVisible());

    enPodm->click();
    QVERIFY(podmen->isVisible());
    RightClickRow(grid, RowOfCell(grid, 1));
    podmen->trigger();
    {
      std::lock_guard<std::mutex> g(form.Core().Engine().Lock);
      QCOMPARE(form.Core().Engine().Table().Cell(1).u8(rec::kSubstitutionPermitted), 1);
      // The permission belongs to the chosen record, not to the whole table: cell 1 gets the flag
      // and cell 9 does not.
      QCOMPARE(form.Core().Engine().Table().Cell(9).u8(rec::kSubstitutionPermitted), 0);
    }
    QVERIFY(!enPodm->isChecked());
    QVERIFY(!podmen->isVisible());

    // " Доп. Функции" hides the seven request items.
    form.Service().SetDopFuncVisible(false);
    for (const char* name : {"LANGSM1", "SIM11", "SIM21", "SIM12", "SIM22", "N4", "N6"})
      QVERIFY2(!Named<QAction>(form, name)->isVisible(), name);
    // The filter item is not one of the request items, so it must stay visible when they are
    // hidden.
    QVERIFY(Named<QAction>(form, "SetFiltr")->isVisible());
    Close(form);
  }

  // Opening service changes three things together: the engine's device under service, the window's
  // open state and the notice in the record. A No must leave the first two untouched.
  void openServiceMarksTheDeviceUnderService() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    Fill(form, {{6, 2, 3, 4}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* open = Named<QAction>(form, "N5");
    auto* filter = Named<QAction>(form, "SetFiltr");
    QVERIFY(grid && open && filter);
    QCOMPARE(open->text(), QString("Открыть окно \"Обслуживание\""));
    TEngine& engine = form.Core().Engine();
    Answers answers;
    answers.yes = false;
    answers.Install();

    // An empty row asks nothing.
    RightClickRow(grid, 2);
    open->trigger();
    QVERIFY(answers.texts.isEmpty());

    RightClickRow(grid, RowOfCell(grid, 6));
    open->trigger();
    QCOMPARE(answers.captions, (QStringList{"Внимание-возможен пропуск извещений при обновлении прошивки!"}));
    QCOMPARE(answers.texts, (QStringList{"На время обслуживания (ОБНОВЛЕНИЕ ПРОШИВКИ) - возможен "
                                         "сбой в доставке извещений! Исполнить?"}));
    QVERIFY(!engine.Service().DeviceUnderService());
    QVERIFY(!form.Service().RemoteServiceOpen());

    answers.yes = true;
    open->trigger();
    // The engine names the device by its cell index, 6, not by its console number 2/3/4.
    QCOMPARE(engine.Service().DeviceUnderService(), std::optional<uint16_t>(6));
    QVERIFY(form.Service().RemoteServiceOpen());
    {
      // Notice value 1 goes with the start of service; closing the service window later turns it
      // into 2.
      std::lock_guard<std::mutex> g(engine.Lock);
      QCOMPARE(engine.Table().Cell(6).u8(rec::kServiceNotice), 1);
    }
    // Already open: an information box and nothing else.
    answers.texts.clear();
    open->trigger();
    QCOMPARE(answers.texts, (QStringList{"\"Удаленное обслуживание\" - уже открыто."}));

    // The traffic filter gets the row's cell and console number.
    QSignalSpy spy(&form.Service(), &TServiceTab::FilterChosen);
    // The signal carries the cell first and then the parts of the console number, so for 2/3/4
    // argument 1 is 2 and argument 3 is 4.
    filter->trigger();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<quint16>(), quint16(6));
    QCOMPARE(spy.at(0).at(1).value<quint8>(), quint8(2));
    QCOMPARE(spy.at(0).at(3).value<quint8>(), quint8(4));
    Close(form);
  }

  // "Начальная загрузка" of the manufacturer edition: the window opens for
  // the factory address, and only once.
  void initialLoadingOpensTheWindowForTheFactoryAddress() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kFactory, PathsIn(dir));
    Show(form);
    Fill(form, {{6, 2, 3, 4}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* initial = Named<QAction>(form, "PIC18F46201");
    QVERIFY(grid && initial);
    Answers answers;
    answers.Install();
    RightClickRow(grid, RowOfCell(grid, 6));
    QVERIFY(initial->isVisible());
    initial->trigger();
    TfrmMain* window = form.Service().RemoteServiceWindow();
    QVERIFY(window && window->isVisible());
    const TServiceTarget target = form.Core().Engine().Service().Target();
    QCOMPARE(target.address, std::string("10.0.3.1"));
    QCOMPARE(target.port, uint16_t(5000));
    QCOMPARE(target.interfaceIndex, uint8_t(0));
    QVERIFY(window->CheckBoxOtl->isVisible());  // the manufacturer's emergency loading
    initial->trigger();
    // The list holds this single text although the hook was in place from the start, so the first
    // opening asked no question.
    QCOMPARE(answers.texts, (QStringList{"\"Удаленное обслуживание\" - уже открыто."}));
    window->close();
    QVERIFY(!form.Service().RemoteServiceOpen());
    Close(form);
  }

  // One device under service at a time, shared with lorvex-ctl.
  void openServiceIsRefusedWhileTheControlCommandHoldsADevice() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    Fill(form, {{6, 2, 3, 4}});
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    auto* open = Named<QAction>(form, "N5");
    QVERIFY(grid && open);
    TEngine& engine = form.Core().Engine();
    service::TServiceSession& session = form.Core().ServiceSession();
    Answers answers;
    answers.yes = true;
    answers.Install();

    // The test takes the session in the role of the control command. While another holder has it,
    // opening from the window must fail without marking a device.
    QVERIFY(session.TryAcquire(service::kHolderControl));
    RightClickRow(grid, RowOfCell(grid, 6));
    open->trigger();
    // Looks for the refusal among the recorded texts instead of comparing the whole list, so other
    // questions asked on the way do not matter.
    QVERIFY(answers.texts.contains("Прибор на обслуживании у lorvex-ctl, попробуйте позже."));
    QVERIFY(!form.Service().RemoteServiceOpen());
    QVERIFY(!engine.Service().DeviceUnderService());

    session.Release();
    open->trigger();
    QVERIFY(form.Service().RemoteServiceOpen());
    QCOMPARE(session.Holder(), std::optional<std::string>(service::kHolderWindow));
    TfrmMain* window = form.Service().RemoteServiceWindow();
    QVERIFY(window && window->isVisible());
    // The window shows the console number of the device where a host would be entered, not its
    // network address.
    QCOMPARE(window->edtHost->text(), QString("2/3/4"));
    // The window closed: the workstation hears the end of service, and the
    // session is free for lorvex-ctl again.
    window->close();
    QVERIFY(!form.Service().RemoteServiceOpen());
    // Closing the window must give the session back; otherwise the next opening, or the control
    // command, would find it still held.
    QVERIFY(!session.Holder());
    {
      std::lock_guard<std::mutex> g(engine.Lock);
      QCOMPARE(engine.Table().Cell(6).u8(rec::kServiceNotice), 2);
    }
    // And opens again.
    open->trigger();
    // The pointer from the first opening is used again: closing hides the window object without
    // destroying it, and reopening shows the same one.
    QVERIFY(window->isVisible());
    Close(form);
  }

  // Each row runs the test once with a new form. The rules combine at most two digits in a part,
  // at most two slashes and no leading slash.
  void registrationNumberFieldKeyRules_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("third digit of a part") << "123" << "12";
    QTest::newRow("third digit after a slash") << "1/234" << "1/23";
    QTest::newRow("slash first") << "/5" << "5";
    // Only the third slash is dropped, not what follows it, so the 4 becomes the second digit of
    // the last part and the field shows 1/2/34.
    QTest::newRow("third slash") << "1/2/3/4" << "1/2/34";
    QTest::newRow("letters and blanks") << "1a /b2" << "1/2";
    QTest::newRow("whole number") << "10/20/30" << "10/20/30";
  }

  void registrationNumberFieldKeyRules() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    auto* edit = Named<QLineEdit>(form, "EditRegOne");
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), shown);
    // Backspace must pass the key filter that refuses letters. It removes one character, a slash
    // too if that is last.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), shown.chopped(1));
    Close(form);
  }

  // Leaving the field parses the text into the three registration settings. A part missing from
  // the text keeps its earlier value, and a part that is not a number becomes 0 and adds one error
  // line to the memo.
  void registrationNumberIsTakenWhenTheFieldIsLeft() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    form.Core().Settings().debugMode.store(true);  // conversion errors are shown then
    auto* edit = Named<QLineEdit>(form, "EditRegOne");
    auto* memo = Named<QPlainTextEdit>(form, "Memo1");
    auto* check = Named<QCheckBox>(form, "CheckBox3");
    QVERIFY(edit && memo && check);
    TEngineSettings& s = form.Core().Settings();
    // The cases depend on their order, since the settings carry over. 7/300 gives 300 - 256 = 44
    // and keeps the 2 from 5/1/2; the last case, 9, keeps 3 and 0 from the case before it.
    struct Case {
      QString text;
      uint8_t n1, n2, n3;
      int errors;
    } cases[] = {
        {"5/1/2", 5, 1, 2, 0},
        {"7/300", 7, 44, 2, 0},   // low 8 bits; the third part stays
        {"x/3/y", 0, 3, 0, 2},
        {"9", 9, 3, 0, 0},
    };
    for (const Case& c : cases) {
      // Cleared for each case so that the error count below belongs to this text alone.
      memo->clear();
      // Set directly and not typed, because the key rules would refuse text such as 300 or x
      // before the parser saw it.
      edit->setText(c.text);
      // The event is sent by hand, so the parsing runs at once and does not depend on which
      // control really has the focus offscreen.
      QFocusEvent out(QEvent::FocusOut);
      QApplication::sendEvent(edit, &out);
      QCOMPARE(s.regN1.load(), c.n1);
      QCOMPARE(s.regN2.load(), c.n2);
      QCOMPARE(s.regN3.load(), c.n3);
      QCOMPARE(memo->toPlainText().count("Ошибка преобразования \"EditRegOneExit\""), c.errors);
    }

    // Opening registration writes the number back; any accepted key closes it.
    Answers answers;
    answers.Install();
    check->click();
    QVERIFY(check->isChecked());
    QCOMPARE(answers.texts, (QStringList{"Внимание - включена постоянная регистрация! Исполнить?"}));
    // The field held only 9 after the last case; the full number comes from the settings, with 3
    // and 0 kept from earlier.
    QCOMPARE(edit->text(), QString("9/3/0"));
    QVERIFY(s.registrationEnabled.load());
    QVERIFY(s.registrationByNumber.load());
    QTest::keyClick(edit, Qt::Key_A);  // refused: nothing changes
    QVERIFY(check->isChecked());
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(!check->isChecked());
    QVERIFY(!s.registrationEnabled.load());
    Close(form);
  }

  // Registration for all devices is limited in time. When the time is up it closes, the table is
  // saved and the permission to delete one device lapses.
  void allDevicesRegistrationEndsWithTheAutoStopAndSavesTheTable() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    auto* check = Named<QCheckBox>(form, "CheckBox3");
    auto* all = Named<QRadioButton>(form, "RegOll");
    auto* one = Named<QRadioButton>(form, "RegOne");
    auto* edit = Named<QLineEdit>(form, "EditRegOne");
    auto* delOne = Named<QCheckBox>(form, "DelOneZareg");
    QVERIFY(check && all && one && edit && delOne);
    QCOMPARE(check->text(), QString("Разрешить новую регистрацию"));
    QVERIFY(one->isChecked());
    TEngineSettings& s = form.Core().Settings();
    const QString ndx = dir.filePath("srv.ndx");

    all->click();
    // Asks for the control's own hidden flag. A visibility check would also be false when only the
    // page around the control is not shown.
    QVERIFY(edit->isHidden());
    Answers answers;
    answers.yes = false;
    answers.Install();
    check->click();
    QCOMPARE(answers.captions, (QStringList{"Приложение-\"Сервер-Лорвекс\"."}));
    QCOMPARE(answers.texts, (QStringList{"Внимание - включена регистрация на 5мин.! Исполнить?"}));
    // A refused question must put the tick back as well as leave the setting off, so that box and
    // engine agree.
    QVERIFY(!check->isChecked());
    QVERIFY(!s.registrationEnabled.load());

    answers.yes = true;
    // Removed beforehand so that finding the file at the end proves it was written when
    // registration expired.
    QFile::remove(ndx);
    check->click();
    QVERIFY(check->isChecked());
    QVERIFY(s.registrationEnabled.load());
    QVERIFY(!s.registrationByNumber.load());
    delOne->click();
    QVERIFY(!QFile::exists(ndx));
    // 300 ticks by hand; the window's own one-second timer makes the 301st.
    for (int i = 0; i < 300; ++i) {
      TAvtStopOutcome out = form.Core().OnAvtStop();
      if (out.expired) form.Registration().OnAvtStopExpired(out);  // as the window would
    }
    // The loop above does not run the event loop, so the window's timer can tick only while this
    // line waits. The 300 ticks stand for the five minutes named in the question, one per second.
    QTRY_VERIFY_WITH_TIMEOUT(!check->isChecked(), 3000);
    QVERIFY(!s.registrationEnabled.load());
    QVERIFY(QFile::exists(ndx));
    QVERIFY(!delOne->isChecked());
    Close(form);
  }

  // In this edition registration is open and permanent as soon as the window is shown, so the
  // controls that would open or limit it are hidden.
  void installerEditionKeepsRegistrationOpenWithoutQuestions() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kInstaller, PathsIn(dir));
    // Installed before the window is shown, so that a question asked during the opening would be
    // recorded too.
    Answers answers;
    answers.Install();
    Show(form);
    TEngineSettings& s = form.Core().Settings();
    QVERIFY(answers.texts.isEmpty());
    QVERIFY(s.registrationEnabled.load());
    QVERIFY(s.registrationPermanent.load());
    auto* check = Named<QCheckBox>(form, "CheckBox3");
    auto* permanent = Named<QCheckBox>(form, "CheckBox5");
    QVERIFY(check && permanent);
    QVERIFY(check->isChecked() && permanent->isChecked());
    for (const char* name : {"CheckBox3", "Label14", "CheckBox5", "DelOneZareg", "Label18",
                             "Label19", "CheckBoxEnPodm", "CheckBoxIgnoryPodm", "OpenFF"})
      QVERIFY2(Named<QWidget>(form, name)->isHidden(), name);
    QVERIFY(!Named<QWidget>(form, "BitBtn1")->isHidden());
    QVERIFY(!Named<QWidget>(form, "BitBtn2")->isHidden());
    // The mode buttons stay usable without closing the bench registration.
    Named<QRadioButton>(form, "RegOll")->click();
    // In the standard edition the mode is part of a registration started by the operator; here
    // choosing another mode must leave registration running.
    QVERIFY(s.registrationEnabled.load());
    QVERIFY(check->isChecked());
    Close(form);
    QVERIFY(!QFile::exists(dir.filePath("srv.ndx")));  // permanent: not saved at exit
  }

  // Checks that the maintenance buttons appear and vanish with debug mode, then takes two records
  // through save, compare, list, delete and reload.
  void debugModeShowsTheMaintenanceButtons() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kStandard, PathsIn(dir));
    Show(form);
    const char* debugOnly[] = {"BitBtn1", "ButtonClient_ClearMusor", "Button2", "Button4",
                               "OpenFF", "CheckBoxIgnoryPodm"};
    for (const char* name : debugOnly) QVERIFY2(Named<QWidget>(form, name)->isHidden(), name);
    form.Registration().SetDebugMode(true);
    for (const char* name : debugOnly) QVERIFY2(!Named<QWidget>(form, name)->isHidden(), name);
    QCOMPARE(Named<QPushButton>(form, "BitBtn1")->text(), QString("Удалить все зарегистрированные"));

    // Save, compare, list, delete all, load again.
    Fill(form, {{2, 1, 1, 9}, {5, 1, 1, 5}});
    auto* memo = Named<QPlainTextEdit>(form, "Memo1");
    Named<QPushButton>(form, "Button2")->click();
    QVERIFY(QFile::exists(dir.filePath("srv.ndx")));
    Named<QPushButton>(form, "Button4")->click();
    // The result of the comparison may reach the memo later through the event loop, so the check
    // is repeated until the text appears.
    QTRY_VERIFY(memo->toPlainText().contains("ФАЙЛ.NDX и БУФЕР-OK!"));
    Named<QPushButton>(form, "BitBtn2")->click();
    QFile list(dir.filePath("RegistrationObj.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The first number on a line is a running count, not the cell: cells 2 and 5 are listed as 1
    // and 2. The file is opened without text translation, so the line ends are compared byte for
    // byte.
    QVERIFY(list.readAll().startsWith("1   1/1/9\r\n********--->>????????????\r\n2   1/1/5\r\n"));
    Answers answers;
    answers.Install();
    Named<QPushButton>(form, "BitBtn1")->click();
    QCOMPARE(answers.texts,
             (QStringList{"Внимание - Все зарегистрированные приборы будут удалены! Исполнить?"}));
    auto* grid = Named<QTableWidget>(form, "StringGridIpAdr");
    QVERIFY(Column(grid, 3).join("").isEmpty());
    // Loading brings both devices back, which shows that deleting all of them changed the table in
    // memory but not the saved file.
    Named<QPushButton>(form, "OpenFF")->click();
    // Cell 5 comes before cell 2 because the default order is by console number, so 1/1/5 precedes
    // 1/1/9.
    QCOMPARE(Column(grid, 2).mid(0, 3), (QStringList{"1/1/5", "1/1/9", ""}));  // sorted
    form.Registration().SetDebugMode(false);
    for (const char* name : debugOnly) QVERIFY2(Named<QWidget>(form, name)->isHidden(), name);
    Close(form);
  }
};

// Generates main with the application object the widgets need and runs the private slots. The moc
// output has to be included below because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(ServiceTest)
#include "service_test.moc"
