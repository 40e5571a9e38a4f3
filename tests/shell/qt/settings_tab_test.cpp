// Page "Настройки" of the main window, driven offscreen through its controls'
// object names. Route commands go to a recorder, never to this machine; the
// listeners bind on loopback only (or all addresses where the quick rebind
// asks for it), and the Internet check is off or pointed at 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/SettingsTab.h"
#include "shell/core/NetworkEnvironment.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

// A settings file of the test's own text (WriteLoopbackIni where the window
// only needs to stay on loopback).
void WriteIni(const QTemporaryDir& dir, const std::string& text) {
  // The stream truncates an older file and is flushed and closed when the function returns, so a
  // window built on the next line reads the complete text.
  std::ofstream ini((dir.path() + "/srv.ini").toStdString());
  ini << text;
}

// Reads from disk on each call, so a test sees the file as it stands at that moment. A file that
// cannot be opened gives a null string, and a later contains() check on it then fails.
QString ReadIni(const QTemporaryDir& dir) {
  QFile f(dir.filePath("srv.ini"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Tries to bind a fresh UDP socket and reports whether that worked. Without keep it is only a
// probe: the socket is closed again and the port is free on return. With keep the caller owns the
// descriptor and has to close it. No address reuse option is set, so a port held by another socket
// makes the bind fail.
bool BindUdp(const char* address, uint16_t port, int* keep = nullptr) {
  // Close-on-exec keeps the probe's descriptor out of child processes, which would otherwise go on
  // holding the port after it is closed here.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 asks the kernel to pick a free port; the caller then has to keep the socket and ask it
  // for the number.
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The descriptor is handed over only on success. After a failed bind *keep is untouched and the
  // socket is closed below.
  if (ok && keep) {
    *keep = fd;
    return true;
  }
  ::close(fd);
  return ok;
}

// Somebody holds the UDP port on loopback.
bool UdpTaken(uint16_t port) { return !BindUdp("127.0.0.1", port); }

// Two consecutive UDP ports free on all addresses right now.
uint16_t FreeUdpPair() {
  // A candidate fails when its neighbour is busy, so the search is repeated a limited number of
  // times rather than for ever.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = -1;
    // The kernel's choice on loopback is just a starting point; both numbers are then probed on
    // all addresses below.
    if (!BindUdp("127.0.0.1", 0, &fd)) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The kernel fills in the port in network byte order.
    const uint16_t p = ntohs(a.sin_port);
    // The bound keeps p + 1 inside 16 bits: the largest p is 65533 and its neighbour 65534. For p
    // = 40000 the probes are 40000 and 40001. Both are closed at once, so the pair is free on
    // return but not reserved.
    if (p < 65534 && BindUdp("0.0.0.0", p) && BindUdp("0.0.0.0", p + 1)) return p;
  }
  // Zero stands for "no pair found"; the calling tests check for it before they use the number.
  return 0;
}

// Chooses a line as the operator does: the list opens (an address list is
// refilled then), the line is picked and Enter closes it.
bool ChooseLine(QComboBox* box, const QString& text) {
  // The list has to be open before the search, because the refilling can change which lines exist
  // and at which index.
  box->showPopup();
  const int index = box->findText(text);
  // The popup is closed here too, so that a missing line does not leave an open list behind for
  // the next step.
  if (index < 0) {
    box->hidePopup();
    return false;
  }
  QAbstractItemView* view = box->view();
  // Setting the view's current index only highlights the line. The Return key commits it and makes
  // the box emit its activated signal, which a plain setCurrentIndex on the box would not do.
  view->setCurrentIndex(view->model()->index(index, box->modelColumn()));
  QTest::keyClick(view, Qt::Key_Return);
  return true;
}

// Sends the focus event straight to the control, so it works offscreen and without the control
// really having the focus. The reason matters: derivedValuesAtShowAndWhenTheListsAreLeft shows
// that a focus loss with the popup reason does not count as leaving.
void LeaveControl(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

// The state of every control of the page, for comparing two runs.
QStringList Snapshot(QWidget* page) {
  QStringList out;
  for (QCheckBox* b : page->findChildren<QCheckBox*>())
    out << b->objectName() + "=" + (b->isChecked() ? "1" : "0");
  for (QComboBox* c : page->findChildren<QComboBox*>()) {
    // This hidden list is refilled together with an address list when that is opened, so it holds
    // working data and not a setting to compare.
    if (c->objectName() == "TmpGateWay") continue;
    // Index and text are both kept: an editable list can show a text that is none of its lines,
    // and an index of -1 must differ from a chosen line.
    out << c->objectName() + "=" + QString::number(c->currentIndex()) + ":" + c->currentText();
  }
  for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
    if (e->objectName().isEmpty()) continue;  // the address lists' own editors
    out << e->objectName() + "=" + e->text();
  }
  // Sorting makes the result independent of the order in which the child controls are found.
  out.sort();
  return out;
}

// A window with its route commands recorded and its message boxes answered.
struct TWindow {
  // Recorder and message hook are in place before any test calls show(), because showing the
  // window can already issue route commands. Both lambdas hold this, so a TWindow must stay where
  // it was built.
  TWindow(const TEdition& edition, const QTemporaryDir& dir)
      : form(std::make_unique<TForm1>(edition, PathsIn(dir))) {
    form->Core().Network().SetCommandExecutor(
        [this](const std::string& text) { commands.push_back(text); });
    // Each text is kept in order of appearance, and returning true answers the box, so no test
    // waits for a click.
    TMessageBoxes::SetHook([this](const QString&, const QString& text) {
      boxes << text;
      return true;
    });
  }
  // The order matters. The hook is first replaced by one that captures nothing, so a box raised
  // while the window closes is answered but no longer recorded. Then the window closes and is
  // destroyed, and only then is the hook removed.
  ~TWindow() {
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    form->close();
    // Members are destroyed in reverse order of declaration, so without this reset the commands
    // list would go before the form whose recorder writes into it.
    form.reset();
    TMessageBoxes::SetHook({});
  }
  // Looks a control up by object name and type. T may be a base class, so Find<QWidget> finds a
  // label, a button or a list alike. On a miss the warning names the control, as the returned null
  // does not say which lookup failed.
  template <typename T>
  T* Find(const char* name) {
    T* w = form->findChild<T*>(name);
    if (!w) qWarning("no control %s", name);
    return w;
  }
  QCheckBox* Check(const char* name) { return Find<QCheckBox>(name); }
  QComboBox* List(const char* name) { return Find<QComboBox>(name); }
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
  QString Memo() { return Find<QPlainTextEdit>("Memo1")->toPlainText(); }
  // The values held by the core, read with load(). The tests compare them with the controls and
  // with Model() to see at which moment an edit takes effect.
  TEngineSettings& Mirrors() { return form->Core().Settings(); }

  std::unique_ptr<TForm1> form;
  std::vector<std::string> commands;
  QStringList boxes;
};

}  // namespace

// Each private slot is one test, and a slot with a matching _data slot runs once for each row. The
// tests declare their temporary directory before the window, so the directory outlives the window
// and the settings file can still be written while the window closes.
class SettingsTabTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs after each test and each data row, also when a check has returned early, so no hook
  // carries over into the next one.
  void cleanup() { TMessageBoxes::SetHook({}); }

  // Captions and list lines are compared character by character, including the leading and
  // trailing blanks that belong to them.
  void controlsCarryTheirCaptionsAndLines() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    QCOMPARE(w.Check("VklRedParam")->text(), QString("  Вкл. Редактирование"));
    QCOMPARE(w.Find<QGroupBox>("GroupBoxNet")->title(), QString("Сетевые устройства"));
    const char* labels[][2] = {{"LabelIpAdr", "IP адрес"},
                               {"LabelPort", "Порт"},
                               {"LabelGateWay", "Шлюз"},
                               {"LabelActive", "Активн."},
                               {"LabelInterface1", "Интерфейс 1"},
                               {"LabelInterface2", "Интерфейс 2"},
                               {"LabelInterface3", "Интерфейс 3 (GSM)"},
                               {"LabelVirtPort", "Виртуальный порт"},
                               {"LabelPortArm", "Порт АРМ"},
                               {"LabelNaruchUO", "\"Наруш. связи с УО\" "},
                               {"LabelNPovtor", "Кол. повторов запросн. Тлг."},
                               {"LabelTimePovtor", "Период повторов запросн. Тлг."}};
    // The first entry of a row is the object name and the second the expected caption.
    for (auto& l : labels) QCOMPARE(w.Find<QLabel>(l[0])->text(), QString(l[1]));
    const char* checks[][2] = {
        {"CheckBoxMetric", "Управл. Интерфейсами"},
        {"NastrPrib", "IP=10.0.4.101;Port=5000."},
        {"CheckDopFunc", " Доп. Функции"},
        {"CheckPOVTORTLG", "   Вкл.повтор запросн.Тлг."},
        {"CheckBoxBalanseGsm", "Откл. пакетов \"Баланс GSM\""},
        {"CheckMoteKTS", "Два и более КТС на одном УО - \"Оримак\"."},
        {"CheckBox_Internet", "Проверка наличия \"Интернета\"."},
        {"CheckAvarOrimak", "Блокировка Аварий при отсутствии Интернета - \"Оримак\"."},
        {"CheckSostAvar", "Запрет событий УО после \"Аварии\" - \"Радиосеть\""}};
    for (auto& c : checks) QCOMPARE(w.Check(c[0])->text(), QString(c[1]));
    QCOMPARE(w.Find<QGroupBox>("GroupBoxSostAvar")->title(),
             QString("Возможно вкл.,если у всех приборов версия 4620 выше v-39"));
    QCOMPARE(w.Find<QPushButton>("IpPortApply")->text(), QString("Применить"));
    QCOMPARE(w.Find<QPushButton>("SpeedButton9")->text(), QString("Сохр. настр."));
    QCOMPARE(w.Find<QPushButton>("ButtonClosePanel2")->text(), QString("Закрыть"));
    QCOMPARE(w.Find<QLabel>("LabelPanel2_1")->text(),
             QString("Режим-возможен,если у всех приборов версия 4620 выше v-39"));
    QCOMPARE(w.Find<QLabel>("LabelPanel2_3")->text(),
             QString("Приборы со старыми прошивками с включенными опциями "));
    QCOMPARE(w.Find<QLabel>("LabelPanel2_4")->text(), QString("не будут регистрироваться."));
    // isHidden() asks whether the control itself was hidden. isVisible() would also be false for a
    // control whose page is not in front, and so would prove nothing here.
    QVERIFY(w.Check("NastrPrib")->isHidden());
    QVERIFY(w.Find<QWidget>("Panel2")->isHidden());
    QVERIFY(w.List("TmpGateWay")->isHidden());

    // Collects the lines in their order, so a comparison checks the order as well. That order
    // matters because the settings file stores line indexes.
    auto lines = [](QComboBox* c) {
      QStringList l;
      for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
      return l;
    };
    QCOMPARE(lines(w.List("ComboBox1")),
             (QStringList{"CNCB0", "CNCB1", "CNCB2", "CNCB3", "CNCB4", "CNCB5", "CNCB6", "CNCB7"}));
    QStringList com;
    // Index i holds COM(i+1), so a stored PortArm of 6 means COM7; later tests count on this.
    for (int i = 1; i <= 15; ++i) com << QString("COM%1").arg(i);
    QCOMPARE(lines(w.List("ComboBox2")), com);
    QCOMPARE(lines(w.List("ComboBoxNaruchUO")), (QStringList{" 2 мин.", " 2 мин. 30 сек."}));
    QCOMPARE(lines(w.List("BoxNPovtor")), (QStringList{" 1 повтор", " 2 повтора", " 3 повтора"}));
    QCOMPARE(lines(w.List("BoxTimePovtor")), (QStringList{" 5 сек.", " 10 сек.", " 15 сек."}));
    // An address read from the file is the single line of its list.
    QCOMPARE(lines(w.List("IpAdrrServ_1")), QStringList{"127.0.0.1"});
    for (const char* name : {"RadioButton1", "RadioButton2", "RadioButton3"})
      QVERIFY(w.Find<QRadioButton>(name));

    // With LORVEX_SCREENSHOT_DIR set, the unlocked page is saved as a picture.
    const QString shots = qEnvironmentVariable("LORVEX_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
      w.form->PageControl1->setCurrentWidget(w.form->TabNastr);
      w.Check("VklRedParam")->setChecked(true);
      w.Check("CheckBoxMetric")->setChecked(true);
      w.form->grab().save(shots + "/settings-tab.png");
    }
  }

  // Without a file every control and derived value takes its default; the
  // window is not shown, so nothing binds and nothing checks the Internet.
  void noFileGivesTheDefaults() {
    QTemporaryDir dir;
    TWindow w(kStandard, dir);
    QVERIFY(w.Check("SetKarta_11")->isChecked());
    QVERIFY(!w.Check("SetKarta_22")->isChecked());
    QVERIFY(!w.Check("GSM_Modem")->isChecked());
    QCOMPARE(w.List("IpAdrrServ_1")->currentText(), QString("0.0.0.0"));
    QCOMPARE(w.Edit("EditPortServ1")->text(), QString("5000"));
    QCOMPARE(w.Edit("EditPortServ2")->text(), QString("5001"));
    QCOMPARE(w.Edit("EditPortGSM")->text(), QString("5002"));
    QCOMPARE(w.Edit("GateWay1")->text(), QString("0.0.0.0"));
    QCOMPARE(w.List("ComboBox1")->currentText(), QString("CNCB0"));
    QCOMPARE(w.List("ComboBox2")->currentText(), QString("COM2"));
    QCOMPARE(w.List("ComboBoxNaruchUO")->currentText(), QString(" 2 мин."));
    QVERIFY(!w.Check("CheckPOVTORTLG")->isChecked());
    // Index 1 is the second line in both repeat lists, that is two repeats and 10 seconds as
    // displayed.
    QCOMPARE(w.List("BoxNPovtor")->currentIndex(), 1);
    QCOMPARE(w.List("BoxTimePovtor")->currentIndex(), 1);
    QVERIFY(w.Check("CheckBox_Internet")->isChecked());
    QVERIFY(w.Check("CheckAvarOrimak")->isChecked());
    QVERIFY(w.Check("CheckBoxBalanseGsm")->isChecked());
    QVERIFY(w.Check("CheckDopFunc")->isChecked());
    QVERIFY(!w.Check("VklRedParam")->isChecked());
    QVERIFY(!w.Check("CheckBoxMetric")->isChecked());
    QCOMPARE(w.Mirrors().LinkLimit.load(), uint16_t(10));
    // The mirror holds one more than the displayed number: the line with two repeats gives 3, and
    // the line with one repeat gives 2 once the list is left.
    QCOMPARE(w.Mirrors().RepeatCount.load(), uint16_t(3));
    // The start value for index 1 is 15. Leaving the same list with the same index gives 10, as
    // the next test shows, so the two moments are checked separately.
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(15));
  }

  // The derived values at first show, and when the operator leaves the lists.
  void derivedValuesAtShowAndWhenTheListsAreLeft() {
    QTemporaryDir dir;
    // Alarm blocking is stored as 1 on purpose, so that finding it off after show() proves that it
    // was forced and not just read.
    WriteLoopbackIni(dir.path(), "CheckAvarOrimak=1\nCheckPOVTORTLG=1\n");
    TWindow w(kStandard, dir);
    w.form->show();
    QCOMPARE(w.Mirrors().LinkLimit.load(), uint16_t(10));
    QCOMPARE(w.Mirrors().RepeatCount.load(), uint16_t(3));
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(15));
    QVERIFY(w.Mirrors().RepeatOn.load());
    // The Internet check is off: alarm blocking is forced off at first show.
    QVERIFY(!w.Check("CheckAvarOrimak")->isChecked());
    QVERIFY(!w.Mirrors().alarmBlocking.load());

    // The index is still 1, and leaving the list alone moves the period from 15 to 10.
    LeaveControl(w.List("BoxTimePovtor"));
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(10));
    // These calls change only what the lists show. The mirrors follow when the focus leaves, which
    // the next check proves with a period that is still 10.
    w.List("BoxTimePovtor")->setCurrentIndex(2);
    w.List("BoxNPovtor")->setCurrentIndex(0);
    w.List("ComboBoxNaruchUO")->setCurrentIndex(1);
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(10));  // only on leaving
    LeaveControl(w.List("BoxTimePovtor"));
    LeaveControl(w.List("BoxNPovtor"));
    LeaveControl(w.List("ComboBoxNaruchUO"));
    // Period index 2 now gives 15, repeat index 0 gives 2 and link index 1 gives 13.
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(15));
    QCOMPARE(w.Mirrors().RepeatCount.load(), uint16_t(2));
    QCOMPARE(w.Mirrors().LinkLimit.load(), uint16_t(13));
    // Opening a list is not leaving it.
    w.List("BoxTimePovtor")->setCurrentIndex(0);
    // Index 0 was selected just before, so if the popup reason were taken for leaving, the period
    // would be computed again and not stay at 15.
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
    QApplication::sendEvent(w.List("BoxTimePovtor"), &popup);
    QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(15));
  }

  // Two levels of enabling are checked: the page lock governs the controls, and a few of them need
  // a second box ticked as well.
  void lockEnablesTheControlsAndTheRepeatListsFollowTheirBox() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    // These controls depend on the lock alone. They are of different types, which is why they are
    // looked up as plain QWidget.
    const char* followers[] = {"GateWay1",     "CheckBoxMetric", "EditPortServ1",
                               "ComboBox1",    "ComboBox2",      "ComboBoxNaruchUO",
                               "LabelVirtPort", "CheckPOVTORTLG", "CheckDopFunc",
                               "CheckSostAvar", "CheckBox_Internet", "IpAdrrServ_1",
                               "IpPortApply",  "SpeedButton9",   "SetKarta_22"};
    // The lock box stays enabled while all is locked, or the page could not be unlocked again.
    QVERIFY(w.Check("VklRedParam")->isEnabled());
    for (const char* name : followers) QVERIFY2(!w.Find<QWidget>(name)->isEnabled(), name);
    QVERIFY(!w.List("BoxNPovtor")->isEnabled());
    QVERIFY(!w.Find<QLabel>("LabelTimePovtor")->isEnabled());
    QVERIFY(!w.Check("CheckAvarOrimak")->isEnabled());

    w.Check("VklRedParam")->setChecked(true);
    for (const char* name : followers) QVERIFY2(w.Find<QWidget>(name)->isEnabled(), name);
    // The repeat lists wait for their own box, alarm blocking for the check.
    QVERIFY(!w.List("BoxNPovtor")->isEnabled());
    QVERIFY(!w.List("BoxTimePovtor")->isEnabled());
    QVERIFY(!w.Find<QLabel>("LabelNPovtor")->isEnabled());
    // The loopback file has the Internet check off, so the lock alone does not enable this box.
    QVERIFY(!w.Check("CheckAvarOrimak")->isEnabled());

    // click() acts like the operator: it emits clicked, which setChecked() does not, and it does
    // nothing on a disabled box. The page therefore has to be unlocked first.
    w.Check("CheckPOVTORTLG")->click();
    QVERIFY(w.Mirrors().RepeatOn.load());
    QVERIFY(w.List("BoxNPovtor")->isEnabled());
    QVERIFY(w.List("BoxTimePovtor")->isEnabled());
    QVERIFY(w.Find<QLabel>("LabelTimePovtor")->isEnabled());
    w.Check("CheckPOVTORTLG")->click();
    QVERIFY(!w.Mirrors().RepeatOn.load());
    QVERIFY(!w.List("BoxNPovtor")->isEnabled());
    // The box is left ticked for the next step, where locking must grey it out and still keep its
    // tick.
    w.Check("CheckPOVTORTLG")->click();

    w.Check("VklRedParam")->setChecked(false);
    QVERIFY(!w.List("BoxNPovtor")->isEnabled());
    QVERIFY(!w.Check("CheckPOVTORTLG")->isEnabled());
    QVERIFY(w.Check("CheckPOVTORTLG")->isChecked());
  }

  // Interface rows and gateways follow their boxes and interface management.
  void interfaceRowsFollowTheirBoxesAndManagement() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    w.Check("VklRedParam")->setChecked(true);
    // isVisibleTo() tells whether the field would show if the page were in front, so the test need
    // not switch to the page.
    QVERIFY(!w.Edit("GateWay1")->isVisibleTo(w.form->TabNastr));
    QVERIFY(w.Find<QLabel>("LabelGateWay")->isHidden());
    QVERIFY(w.List("IpAdrrServ_2")->isHidden());
    QVERIFY(w.Find<QRadioButton>("RadioButton1")->isHidden());
    QVERIFY(!w.Mirrors().interfaceManagement.load());

    // Management adds the gateway column and the radio buttons, but a gateway appears only in the
    // row of an interface that is in use.
    w.Check("CheckBoxMetric")->click();
    QVERIFY(w.Mirrors().interfaceManagement.load());
    QVERIFY(!w.Edit("GateWay1")->isHidden());
    QVERIFY(w.Edit("GateWay2")->isHidden());  // interface 2 not in use
    QVERIFY(!w.Find<QLabel>("LabelGateWay")->isHidden());
    QVERIFY(!w.Find<QLabel>("LabelActive")->isHidden());
    QVERIFY(!w.Find<QRadioButton>("RadioButton3")->isHidden());

    // With management already on, ticking interface 2 has to bring its gateway along with the
    // address and the port.
    w.Check("SetKarta_22")->click();
    QVERIFY(!w.List("IpAdrrServ_2")->isHidden());
    QVERIFY(!w.Edit("EditPortServ2")->isHidden());
    QVERIFY(!w.Edit("GateWay2")->isHidden());
    // Unticking hides the whole row of interface 1 and clears its flag in the model at once,
    // without a save.
    w.Check("SetKarta_11")->click();
    for (const char* name : {"IpAdrrServ_1", "EditPortServ1", "GateWay1", "LabelInterface1"})
      QVERIFY2(w.Find<QWidget>(name)->isHidden(), name);
    QVERIFY(!w.form->Model().SetKarta_11);
    QVERIFY(w.form->Model().SetKarta_22);

    // The radio buttons show the interface the default route was given to.
    w.form->Core().Network().AddDefaultRoute(1, 1);
    // Interfaces are counted from zero in the call and from one in the control names, so interface
    // 1 lights RadioButton2.
    QVERIFY(w.Find<QRadioButton>("RadioButton2")->isChecked());
    QVERIFY(!w.Find<QRadioButton>("RadioButton1")->isChecked());
    // The whole command must match, but at any place in the list, because other commands may have
    // been recorded before it.
    QVERIFY(std::find(w.commands.begin(), w.commands.end(),
                      "route add 0.0.0.0 mask 0.0.0.0 0.0.0.0 metric 1") != w.commands.end());
    // Interface 2 is still in use here, so its gateway disappears because of management alone.
    w.Check("CheckBoxMetric")->click();
    QVERIFY(!w.Mirrors().interfaceManagement.load());
    QVERIFY(w.Edit("GateWay2")->isHidden());
    QVERIFY(w.Find<QRadioButton>("RadioButton2")->isHidden());
  }

  // Closing the lock, by its box or by leaving the page, writes the file
  // and binds the listeners again from what was edited.
  void lockingAgainWritesTheFileAndRebinds_data() {
    QTest::addColumn<bool>("byLeavingThePage");
    QTest::newRow("untick") << false;
    QTest::newRow("leave the page") << true;
  }
  void lockingAgainWritesTheFileAndRebinds() {
    QFETCH(bool, byLeavingThePage);
    const uint16_t first = FreeUdpPair();
    const uint16_t second = FreeUdpPair();
    // The pairs are free but not reserved, so the second search can return the first number again.
    // With equal ports the later checks on the old and the new port would contradict each other.
    QVERIFY(first && second && first != second);
    QTemporaryDir dir;
    WriteIni(dir, "[Form1]\nIpAdrrServ_1=127.0.0.1\nCheckBox_Internet=0\nEditPortServ1=" +
                      std::to_string(first) + "\n");
    TWindow w(kStandard, dir);
    w.form->show();
    // The listener opens at first show. The old port has to be seen as held here, or finding it
    // free at the end would prove nothing.
    QVERIFY(UdpTaken(first));
    // The settings page must be in front, since leaving it is one of the two ways to close the
    // lock.
    w.form->PageControl1->setCurrentWidget(w.form->TabNastr);
    w.Check("VklRedParam")->setChecked(true);
    QVERIFY(w.form->SettingsTab().Editing());
    QLineEdit* port = w.Edit("EditPortServ1");
    // Selecting the old number makes the typed digits replace it; otherwise they would be added to
    // it. The field accepts keys only after the unlocking above.
    port->selectAll();
    QTest::keyClicks(port, QString::number(second));
    QCOMPARE(port->text(), QString::number(second));
    w.List("ComboBoxNaruchUO")->setCurrentIndex(1);
    // Editing alone must not touch the file, so the new port is still absent from it.
    QVERIFY(!ReadIni(dir).contains("EditPortServ1=" + QString::number(second)));

    if (byLeavingThePage)
      w.form->PageControl1->setCurrentWidget(w.form->TabTrafic);
    else
      w.Check("VklRedParam")->setChecked(false);
    // Leaving the page has to untick the lock as well, so both rows meet the same checks from here
    // on.
    QVERIFY(!w.Check("VklRedParam")->isChecked());
    const QString ini = ReadIni(dir);
    QVERIFY(ini.contains("EditPortServ1=" + QString::number(second)));
    QVERIFY(ini.contains("NaruchUO=1"));
    QVERIFY(UdpTaken(second));
    // The old listener has to be gone, not just joined by a new one.
    QVERIFY(!UdpTaken(first));
    QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.join('|')));
    QVERIFY(!w.Edit("EditPortServ1")->isEnabled());
  }

  // Applying with an address that is not on this machine reports the
  // conflict in a box; fixing it and applying again binds.
  void applyShowsTheBindingMessagesInBoxes() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    w.Check("VklRedParam")->setChecked(true);
    const uint16_t port = FreeUdpPair();
    w.Edit("EditPortServ1")->setText(QString::number(port));
    QComboBox* address = w.List("IpAdrrServ_1");
    // The empty text is what makes the binding fail here. The application then ends in a single
    // box, and the listener is not opened on the chosen port.
    address->setEditText("");
    w.Find<QPushButton>("IpPortApply")->click();
    QCOMPARE(w.boxes, QStringList{"Ош.IP адр. 1 сетевой карты!Парам. не вступили в силу."});
    QVERIFY(!UdpTaken(port));
    // Cleared so that the second application is judged by its own messages only.
    w.boxes.clear();
    address->setEditText("127.0.0.1");
    w.Find<QPushButton>("IpPortApply")->click();
    QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.join('|')));
    QVERIFY(UdpTaken(port));
  }

  // ComboBox2 picks the name under which the workstation sees the port, and ComboBox1 picks the
  // virtual port the program itself opens. Each name appears as a symbolic link in the ports
  // directory, so the links show the effect of a choice.
  void workstationPortListsReopenThePortAndRenameThePartner() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    QVERIFY(w.form->Core().WorkstationPortOpen());
    const QString ports = dir.filePath("ports");
    // COM2 is the default name, so its link has to exist before the renaming can be observed.
    QVERIFY(QFileInfo(ports + "/COM2").isSymLink());
    w.Check("Otladka")->setChecked(true);  // debug mode: the command is shown
    w.Check("VklRedParam")->setChecked(true);

    QVERIFY(ChooseLine(w.List("ComboBox2"), "COM7"));
    QCOMPARE(w.List("ComboBox2")->currentText(), QString("COM7"));
    QCOMPARE(w.form->Model().PortArm, 6);
    // The expected command renames CNCA0, the partner of CNCB0, because CNCB0 is the virtual port
    // in use at this point. The tool is expected beside the test program and works in the test's
    // own directory.
    const QString command = QCoreApplication::applicationDirPath() + "/setupc --dir " +
                            dir.path() + " change CNCA0 PortName=COM7";
    QVERIFY2(w.Memo().contains(command), qPrintable(w.Memo()));
    // The links change some time after the command is shown, so they are polled for up to 5000 ms
    // while the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ports + "/COM7").isSymLink(), 5000);
    // exists() follows links, so it is also false for a link whose target is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo(ports + "/COM2").exists(), 5000);
    QVERIFY(w.boxes.isEmpty());

    // Another virtual port: the open one is closed, the chosen one opened
    // under the workstation's current name.
    QVERIFY(ChooseLine(w.List("ComboBox1"), "CNCB1"));
    // The model keeps the line index, so 1 stands for CNCB1.
    QCOMPARE(w.form->Model().NnPort, 1);
    QTRY_VERIFY(w.Memo().contains("CNCB0 - закрыт."));
    QTRY_VERIFY(w.Memo().contains("CNCB1 - Успешно открыт."));
    QVERIFY(w.form->Core().WorkstationPortOpen());
    QCOMPARE(QString::fromStdString(w.form->Core().WorkstationPort().Name()), QString("CNCB1"));
    QVERIFY(QFileInfo(ports + "/COM7").isSymLink());
  }

  // Enter in a port field rebinds listeners 1 and 2 to all addresses at the
  // port of EditPortServ1 and the next one, from this page or the SurGard page.
  void enterInAPortFieldRebindsTheListeners_data() {
    QTest::addColumn<bool>("surGardPage");
    QTest::newRow("EditPortServ1") << false;
    QTest::newRow("SurGard_line_Edit") << true;
  }
  void enterInAPortFieldRebindsTheListeners() {
    QFETCH(bool, surGardPage);
    const uint16_t port = FreeUdpPair();
    QVERIFY(port);
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    // The SurGard page row needs the SurGard edition, and the other row uses the standard one.
    TWindow w(surGardPage ? kSurGard : kStandard, dir);
    w.form->show();
    // Both ports must be free before Enter, or finding them held afterwards would not show who
    // bound them.
    QVERIFY(!UdpTaken(port) && !UdpTaken(port + 1));
    w.Check("VklRedParam")->setChecked(true);
    // The number is typed here in both rows; Enter in the SurGard field also takes the port from
    // this field.
    QLineEdit* port1 = w.Edit("EditPortServ1");
    port1->selectAll();
    QTest::keyClicks(port1, QString::number(port));
    QLineEdit* field = port1;
    if (surGardPage) {
      // The SurGard field has an editing box of its own, besides the lock of the settings page.
      w.Check("CheckBoxEditingSurgard")->setChecked(true);
      field = w.Edit("SurGard_line_Edit");
    }
    QVERIFY(!UdpTaken(port));  // typing alone binds nothing
    const QString before = field->text();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), before);  // Enter itself is swallowed
    // The second port is derived and overwrites what was there: a typed 40000 gives 40001, in the
    // field and as text in the model.
    QCOMPARE(w.Edit("EditPortServ2")->text(), QString::number(port + 1));
    QCOMPARE(w.form->Model().EditPortServ2, std::to_string(port + 1));
    // The probe on loopback also collides with a listener bound to all addresses, so UdpTaken
    // works for this kind of binding too.
    QVERIFY(UdpTaken(port));
    QVERIFY(UdpTaken(port + 1));

    if (surGardPage) {
      // The channel field takes two digits at most; Backspace always works.
      QLineEdit* channel = w.Edit("SurGard_channel_Edit");
      channel->clear();
      QTest::keyClicks(channel, "12");
      // The third digit is refused and the text stays at 12; the first two are not shifted.
      QTest::keyClicks(channel, "3");
      QCOMPARE(channel->text(), QString("12"));
      QTest::keyClick(channel, Qt::Key_Backspace);
      QCOMPARE(channel->text(), QString("1"));
      // Neither the letter nor the minus is accepted, although there is room for a second
      // character.
      QTest::keyClicks(channel, "x-");
      QCOMPARE(channel->text(), QString("1"));
    } else {
      // A port field that does not convert keeps the port and says so.
      w.Check("Otladka")->setChecked(true);
      // An empty field is the simplest text that does not convert to a number.
      port1->clear();
      QTest::keyClick(field, Qt::Key_Return);
      QTRY_VERIFY(w.Memo().contains("Ош. Преобр.поля \"Порт Ethernet\""));
      // A failed conversion must leave the derived second port as it was, and the listener stays
      // bound.
      QCOMPARE(w.Edit("EditPortServ2")->text(), QString::number(port + 1));
      QVERIFY(UdpTaken(port));
    }
  }

  // The save button writes the file each time; the panel is an extra that appears only when
  // CheckSostAvar is ticked.
  void saveShowsTheWarningPanelWithEventsAfterAlarmForbidden() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TWindow w(kStandard, dir);
    w.form->show();
    QWidget* panel = w.Find<QWidget>("Panel2");
    auto* save = w.Find<QPushButton>("SpeedButton9");
    w.Check("VklRedParam")->setChecked(true);
    // Saving works with the lock still open, so the file changes here without the page being
    // locked.
    save->click();
    QVERIFY(panel->isHidden());
    QVERIFY(ReadIni(dir).contains("CheckSostAvar=0"));
    w.Check("CheckSostAvar")->click();
    // The mirror follows the click at once and does not wait for the save.
    QVERIFY(w.Mirrors().CheckSostAvar.load());
    save->click();
    QVERIFY(!panel->isHidden());
    QVERIFY(ReadIni(dir).contains("CheckSostAvar=1"));
    w.Find<QPushButton>("ButtonClosePanel2")->click();
    QVERIFY(panel->isHidden());
  }

  void internetCheckBoxRulesAlarmBlocking() {
    QTemporaryDir dir;
    WriteIni(dir,
             "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=0\nCheckBox_Internet=1\n"
             "CheckAvarOrimak=1\n[InternetCheck]\nHost=127.0.0.1\n");
    TWindow w(kStandard, dir);
    w.form->show();
    QCheckBox* internet = w.Check("CheckBox_Internet");
    QCheckBox* orimak = w.Check("CheckAvarOrimak");
    QVERIFY(internet->isChecked() && orimak->isChecked());
    QVERIFY(w.Mirrors().alarmBlocking.load());
    // The file has the check on, so it exists once the window is shown; its host is the loopback
    // address.
    QVERIFY(w.form->Core().Network().InternetCheckExists());
    w.Check("VklRedParam")->setChecked(true);
    QVERIFY(orimak->isEnabled());

    // Unticking has to reach all places together: the dependent box, its enabled state, the mirror
    // and the model. Were one left behind, alarms could stay blocked with no check running.
    internet->click();
    QVERIFY(!orimak->isChecked());
    QVERIFY(!orimak->isEnabled());
    QVERIFY(!w.Mirrors().alarmBlocking.load());
    QVERIFY(!w.form->Model().CheckAvarOrimak);
    QVERIFY(!w.form->Model().CheckBox_Internet);

    // Ticking again only makes alarm blocking available. Its former tick is not restored; the
    // operator has to set it anew.
    internet->click();
    QVERIFY(orimak->isEnabled());
    QVERIFY(!orimak->isChecked());
    orimak->click();
    QVERIFY(w.Mirrors().alarmBlocking.load());
    // Locking is what writes both boxes to the file.
    w.Check("VklRedParam")->setChecked(false);
    QVERIFY(ReadIni(dir).contains("CheckAvarOrimak=1"));
    QVERIFY(ReadIni(dir).contains("CheckBox_Internet=1"));
  }

  // Every value written by one run comes back into the same controls in the
  // next; stored indexes outside their lists leave them without a line.
  void fileReadBackGivesTheSameControls() {
    QTemporaryDir dir;
    WriteIni(dir,
             "[Form1]\nNnPort=2\nPortArm=6\nNaruchUO=1\nEditPortServ1=0\nEditPortServ2=7001\n"
             "EditPortGSM=7002\nIpAdrrServ_1=127.0.0.1\nIpAdrrServ_2=127.0.0.2\n"
             "IpAdrrGsm=127.0.0.3\nGateWay1=127.0.0.9\nGateWay2=127.0.0.10\n"
             "GateWayGSM=127.0.0.11\nCheckBoxMetric=1\nCheckPOVTORTLG=1\nBoxNPovtor=7\n"
             "BoxTimePovtor=0\nCheckSostAvar=1\nCheckMoteKTS=1\nCheckBox_Internet=0\n"
             "CheckAvarOrimak=0\nSetKarta_11=1\nSetKarta_22=0\nGSM_Modem=0\nTmpStrPort=4000\n"
             "TmpStrIp=127.0.0.5\nCheckBoxBalanseGsm=0\n");
    QStringList first;
    {
      // The inner scope closes and destroys the first window before the file is read and the
      // second window is built, so two windows never share the directory or the message hook.
      TWindow w(kStandard, dir);
      w.form->show();
      QCOMPARE(w.List("ComboBox1")->currentText(), QString("CNCB2"));
      QCOMPARE(w.List("ComboBox2")->currentText(), QString("COM7"));
      // The stored 7 is outside the three lines, whose indexes are 0 to 2, so no line is selected.
      QCOMPARE(w.List("BoxNPovtor")->currentIndex(), -1);
      // The expected count comes from the same function the program offers for this, applied to
      // -1, so the test fixes no number of its own.
      QCOMPARE(w.Mirrors().RepeatCount.load(), RepeatCountFromIndex(-1));
      // Index 0 gives 10 at start, in line with index 1 giving 15 there.
      QCOMPARE(w.Mirrors().RepeatPeriod.load(), uint16_t(10));
      QCOMPARE(w.Mirrors().LinkLimit.load(), uint16_t(13));
      QCOMPARE(w.Edit("GateWay1")->text(), QString("127.0.0.9"));
      QCOMPARE(w.List("IpAdrrGsm")->currentText(), QString("127.0.0.3"));
      QVERIFY(w.Check("CheckBoxMetric")->isChecked());
      QVERIFY(w.Mirrors().interfaceManagement.load());
      QVERIFY(w.Mirrors().CheckSostAvar.load() && w.Mirrors().CheckMoteKTS.load());
      QVERIFY(!w.Mirrors().CheckBoxBalanseGsm.load());
      QVERIFY(w.Mirrors().RepeatOn.load());
      // Interface management at start gave interface 1 the default route,
      // through the recorder.
      QVERIFY(std::find(w.commands.begin(), w.commands.end(),
                        "route add 0.0.0.0 mask 0.0.0.0 127.0.0.9 metric 1") != w.commands.end());
      QVERIFY(w.Find<QRadioButton>("RadioButton1")->isChecked());
      // Taken while the window still lives, since it reads the controls themselves.
      first = Snapshot(w.form->TabNastr);
    }
    const QString written = ReadIni(dir);
    QVERIFY(written.contains("TmpStrIp=127.0.0.5"));
    // The index without a line is written back as -1 and not as the 7 that was read; the second
    // run starts from that value and still has to show the same controls.
    QVERIFY(written.contains("BoxNPovtor=-1"));
    TWindow w(kStandard, dir);
    w.form->show();
    QCOMPARE(Snapshot(w.form->TabNastr), first);
  }

  // Choosing an address from the refilled list takes its adapter's gateway;
  // the loopback adapter has none, so the address itself is the gateway.
  void choosingAnAddressTakesItsGateway() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path(), "IpAdrrServ_2=10.99.98.97\n");
    TWindow w(kStandard, dir);
    w.form->show();
    w.Check("VklRedParam")->setChecked(true);
    QComboBox* list = w.List("IpAdrrServ_1");
    QVERIFY(ChooseLine(list, "127.0.0.1"));
    // TmpGateWay has as many lines as the address list, which allows the gateway to be taken from
    // the line with the same index.
    QCOMPARE(w.List("TmpGateWay")->count(), list->count());
    QVERIFY(list->count() >= 1);
    QCOMPARE(w.Edit("GateWay1")->text(), QString("127.0.0.1"));
    QCOMPARE(w.form->Model().GateWay1, std::string("127.0.0.1"));
    QCOMPARE(w.form->Model().IpAdrrServ_1, std::string("127.0.0.1"));

    // Opening a list and closing it without a choice keeps the address.
    QComboBox* other = w.List("IpAdrrServ_2");
    // Opening refills the list, and the stored address need not be among the new lines. It must
    // survive in the box and in the model when nothing is chosen.
    other->showPopup();
    other->hidePopup();
    QCOMPARE(other->currentText(), QString("10.99.98.97"));
    QCOMPARE(w.form->Model().IpAdrrServ_2, std::string("10.99.98.97"));
  }

  // Typed addresses and gateways that are not plain IPv4 are refused before
  // they reach the model, the file or a command.
  void typedAddressesMustBeIPv4_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    // The rows with accepted set to false end in one message box and the old value; the others
    // store the text exactly as typed.
    QTest::newRow("gateway ok") << "GateWay1" << "10.0.0.1" << true;
    QTest::newRow("gateway octet too big") << "GateWay1" << "10.0.0.300" << false;
    QTest::newRow("gateway three parts") << "GateWay2" << "10.0.1" << false;
    QTest::newRow("gateway leading zero") << "GateWayGSM" << "010.0.0.1" << false;
    QTest::newRow("gateway name") << "GateWay1" << "gw.example" << false;
    // A blank inside the text would add further words to the route command that is built from the
    // gateway.
    QTest::newRow("gateway with option") << "GateWay1" << "1.2.3.4 dev lo" << false;
    QTest::newRow("gateway empty") << "GateWay1" << "" << false;
    QTest::newRow("address ok") << "IpAdrrServ_1" << "127.0.0.1" << true;
    // An empty address is allowed, while an empty gateway in the row above is refused.
    QTest::newRow("address empty") << "IpAdrrServ_2" << "" << true;
    QTest::newRow("address bad") << "IpAdrrServ_2" << "999.1.1.1" << false;
    // The leading blank is not trimmed away; it makes the whole text invalid.
    QTest::newRow("address blank") << "IpAdrrGsm" << " 10.1.1.1" << false;
  }
  void typedAddressesMustBeIPv4() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    // The fields that get a refused text start with a valid address different from it, so keeping
    // the old value can be told from storing the new one.
    WriteLoopbackIni(dir.path(), "GateWay1=10.0.0.9\nGateWay2=10.0.0.9\n"
                             "GateWayGSM=10.0.0.9\nIpAdrrServ_2=10.0.0.8\nIpAdrrGsm=10.0.0.8\n");
    TWindow w(kStandard, dir);
    w.form->show();
    w.Check("VklRedParam")->setChecked(true);
    // The field may be a line edit or an editable list, so it is found as QWidget and its type is
    // settled by the casts below.
    QWidget* control = w.Find<QWidget>(field.toUtf8().constData());
    auto* combo = qobject_cast<QComboBox*>(control);
    // For a list, the keys go to the editor inside it.
    QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(control);
    QVERIFY(edit);
    // Read before the field is cleared; both the model and the control are compared with it after
    // a refusal.
    const QString old = edit->text();
    edit->clear();
    QTest::keyClicks(edit, typed);
    // Return finishes the field and so starts the check of the typed text.
    QTest::keyClick(edit, Qt::Key_Return);
    const TSettingsForm1& m = w.form->Model();
    const std::string stored = field == "GateWay1"       ? m.GateWay1
                               : field == "GateWay2"     ? m.GateWay2
                               : field == "GateWayGSM"   ? m.GateWayGSM
                               : field == "IpAdrrServ_1" ? m.IpAdrrServ_1
                               : field == "IpAdrrServ_2" ? m.IpAdrrServ_2
                                                         : m.IpAdrrGsm;
    if (accepted) {
      QVERIFY2(w.boxes.isEmpty(), qPrintable(w.boxes.join('|')));
      QCOMPARE(QString::fromStdString(stored), typed);
      return;
    }
    // Exactly one box: a single refused entry must not be reported twice.
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY2(w.boxes[0].contains("не принят") && w.boxes[0].contains("IPv4"),
             qPrintable(w.boxes[0]));
    QCOMPARE(QString::fromStdString(stored), old);
    // The control goes back to the old text too, so the page never shows a value the model does
    // not hold.
    QCOMPARE(edit->text(), old);
  }

  // A text set without the operator finishing the field is still checked
  // before the lock closes: the file keeps the last good value.
  void untypedGatewayIsCheckedBeforeTheLockCloses() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path(), "GateWay1=10.0.0.9\nCheckBoxMetric=1\n");
    TWindow w(kStandard, dir);
    w.form->show();
    w.Check("VklRedParam")->setChecked(true);
    // With management on, route commands were already issued at start. Dropping them leaves only
    // those that come from closing the lock.
    w.commands.clear();
    // setText() emits no editingFinished signal, so the check that runs when a field is finished
    // has not seen this text yet.
    w.Edit("GateWay1")->setText("10.0.0.1;reboot");
    w.Check("VklRedParam")->setChecked(false);
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY(ReadIni(dir).contains("GateWay1=10.0.0.9"));
    // The refused text must not appear in a command even in part, so each command is searched and
    // not compared as a whole.
    for (const std::string& c : w.commands) QVERIFY2(c.find("reboot") == std::string::npos, c.c_str());
    QVERIFY(std::find(w.commands.begin(), w.commands.end(),
                      "route add 0.0.0.0 mask 0.0.0.0 10.0.0.9 metric 1") != w.commands.end());
  }

  // The installer address switch: ticking it tells the operator, keeps the
  // address and port of interface 1 and puts the installer's in; unticking
  // brings them back. It takes effect at the next application.
  void installerAddressSwitchKeepsAndRestoresInterface1() {
    QTemporaryDir dir;
    // The kept values start out different from those of interface 1, so the checks below show that
    // ticking replaces them.
    WriteLoopbackIni(dir.path(), "TmpStrIp=10.1.1.1\nTmpStrPort=1\n");
    TWindow w(kStandard, dir);
    w.form->show();
    QCheckBox* nastr = w.Check("NastrPrib");
    QVERIFY(!nastr->isChecked());
    nastr->setChecked(true);
    QCOMPARE(w.boxes, QStringList{"Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора "
                                  "с наж.кнопкой."});
    QCOMPARE(w.List("IpAdrrServ_1")->currentText(), QString("10.0.4.101"));
    QCOMPARE(w.Edit("EditPortServ1")->text(), QString("5000"));
    QCOMPARE(w.form->Model().IpAdrrServ_1, std::string("10.0.4.101"));
    QCOMPARE(w.form->Model().TmpStrIp, std::string("127.0.0.1"));
    QCOMPARE(w.form->Model().TmpStrPort, std::string("0"));
    // Unticking copies the kept pair back to the controls and the model, and raises no second box.
    nastr->setChecked(false);
    QCOMPARE(w.List("IpAdrrServ_1")->currentText(), QString("127.0.0.1"));
    QCOMPARE(w.Edit("EditPortServ1")->text(), QString("0"));
    QCOMPARE(w.form->Model().IpAdrrServ_1, std::string("127.0.0.1"));
    QCOMPARE(w.form->Model().EditPortServ1, std::string("0"));
    QCOMPARE(w.boxes.size(), 1);
  }

  // The installer edition: one interface at the installer's address, the
  // Internet check and interface management off and hidden.
  void installerEditionForcesTheBenchAddress() {
    QTemporaryDir dir;
    // The file asks for everything this edition must switch off, so finding the boxes unticked
    // proves the forcing and not a default.
    WriteIni(dir, "[Form1]\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=4321\nCheckBox_Internet=1\n"
                  "CheckAvarOrimak=1\nSetKarta_22=1\nGSM_Modem=1\nCheckBoxMetric=1\n"
                  "[InternetCheck]\nHost=127.0.0.1\n");
    for (int run = 0; run < 2; ++run) {
      TWindow w(kInstaller, dir);
      w.form->show();
      QVERIFY(w.Check("NastrPrib")->isChecked());
      QVERIFY(w.Check("NastrPrib")->isHidden());
      QCOMPARE(w.List("IpAdrrServ_1")->currentText(), QString("10.0.4.101"));
      QCOMPARE(w.Edit("EditPortServ1")->text(), QString("5000"));
      // The values from before the forcing are kept, also over a second run.
      QCOMPARE(w.form->Model().TmpStrIp, std::string("127.0.0.1"));
      QCOMPARE(w.form->Model().TmpStrPort, std::string("4321"));
      QVERIFY(w.Check("SetKarta_11")->isChecked());
      for (const char* name : {"SetKarta_22", "GSM_Modem", "CheckBoxMetric", "CheckBox_Internet",
                               "CheckAvarOrimak"}) {
        QVERIFY2(!w.Check(name)->isChecked(), name);
        QVERIFY2(w.Check(name)->isHidden(), name);
      }
      QVERIFY(w.Find<QPushButton>("IpPortApply")->isHidden());
      QVERIFY(!w.Mirrors().interfaceManagement.load());
      QVERIFY(!w.Mirrors().alarmBlocking.load());
      // The edition sets the installer address without asking anybody.
      QTest::qWait(50);
      // Only this one text is ruled out; other boxes, such as those about binding, are allowed
      // here.
      QVERIFY(!w.boxes.contains(
          "Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора с наж.кнопкой."));
      // The port list changes nothing in this edition: the port stays closed.
      w.Check("VklRedParam")->setChecked(true);
      // The list can still be opened and a line chosen, so the closed port afterwards is due to
      // the edition and not to a choice that failed.
      QVERIFY(ChooseLine(w.List("ComboBox1"), "CNCB3"));
      QVERIFY(!w.form->Core().WorkstationPortOpen());
    }
  }
};

// Provides main() with a QApplication and runs the slots. The generated moc code is included below
// because the test class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(SettingsTabTest)
#include "settings_tab_test.moc"
