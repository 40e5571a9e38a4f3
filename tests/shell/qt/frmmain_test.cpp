// The remote-service window offscreen, by its controls' object names, with
// a scripted device behind the service exchange and a simulated clock.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>
#include <vector>

#include "engine/Crc8.h"
#include "engine/Engine.h"
#include "configurator/ui/FormConfig.h"
#include "service/ui/FrmMain.h"
#include "service/ui/NetNastr.h"
#include "service/ui/TestUO.h"
#include "shell/core/NetworkEnvironment.h"
#include "shell/core/ServerCore.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Reply(uint8_t code, Bytes data = {}) {
  Bytes f(data.size() + 5, 0);
  f[0] = 0xEF;
  f[1] = static_cast<uint8_t>(3 + data.size());
  f[2] = 0x55;
  f[3] = code;
  std::copy(data.begin(), data.end(), f.begin() + 4);
  SetFrameCrc(f);
  return f;
}

// The device under service: what the window sends, and the answers it gets
// back as the engine would deliver them, on a clock that moves only while
// the window waits.
class ScriptedDevice final : public service::IServiceTransport, public service::IServicePump {
 public:
  explicit ScriptedDevice(TServiceState& s) : state(s) {}
  bool SendToRecordedDevice(uint16_t, std::span<const uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    if (answer)
      if (auto r = answer(sent.back())) pending = {now + 20, *r};
    return true;
  }
  bool SendToServiceTarget(const TServiceTarget&, std::span<const uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  std::size_t EncipherForCell(uint16_t, std::span<uint8_t> frame) override { return frame[1] + 2u; }
  std::optional<std::array<uint8_t, 2>> TelegramKeyPrefix(uint16_t) override {
    return std::array<uint8_t, 2>{0x11, 0x22};
  }
  uint64_t NowMs() override { return now; }
  void PumpOnce() override {
    now += 10;
    if (onPump) onPump();
    if (pending && pending->first <= now) {
      std::array<uint8_t, 128> slot{};
      std::copy(pending->second.begin(), pending->second.end(), slot.begin());
      const uint8_t code = slot[3];
      state.DeliverReply(slot.data(), code & 0x80 ? code & 0x7F : code);
      pending.reset();
    }
  }
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> out;
    for (const Bytes& b : sent) out.push_back(b[3]);
    return out;
  }

  TServiceState& state;
  uint64_t now = 0;
  std::vector<Bytes> sent;
  std::function<std::optional<Bytes>(const Bytes&)> answer;
  std::function<void()> onPump;
  std::optional<std::pair<uint64_t, Bytes>> pending;
};

// Accepts "admin"/"secret"; the version query gets the long form, chip 2;
// a new pair and the WEB enabling are taken.
std::optional<Bytes> GoodDevice(const Bytes& req) {
  switch (req[3]) {
    case 1: return Reply(1);
    case 2: return Reply(2);
    case 4: return Reply(4);
    case 5: return Reply(5);
    case 10: return Reply(10);
    case 21: return Reply(21, {3, 4, 1, 2, 0, 2});
    default: return std::nullopt;
  }
}

QStringList Lines(QPlainTextEdit* memo) {
  return memo->toPlainText().split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class FrmMainTest : public QObject {
  Q_OBJECT

  // A core with one device in cell 6, console 2/3/4, under service.
  std::unique_ptr<TServerCore> MakeCore(const TEdition& edition, QTemporaryDir& dir,
                                        const std::string& more = {}) {
    WriteLoopbackIni(dir.path(), more);
    auto core = std::make_unique<TServerCore>(edition, PathsIn(dir));
    core->Create();
    {
      std::lock_guard<std::mutex> g(core->Engine().Lock);
      TClientRec& c = core->Engine().Table().Cell(6);
      c.setInUse(true);
      c.setPeerAddress("127.0.0.1");
      c.setPeerPort(4000);
      c.setConsole(2, 3, 4);
    }
    core->Engine().Service().SetDeviceUnderService(6);
    return core;
  }

  template <class T>
  static T* Named(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    if (!c) qWarning("no control %s", name);
    return c;
  }

  static QList<QPushButton*> FiveButtons(TfrmMain& w) {
    return {w.btnLoad, w.btnPassw, w.NetNastrButton, w.ConfigPribor, w.BitBtn4};
  }
  static bool AllEnabled(TfrmMain& w, bool on) {
    for (QPushButton* b : FiveButtons(w))
      if (b->isEnabled() != on) return false;
    return true;
  }
  static void TypeCredentials(TfrmMain& w, const QString& user, const QString& password) {
    w.edtOldUser->setText(user);
    w.edtOldPassword->setText(password);
  }

 private slots:
  void controlsCarryTheirNamesAndCaptions() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    QCOMPARE(w.windowTitle(), QString("Удаленное обслуживание."));
    const std::pair<const char*, const char*> buttons[] = {
        {"btnLoad", "&Обновить"},        {"btnPassw", "&Сменить пароль"},
        {"NetNastrButton", "&Сетевые настройки"}, {"ConfigPribor", "&Конфиг.прибора"},
        {"BitBtn4", "&Запрос N-версии"}, {"Test", "&Тест"},
        {"BitBtn1", "Очистить"},         {"BitBtn9", "Прервать"},
        {"BitBtn3", "Нач.загр.87J60(10.0.3.1:5000)"}, {"BitBtn7", "Нач.загр.4620/67k22"},
        {"BitBtn2", "Read_Ident"},       {"BitBtn5", "Write_Ident"},
        {"OldOk", "OK"},                 {"OldCancel", "Отмена"},
        {"NewOk", "OK"},                 {"NewCancel", "Отмена"},
        {"BitBtn6", "OK"},               {"BitBtn8", "Отмена"},
    };
    for (const auto& [name, caption] : buttons) {
      auto* b = Named<QPushButton>(w, name);
      QVERIFY2(b, name);
      QCOMPARE(b->text(), QString(caption));
    }
    const std::pair<const char*, const char*> hints[] = {
        {"btnLoad", "Обновить прошивку контроллера"},
        {"btnPassw", "Смена пароля для доступа к WEB настройкам "},
        {"ConfigPribor", "Настр. ШС. и проч."},
        {"BitBtn1", "Очистить окно сообщений"},
        {"BitBtn7", "Аварийная загрузка обновления (В исключительных случаях)"},
    };
    for (const auto& [name, hint] : hints) QCOMPARE(Named<QPushButton>(w, name)->toolTip(), QString(hint));
    for (const char* name : {"edtHost", "edtLocalFile", "edtLocalFile2", "edit_Ident", "edtWriteIdent",
                             "edtOldUser", "edtOldPassword", "edtNewUser", "edtNewPassword"})
      QVERIFY2(Named<QLineEdit>(w, name), name);
    for (const char* name : {"PanelOld", "PanelNew", "ViborMicr"}) QVERIFY2(Named<QGroupBox>(w, name), name);
    QCOMPARE(w.ViborMicr->title(), QString("Что будем обновлять?"));
    QCOMPARE(w.RadioButton2->text(), QString("Микросхема 1 (Файл 4620 или 67k22)"));
    QCOMPARE(w.RadioButton1->text(), QString("Микросхема 2 (Файл 87J60)"));
    QVERIFY(w.RadioButton2->isChecked());
    QVERIFY(w.CheckNewZagr->isChecked());
    QCOMPARE(w.CheckBoxOtl->text(), QString("Загрузки"));
    QCOMPARE(w.edtWriteIdent->text(), QString("00000"));
    QCOMPARE(w.edtOldPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w.edtNewPassword->echoMode(), QLineEdit::Password);
    QVERIFY(Named<QPlainTextEdit>(w, "Memo1")->isReadOnly());
    QVERIFY(Named<QProgressBar>(w, "ProgressBar1") && Named<QProgressBar>(w, "ProgressBar2"));
    QCOMPARE(w.edtLocalFile->text(), QString("c:\\"));
  }

  void showingFollowsTheEditionAndDebugMode() {
    struct Case {
      const char* name;
      const TEdition* edition;
      bool debug;
      bool loadingSwitch, test;
    } const cases[] = {
        {"standard", &kStandard, false, false, false},
        {"manufacturer", &kFactory, false, true, false},
        {"installer", &kInstaller, false, false, false},
        {"standard in debug mode", &kStandard, true, false, true},
    };
    for (const Case& c : cases) {
      QTemporaryDir dir;
      auto core = MakeCore(*c.edition, dir);
      core->Settings().debugMode.store(c.debug);
      core->Settings().LinkLimit.store(13);
      TfrmMain w(*core);
      w.CheckBoxOtl->setChecked(true);
      w.edtOldUser->setText("x");
      w.Open();
      QVERIFY2(w.CheckBoxOtl->isVisible() == c.loadingSwitch, c.name);
      QVERIFY2(w.BitBtn3->isVisible() == c.loadingSwitch, c.name);
      QVERIFY2(w.Test->isVisible() == c.test, c.name);
      QCOMPARE(w.edtHost->text(), QString("2/3/4"));
      QCOMPARE(w.Label2->text(), QString("Нарушения связи с УО через - 150 сек."));
      QVERIFY(w.edtOldUser->text().isEmpty());
      QVERIFY(!w.PanelOld->isVisible() && !w.PanelNew->isVisible() && !w.ViborMicr->isVisible());
      QVERIFY(AllEnabled(w, true));
      if (c.loadingSwitch) {
        w.CheckBoxOtl->setChecked(false);
        QVERIFY(!w.BitBtn3->isVisible() && !w.BitBtn7->isVisible());
      }
      w.close();
    }
  }

  void accessPanelOpensForEachOperationAndCancels() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    w.Open();
    const std::pair<const char*, TPendingOperation> ops[] = {
        {"btnPassw", TPendingOperation::CredentialsChange},
        {"BitBtn4", TPendingOperation::VersionQuery},
        {"ConfigPribor", TPendingOperation::Configurator},
        {"NetNastrButton", TPendingOperation::NetworkSettings},
    };
    for (const auto& [name, op] : ops) {
      core->Engine().Service().ServiceAbort.store(false);
      Named<QPushButton>(w, name)->click();
      QVERIFY2(w.PanelOld->isVisible(), name);
      QVERIFY(AllEnabled(w, false));
      QCOMPARE(w.PendingOperation(), static_cast<int>(op));
      w.OldCancel->click();
      QVERIFY(!w.PanelOld->isVisible());
      QVERIFY(AllEnabled(w, true));
      QVERIFY(core->Engine().Service().ServiceAbort.load());
    }
    // The firmware update asks for the chip first; its "OK" brings the
    // access panel and aims the loader at the device's recorded address.
    w.btnLoad->click();
    QVERIFY(w.ViborMicr->isVisible());
    QVERIFY(AllEnabled(w, false));
    w.BitBtn6->click();
    QVERIFY(!w.ViborMicr->isVisible());
    QVERIFY(w.PanelOld->isVisible());
    QCOMPARE(w.PendingOperation(), 1);
    QCOMPARE(core->Engine().Service().Target().address, std::string("127.0.0.1"));
    QCOMPARE(core->Engine().Service().Target().port, uint16_t(4000));
    w.OldCancel->click();
    w.btnLoad->click();
    w.BitBtn8->click();
    QVERIFY(!w.ViborMicr->isVisible());
    QVERIFY(AllEnabled(w, true));
  }

  void credentialEditsTakeSixteenCharactersAndEnterMovesOn() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    w.Open();
    w.BitBtn4->click();
    for (QLineEdit* e : {w.edtOldUser, w.edtOldPassword, w.edtNewUser, w.edtNewPassword}) {
      e->setFocus();
      QTest::keyClicks(e, "12345678901234567");
      QCOMPARE(e->text().size(), 16);
    }
    // The identifier to write: digits only, five at most.
    w.edtWriteIdent->clear();
    QTest::keyClicks(w.edtWriteIdent, "12a34567");
    QCOMPARE(w.edtWriteIdent->text(), QString("12345"));
    QTest::keyClick(w.edtOldUser, Qt::Key_Return);
    QTRY_VERIFY(w.edtOldPassword->hasFocus() || !QApplication::focusWidget());
  }

  void missingCredentialsSendNothing() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    w.SetExchangeParts(&device, &device);
    w.Open();
    w.BitBtn4->click();
    w.OldOk->click();
    QCOMPARE(Lines(w.Memo1), QStringList{"Не введен \"Пользователь\""});
    w.edtOldUser->setText("admin");
    w.OldOk->click();
    QCOMPARE(Lines(w.Memo1), QStringList{"Не введен \"Пароль\""});
    QVERIFY(device.sent.empty());
    QVERIFY(w.PanelOld->isVisible());
  }

  void grantedAccessRunsTheVersionQuery() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    w.BitBtn4->click();
    TypeCredentials(w, "admin", "secret");
    QTest::keyClick(w.edtOldPassword, Qt::Key_Return);  // Enter in the password presses "OK"
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{1, 2, 21}));
    MaybeScreenshot(w, "frmMain");
    QCOMPARE(Lines(w.Memo1), QStringList{"N-версии 87J60->3.1; 46k22->4.2"});
    QCOMPARE(core->Engine().Service().ChipType.load(), 2);
    QCOMPARE(w.ProgressBar1->value(), w.ProgressBar1->maximum());
    QCOMPARE(w.ProgressBar2->maximum(), 8000);
    QVERIFY(AllEnabled(w, true));
    QVERIFY(!w.PanelOld->isVisible());
  }

  void refusedAccessStartsNoOperation() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = [](const Bytes& r) -> std::optional<Bytes> { return Reply(r[3] | 0x80); };
    w.SetExchangeParts(&device, &device);
    w.Open();
    // "Микросхема 1" and a refused check: nothing but the user name leaves.
    w.btnLoad->click();
    w.BitBtn6->click();
    TypeCredentials(w, "admin", "wrong");
    w.OldOk->click();
    QCOMPARE(device.Codes(), std::vector<uint8_t>{1});
    QCOMPARE(Lines(w.Memo1), QStringList{"Не верный Пользователь или Пароль."});
    QVERIFY(AllEnabled(w, true));
    QVERIFY(!w.BitBtn9->isVisible());
  }

  // Presses an operation button and passes the access check.
  static void PassCheck(TfrmMain& w, QPushButton* button) {
    button->click();
    TypeCredentials(w, "admin", "secret");
    w.OldOk->click();
  }

  void newCredentialsAreCheckedThenSent() {
    struct Case {
      const char* name;
      QString user, password;
      std::vector<uint8_t> codes;  // the access check's 1, 2 first
      QString lastLine;
      bool panelStays;
    };
    const Case cases[] = {
        {"taken", "admin2", "secret2", {1, 2, 4, 5}, "Новый \"Password\" принят.", false},
        {"short user", "adm", "secret2", {1, 2}, "\"Пользователь\" < 5 символов", true},
        {"empty password", "admin2", "", {1, 2}, "Не введен \"Пароль\"", true},
        {"short password", "admin2", "1234", {1, 2}, "\"Пароль\" < 5 символов", true},
    };
    for (const Case& c : cases) {
      QTemporaryDir dir;
      auto core = MakeCore(kStandard, dir);
      TfrmMain w(*core);
      ScriptedDevice device(core->Engine().Service());
      device.answer = GoodDevice;
      w.SetExchangeParts(&device, &device);
      w.Open();
      PassCheck(w, w.btnPassw);
      QVERIFY2(w.PanelNew->isVisible(), c.name);
      QVERIFY2(AllEnabled(w, false), c.name);
      w.edtNewUser->setText(c.user);
      w.edtNewPassword->setText(c.password);
      QTest::keyClick(w.edtNewPassword, Qt::Key_Return);
      QCOMPARE(device.Codes(), c.codes);
      QVERIFY2(!Lines(w.Memo1).isEmpty() && Lines(w.Memo1).last() == c.lastLine, c.name);
      QCOMPARE(w.PanelNew->isVisible(), c.panelStays);
      if (c.panelStays) w.NewCancel->click();
      QVERIFY2(AllEnabled(w, true), c.name);
      QVERIFY2(!w.PanelNew->isVisible(), c.name);
    }
  }

  void identifierIsReadAndWrittenWithinRange() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = [](const Bytes& r) -> std::optional<Bytes> {
      if (r[3] == 4) {  // the identifier comes back as its own frame type
        Bytes f = Reply(4, {0x39, 0x30});
        f[0] = 0xE9;
        SetFrameCrc(f);
        return f;
      }
      if (r[3] == 6) return Reply(6);
      return std::nullopt;
    };
    w.SetExchangeParts(&device, &device);
    w.Open();
    w.BitBtn2->click();
    QCOMPARE(w.edit_Ident->text(), QString("12345"));
    // A value above 16 bits is refused before anything leaves.
    w.edtWriteIdent->setText("70000");
    w.BitBtn5->click();
    QCOMPARE(device.Codes(), std::vector<uint8_t>{4});
    QCOMPARE(Lines(w.Memo1).last(), QString("Выход за границу диапазона.(>65535)"));
    w.edtWriteIdent->setText("513");
    w.BitBtn5->click();
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{4, 6}));
    QCOMPARE(device.sent.back()[4], 0x01);
    QCOMPARE(device.sent.back()[5], 0x02);
  }

  void networkSettingsOpenAfterTheWebIsOn() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.NetNastrButton);
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{1, 2, 10}));
    QVERIFY(w.NetNastrWindow() && w.NetNastrWindow()->isVisible());
    QVERIFY(AllEnabled(w, false));
    w.ProgressBar1->setValue(5);
    w.NetNastrWindow()->close();
    QVERIFY(AllEnabled(w, true));
    QCOMPARE(w.ProgressBar1->value(), 0);
  }

  void networkSettingsStayClosedWhenTheWebIsNotOn() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = [](const Bytes& r) { return r[3] == 10 ? std::nullopt : GoodDevice(r); };
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.NetNastrButton);
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{1, 2, 10, 10, 10}));
    QVERIFY(!w.NetNastrWindow() || !w.NetNastrWindow()->isVisible());
    QCOMPARE(Lines(w.Memo1).last(), QString("Процедура прервана, попробуйте вновь."));
    QVERIFY(AllEnabled(w, true));
  }

  void testWindowHoldsTheReplyPermissionWhileOpen() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    core->Settings().debugMode.store(true);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.Test);
    QVERIFY(w.TestWindow() && w.TestWindow()->isVisible());
    QVERIFY(!w.Test->isEnabled());
    {
      std::lock_guard<std::mutex> g(core->Engine().Lock);
      QVERIFY(core->Engine().Intake().HasReplyPermission());
    }
    w.TestWindow()->close();
    QVERIFY(w.Test->isEnabled());
    std::lock_guard<std::mutex> g(core->Engine().Lock);
    QVERIFY(!core->Engine().Intake().HasReplyPermission());
  }

  void configuratorOpensForTheDeviceAndItsClosingFreesTheButtons() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.ConfigPribor);
    QVERIFY(w.ConfigWindow() && w.ConfigWindow()->isVisible());
    QVERIFY(device.sent.size() > 2);  // the identification request followed the check
    QVERIFY(w.ConfigWindow()->LabelTmp->text().contains("2/3/4"));
    QVERIFY(AllEnabled(w, false));
    w.ConfigWindow()->close();
    QVERIFY(AllEnabled(w, true));
  }

  void configuratorAlreadyOpenGivesTheButtonsBackAtOnce() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.ConfigPribor);
    QVERIFY(w.ConfigWindow()->isVisible());
    w.Open();  // showing the window again enables its buttons
    const std::size_t before = device.sent.size();
    PassCheck(w, w.ConfigPribor);
    QCOMPARE(device.sent.size(), before + 2);  // the check only, no second identification
    QVERIFY(AllEnabled(w, true));
    QVERIFY(w.ConfigWindow()->isVisible());
  }

  void closingClosesTheWindowsOpenedFromHere() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    core->Settings().debugMode.store(true);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = GoodDevice;
    w.SetExchangeParts(&device, &device);
    w.Open();
    PassCheck(w, w.NetNastrButton);
    PassCheck(w, w.Test);
    QVERIFY(w.NetNastrWindow()->isVisible() && w.TestWindow()->isVisible());
    w.close();
    QVERIFY(!w.NetNastrWindow()->isVisible());
    QVERIFY(!w.TestWindow()->isVisible());
    std::lock_guard<std::mutex> g(core->Engine().Lock);
    QVERIFY(!core->Engine().Intake().HasReplyPermission());
  }

  void firmwareUpdateRunsTheChosenChipsProcedure() {
    struct Case {
      const char* radio;
      const char* file;  // does not exist
      std::vector<uint8_t> codes;
      const char* lastLine;
    };
    // The main controller's update asks for the versions first; neither
    // sends the boot-loader command for a file that is not there.
    const Case cases[] = {
        {"RadioButton2", "/nonexistent/fw_4620.hex", {1, 2, 21},
         "Загрузочный файл 4620/67k22-> (/nonexistent/fw_4620.hex) не найден. Уточните путь к файлу."},
        {"RadioButton1", "/nonexistent/fw_87j60.hex", {1, 2},
         "Загрузочный файл 87J60-> (/nonexistent/fw_87j60.hex) не найден. Уточните путь к файлу."},
    };
    for (const Case& c : cases) {
      QTemporaryDir dir;
      auto core = MakeCore(kStandard, dir);
      TfrmMain w(*core);
      ScriptedDevice device(core->Engine().Service());
      device.answer = GoodDevice;
      w.SetExchangeParts(&device, &device);
      w.Open();
      w.edtLocalFile2->setText(c.file);
      w.edtLocalFile->setText(c.file);
      w.btnLoad->click();
      Named<QRadioButton>(w, c.radio)->setChecked(true);
      w.BitBtn6->click();
      // The loading goes to where the device was last heard from.
      const TServiceTarget t = core->Engine().Service().Target();
      QCOMPARE(QString::fromStdString(t.address), QString("127.0.0.1"));
      QCOMPARE(t.port, 4000);
      TypeCredentials(w, "admin", "secret");
      w.OldOk->click();
      // A missing file ends the update before the boot-loader command.
      QCOMPARE(device.Codes(), c.codes);
      QCOMPARE(Lines(w.Memo1).last(), QString::fromUtf8(c.lastLine));
      QVERIFY2(AllEnabled(w, true), c.radio);
      QVERIFY2(!w.BitBtn9->isVisible(), c.radio);
    }
  }

  void abortIsOfferedWhileTheUpdateRunsAndEndsIt() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    // The version query of the update is never answered; "Прервать" ends the wait.
    device.answer = [](const Bytes& r) { return r[3] == 21 ? std::nullopt : GoodDevice(r); };
    bool shown = false;
    device.onPump = [&] {
      if (device.Codes().size() == 3 && w.BitBtn9->isVisible()) {
        shown = true;
        w.BitBtn9->click();
      }
    };
    w.SetExchangeParts(&device, &device);
    w.Open();
    w.edtLocalFile2->setText(dir.path() + "/fw_4620.hex");
    w.btnLoad->click();
    w.BitBtn6->click();
    TypeCredentials(w, "admin", "secret");
    w.OldOk->click();
    QVERIFY(shown);
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{1, 2, 21}));
    QVERIFY(core->Engine().Service().ServiceAbort.load());
    QVERIFY(!w.BitBtn9->isVisible());
    QVERIFY(AllEnabled(w, true));
  }

  void emergencyLoadingGoesToTheFactoryAddress() {
    struct Case {
      const char* button;
      bool newLoader;
      uint16_t port;
      bool arp;
    };
    for (const Case& c : {Case{"BitBtn3", true, 5000, true}, Case{"BitBtn3", false, 69, true},
                          Case{"BitBtn7", true, 5000, false}}) {
      QTemporaryDir dir;
      auto core = MakeCore(kFactory, dir);
      std::vector<std::string> commands;
      core->Network().SetCommandExecutor([&](const std::string& t) { commands.push_back(t); });
      TfrmMain w(*core);
      ScriptedDevice device(core->Engine().Service());
      w.SetExchangeParts(&device, &device);
      w.Open();
      w.edtLocalFile->setText("/nonexistent/a.hex");
      w.edtLocalFile2->setText("/nonexistent/b.hex");
      w.CheckBoxOtl->setChecked(true);
      w.CheckNewZagr->setChecked(c.newLoader);
      QPushButton* b = Named<QPushButton>(w, c.button);
      QVERIFY(b->isVisible());
      b->click();
      const TServiceTarget t = core->Engine().Service().Target();
      QCOMPARE(QString::fromStdString(t.address), QString("10.0.3.1"));
      QCOMPARE(t.port, c.port);
      QCOMPARE(commands, c.arp ? std::vector<std::string>{"arp -d 10.0.3.1"} : std::vector<std::string>{});
      QVERIFY(device.sent.empty());  // no file, nothing sent
      QVERIFY(w.btnLoad->isEnabled());
    }
  }

  void closingDuringThePasswordStepEndsTheCheckAndTheService() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir);
    TfrmMain w(*core);
    ScriptedDevice device(core->Engine().Service());
    device.answer = [](const Bytes& r) -> std::optional<Bytes> {
      if (r[3] == 1) return Reply(1);
      return std::nullopt;
    };
    bool closed = false;
    w.onClosed = [&] { closed = true; };
    device.onPump = [&] {
      if (device.sent.size() == 2 && device.now > 5000 && w.isVisible()) w.close();
    };
    w.SetExchangeParts(&device, &device);
    w.Open();
    w.BitBtn4->click();
    TypeCredentials(w, "admin", "secret");
    w.OldOk->click();
    QCOMPARE(Lines(w.Memo1), QStringList{"Выполнение прервано"});
    QCOMPARE(device.Codes(), (std::vector<uint8_t>{1, 2}));
    QVERIFY(closed);
    std::lock_guard<std::mutex> g(core->Engine().Lock);
    QCOMPARE(core->Engine().Table().Cell(6).u8(rec::kServiceNotice), 2);
  }

  void widthIsFixedAndPositionIsRemembered() {
    QTemporaryDir dir;
    auto core = MakeCore(kStandard, dir, "[frmMain]\nLeft=40\nTop=50\nWidth=625\nHeight=419\nedtLocalFile=/fw/a.hex\n");
    {
      TfrmMain w(*core);
      QCOMPARE(w.edtLocalFile->text(), QString("/fw/a.hex"));
      w.Open();
      w.resize(700, 450);
      QCOMPARE(w.width(), TfrmMain::kFixedWidth);
      w.edtLocalFile2->setText("/fw/b.hex");
      w.close();
    }
    TSettingsFile& f = core->SettingsFile();
    QCOMPARE(f.ReadInt("frmMain", "Width", 0), TfrmMain::kFixedWidth);
    QCOMPARE(f.ReadInt("frmMain", "Height", 0), 450);
    QCOMPARE(f.ReadString("frmMain", "edtLocalFile2", ""), std::string("/fw/b.hex"));
    TfrmMain again(*core);
    QCOMPARE(again.height(), 450);
    QCOMPARE(again.edtLocalFile2->text(), QString("/fw/b.hex"));
  }
};

QTEST_MAIN(FrmMainTest)
#include "frmmain_test.moc"
