/*
 * Builds the registration page and carries its switches into the server core's settings and the
 * engine. Opening and closing both run through the toggled signal of CheckBox3: picking a mode or
 * editing the number unticks the box, and its handler then closes registration and normally saves
 * the table. The flags startUp_ and skipSave_ change what that handler does; they work because the
 * signal is delivered inside setChecked, before it returns. A typed number reaches the settings
 * when the field loses focus, not key by key. ApplyEdition has to run after construction to bring
 * the page and the settings into step.
 */
#include "shell/app/RegistrationTab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "engine/Engine.h"
#include "engine/NdxFile.h"
#include "engine/RegistrationList.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/ServiceTab.h"

namespace lorvex {

namespace {

// The page's texts.
const char* const kFiveMinutesQuestion = "Внимание - включена регистрация на 5мин.! Исполнить?";
const char* const kPermanentQuestion = "Внимание - включена постоянная регистрация! Исполнить?";
// The question before deleting the whole table has a caption of its own; the questions about
// opening registration use kProgramCaption.
const char* const kDeleteAllCaption = "Приложение-\"Сервер Лорвекс Вельтон-Net\".";
const char* const kDeleteAllQuestion =
    "Внимание - Все зарегистрированные приборы будут удалены! Исполнить?";
const char* const kBadRegNumber = "Ошибка преобразования \"EditRegOneExit\"";

}  // namespace

// ---------------------------------------------------------------------------

TRegNumberEdit::TRegNumberEdit(QWidget* parent, const char* objectName) : QLineEdit(parent) {
  setObjectName(objectName);
  setMaximumWidth(90);
  // Pasting would bypass the key rules.
  setContextMenuPolicy(Qt::NoContextMenu);
}

// Judges a key against the text so far; digits are counted after the last slash. With "12" a third
// digit is refused, as that part already has two, while '/' is taken; with "12/" the part is empty
// again and a digit passes. A third slash, or one in an empty field, is refused. Two slashes in a
// row are possible, so a part can be empty when EditRegOneLeft reads it.
bool TRegNumberEdit::Accepts(const QString& current, QChar key) {
  if (key == '/') return !current.isEmpty() && current.count('/') < 2;
  if (key < '0' || key > '9') return false;
  const qsizetype slash = current.lastIndexOf('/');
  const qsizetype partLength = slash < 0 ? current.size() : current.size() - slash - 1;
  return partLength < 2;
}

// Backspace alters the number and so reports keyAccepted, which closes registration; the cursor
// keys leave it unchanged and stay silent. Other keys must pass Accepts.
void TRegNumberEdit::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Backspace:
      QLineEdit::keyPressEvent(e);
      emit keyAccepted();
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
      QLineEdit::keyPressEvent(e);
      return;
    default:
      break;
  }
  const QString t = e->text();
  // Shift and the keypad modifier are left out of the mask on purpose of input: many layouts need
  // Shift for the slash, and keypad digits carry their own modifier. Ctrl+V is stopped here, like
  // the context menu.
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (plain && t.size() == 1 && Accepts(text(), t[0])) {
    QLineEdit::keyPressEvent(e);
    emit keyAccepted();
    return;
  }
  // Accepting the event without handing it to QLineEdit drops the key and keeps it from going on
  // to the parent widget.
  e->accept();  // refused
}

// A mere click into the field reports pressed, so registration closes before the number can be
// altered under it.
void TRegNumberEdit::mousePressEvent(QMouseEvent* e) {
  QLineEdit::mousePressEvent(e);
  emit pressed();
}

// Qt also sends this when the whole window loses the focus, so the number is stored then too.
void TRegNumberEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  emit left();
}

// ---------------------------------------------------------------------------

TRegistrationTab::TRegistrationTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  // The page is the QObject parent, so this object is freed together with the page.
  BuildUi(page);
}

// The signals are connected after the controls have their first values, so the setChecked calls
// here reach no handler. ApplyEdition later stores the tick of CheckBoxIgnoryPodm for that reason.
void TRegistrationTab::BuildUi(QWidget* page) {
  auto* col = new QVBoxLayout(page);
  auto u = [](const char* s) { return QString::fromUtf8(s); };

  CheckBox3 = new QCheckBox(u("Разрешить новую регистрацию"), page);
  CheckBox3->setObjectName("CheckBox3");
  col->addWidget(CheckBox3);

  auto* permanent = new QHBoxLayout;
  CheckBox5 = new QCheckBox(page);
  CheckBox5->setObjectName("CheckBox5");
  Label14 = new QLabel(u(" Разрешить новую рег.постоянно"), page);
  Label14->setObjectName("Label14");
  CheckBox5->setEnabled(false);
  Label14->setEnabled(false);
  Label14->setBuddy(CheckBox5);
  permanent->addWidget(CheckBox5);
  permanent->addWidget(Label14);
  permanent->addStretch();
  col->addLayout(permanent);

  auto* mode = new QHBoxLayout;
  RegOne = new QRadioButton(u("Регистр. одного - по номеру"), page);
  RegOne->setObjectName("RegOne");
  RegOll = new QRadioButton(u("Регистр. Всех"), page);
  RegOll->setObjectName("RegOll");
  // Both radio buttons have the page as parent, which makes them exclusive in Qt; ticking one
  // clears the other.
  RegOne->setChecked(true);
  EditRegOne = new TRegNumberEdit(page, "EditRegOne");
  mode->addWidget(RegOne);
  mode->addWidget(EditRegOne);
  mode->addWidget(RegOll);
  mode->addStretch();
  col->addLayout(mode);

  DelOneZareg = new QCheckBox(u("Разрешить удаление одной зарег."), page);
  DelOneZareg->setObjectName("DelOneZareg");
  col->addWidget(DelOneZareg);

  Label18 = new QLabel(u("Замена прибора на занятом номере:"), page);
  Label18->setObjectName("Label18");
  col->addWidget(Label18);
  CheckBoxEnPodm = new QCheckBox(u("Разрешить замену одного прибора."), page);
  CheckBoxEnPodm->setObjectName("CheckBoxEnPodm");
  col->addWidget(CheckBoxEnPodm);
  Label19 = new QLabel(u("затем в таблице \"Обслуживание\" - \" Разрешить Подмену прибора\""), page);
  Label19->setObjectName("Label19");
  col->addWidget(Label19);
  // Both lines explain the replacement switch and go with it.
  Label18->setBuddy(CheckBoxEnPodm);
  Label19->setBuddy(CheckBoxEnPodm);

  CheckBoxIgnoryPodm = new QCheckBox(u("Автоматич. разрешать подмену"), page);
  CheckBoxIgnoryPodm->setObjectName("CheckBoxIgnoryPodm");
  CheckBoxIgnoryPodm->setChecked(true);
  CheckBoxIgnoryPodm->setVisible(false);
  col->addWidget(CheckBoxIgnoryPodm);

  // The table buttons two by two, so that with the maintenance buttons of
  // debug mode the page still fits the window's default height.
  auto* buttons = new QGridLayout;
  int placed = 0;
  // Fills the member pointer passed by reference and puts the button into the next grid place: the
  // third one has placed == 2 and lands in row 1, column 0.
  auto button = [&](QPushButton*& b, const char* name, const char* caption) {
    b = new QPushButton(u(caption), page);
    b->setObjectName(name);
    buttons->addWidget(b, placed / 2, placed % 2);
    ++placed;
  };
  button(BitBtn2, "BitBtn2", "Выгрузить список зарегистрированных");
  button(BitBtn1, "BitBtn1", "Удалить все зарегистрированные");
  button(ButtonClient_ClearMusor, "ButtonClient_ClearMusor", "Удалить не занятые ячейки");
  button(Button2, "Button2", "Записать на диск после регистрации");
  button(Button4, "Button4", "Сравнить Файл и память");
  button(OpenFF, "OpenFF", "Загрузить с диска");
  // Column 2 holds no button; it takes the spare width so that the two button columns stay narrow.
  buttons->setColumnStretch(2, 1);
  col->addLayout(buttons);
  col->addStretch();
  // BitBtn1 is shown at start by the editions that need it.
  BitBtn1->setVisible(false);
  for (QPushButton* b : {ButtonClient_ClearMusor, Button2, Button4, OpenFF}) b->setVisible(false);

  connect(CheckBox3, &QCheckBox::toggled, this, &TRegistrationTab::CheckBox3Toggled);
  // Once registration is no longer permanent it needs a time limit again, so unticking arms the
  // auto-stop timer.
  connect(CheckBox5, &QCheckBox::toggled, this, [this](bool on) {
    host_.Core().SetRegistrationPermanent(on);
    if (!on) host_.Core().AvtStop().Enable();
  });
  // The mode buttons use clicked, not toggled: TakeEngineState can set them from code without
  // closing registration. Clicking the button already chosen closes it as well.
  connect(RegOne, &QRadioButton::clicked, this, &TRegistrationTab::ModeClicked);
  connect(RegOll, &QRadioButton::clicked, this, &TRegistrationTab::ModeClicked);
  connect(EditRegOne, &TRegNumberEdit::pressed, this, &TRegistrationTab::CloseByEdit);
  connect(EditRegOne, &TRegNumberEdit::keyAccepted, this, &TRegistrationTab::CloseByEdit);
  connect(EditRegOne, &TRegNumberEdit::left, this, &TRegistrationTab::EditRegOneLeft);
  connect(DelOneZareg, &QCheckBox::toggled, this, [this](bool on) {
    // The permission lapses with the auto-stop timer.
    if (on) host_.Core().AvtStop().Enable();
    emit deleteOneAllowedChanged(on);
  });
  connect(CheckBoxEnPodm, &QCheckBox::toggled, this, &TRegistrationTab::substitutionAllowedChanged);
  connect(CheckBoxIgnoryPodm, &QCheckBox::toggled, this,
          [this](bool on) { host_.Core().Settings().autoSubstitution.store(on); });

  connect(BitBtn2, &QPushButton::clicked, this, &TRegistrationTab::ExportList);
  connect(BitBtn1, &QPushButton::clicked, this, &TRegistrationTab::DeleteAll);
  connect(ButtonClient_ClearMusor, &QPushButton::clicked, this, &TRegistrationTab::ClearUnused);
  connect(Button2, &QPushButton::clicked, this, &TRegistrationTab::SaveTable);
  connect(Button4, &QPushButton::clicked, this, &TRegistrationTab::CompareFile);
  connect(OpenFF, &QPushButton::clicked, this, &TRegistrationTab::LoadTable);
}

// --- registration switches ---------------------------------------------------

void TRegistrationTab::CheckBox3Toggled(bool on) {
  // Unticking by the operator or by CloseByEdit saves the table; UntickWithoutSave sets skipSave_
  // around its call to prevent that.
  if (!on) {
    CloseRegistration(!skipSave_);
    return;
  }
  // The operator confirms opening; the editions that open registration at
  // start, and the installer's bench set-up, ask nothing.
  const bool ask = !startUp_ && !host_.Core().Edition().Installer();
  if (ask) {
    QWidget* parent = host_.DialogParent();
    // The five-minute question belongs to registering all devices with CheckBox5 clear. With
    // CheckBox5 ticked, or in the mode by number, the other question is put.
    if (!CheckBox5->isChecked() && RegOll->isChecked()) {
      if (!TMessageBoxes::AskYesNo(parent, QString::fromUtf8(kProgramCaption),
                                   QString::fromUtf8(kFiveMinutesQuestion))) {
        // The box is already ticked when the question appears. Clearing it calls this handler
        // again with false, so a refusal goes through CloseRegistration too.
        CheckBox3->setChecked(false);
        return;
      }
    } else if (!TMessageBoxes::AskYesNo(parent, QString::fromUtf8(kProgramCaption),
                                        QString::fromUtf8(kPermanentQuestion))) {
      CheckBox5->setChecked(false);
      CheckBox3->setChecked(false);
      // If CheckBox5 was clear already, setChecked sent no signal, so the core is told directly.
      host_.Core().SetRegistrationPermanent(false);
      return;
    }
  }
  OpenRegistration();
}

void TRegistrationTab::OpenRegistration() {
  Label14->setEnabled(true);
  CheckBox5->setEnabled(true);
  TEngineSettings& s = host_.Core().Settings();
  // The mode first, so that the intake never sees registration open in the
  // previous mode.
  const bool byNumber = RegOne->isChecked();
  s.registrationByNumber.store(byNumber);
  host_.Core().SetRegistrationEnabled(true);  // starts the five-minute window
  // Puts the stored number back into the field. Parts the operator left out appear with the values
  // they kept in the settings.
  ShowRegistrationNumber();
  if (byNumber) host_.Core().Engine().RequestRegOneNumberCheck();
}

// Registration is switched off before the table is written. The manufacturer and installer
// editions skip the save whatever the argument says. CheckBox5 is greyed but keeps its tick for
// the next opening.
void TRegistrationTab::CloseRegistration(bool save) {
  Label14->setEnabled(false);
  CheckBox5->setEnabled(false);
  host_.Core().SetRegistrationEnabled(false);
  const TEdition& ed = host_.Core().Edition();
  if (save && !ed.Manufacturer() && !ed.Installer()) host_.Core().Engine().SaveTable();
}

// For callers whose table has just been saved. skipSave_ must stay set until setChecked returns,
// as the handler reads it during that call.
void TRegistrationTab::UntickWithoutSave() {
  skipSave_ = true;
  if (CheckBox3->isChecked()) {
    CheckBox3->setChecked(false);
  } else {
    // With the box already clear setChecked would send no signal, so the closing is done directly.
    CloseRegistration(false);
  }
  skipSave_ = false;
}

// A new mode closes registration, so the operator has to tick CheckBox3 and confirm again. In the
// installer edition CloseByEdit does nothing and the new mode applies at once.
void TRegistrationTab::ModeClicked() {
  host_.Core().Settings().registrationByNumber.store(RegOne->isChecked());
  EditRegOne->setVisible(RegOne->isChecked());
  CloseByEdit();
}

void TRegistrationTab::CloseByEdit() {
  // In the installer edition registration stays open: its switch is hidden
  // there, so the operator could not open it again.
  if (host_.Core().Edition().Installer()) return;
  // The first click or key closes and saves; for the following ones the box is already clear, no
  // signal is sent and the table is not written again.
  CheckBox3->setChecked(false);
}

// Stores the parts that were typed and leaves the others as they were: "12/3" sets regN1 to 12 and
// regN2 to 3 and keeps regN3, while "12/3/" sets regN3 to 0.
void TRegistrationTab::EditRegOneLeft() {
  const QString text = EditRegOne->text();
  const qsizetype slashes = text.count('/');
  QStringList parts = text.split('/');
  TEngineSettings& s = host_.Core().Settings();
  std::atomic<uint8_t>* number[3] = {&s.regN1, &s.regN2, &s.regN3};
  // A part that is no number, such as an empty one, is stored as 0, and a line goes to the event
  // pane in debug mode.
  auto store = [&](int i) {
    bool ok = false;
    const int value = parts[i].trimmed().toInt(&ok, 10);
    if (!ok) host_.Okno(QString::fromUtf8(kBadRegNumber));
    number[i]->store(static_cast<uint8_t>(ok ? value & 0xFF : 0));
  };
  // Splitting yields at least one part even for an empty field, so index 0 exists; an empty field
  // therefore sets regN1 to 0.
  store(0);
  if (parts.size() >= 2) store(1);
  if (slashes == 2) store(2);
}

// Setting the text from code does not emit keyAccepted, which comes from key presses, so showing
// the number does not close registration.
void TRegistrationTab::ShowRegistrationNumber() {
  const TEngineSettings& s = host_.Core().Settings();
  EditRegOne->setText(QString("%1/%2/%3").arg(s.regN1.load()).arg(s.regN2.load()).arg(s.regN3.load()));
}

// Shows registration that the core has already opened. If it is closed, the controls keep their
// state.
void TRegistrationTab::TakeEngineState() {
  const TEngineSettings& s = host_.Core().Settings();
  if (!s.registrationEnabled.load()) return;
  // Without the blockers ticking CheckBox3 would put the question and open registration anew. As
  // its handler does not run, the permanent switch is enabled by hand below.
  const QSignalBlocker b3(CheckBox3), b5(CheckBox5);
  CheckBox3->setChecked(true);
  CheckBox5->setChecked(s.registrationPermanent.load());
  Label14->setEnabled(true);
  CheckBox5->setEnabled(true);
  (s.registrationByNumber.load() ? RegOne : RegOll)->setChecked(true);
  EditRegOne->setVisible(RegOne->isChecked());
  ShowRegistrationNumber();
}

void TRegistrationTab::ApplyEdition() {
  const TEdition& ed = host_.Core().Edition();
  // In the standard edition only the command line opens registration at
  // start; show what it opened.
  if (ed.Standard()) TakeEngineState();
  if (host_.Core().Settings().debugMode.load()) SetDebugMode(true);
  // While this is set, ticking CheckBox3 opens registration without a question.
  startUp_ = true;
  if (ed.Manufacturer()) {
    CheckBox3->setChecked(true);
    BitBtn1->setVisible(true);
    CheckBoxIgnoryPodm->setVisible(true);
  } else {
    Label14->setVisible(false);
    CheckBox5->setVisible(false);
    // Permanent registration asked for on the command line stays.
    if (!host_.Core().Settings().registrationPermanent.load()) CheckBox5->setChecked(false);
  }
  if (ed.Installer()) {
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox3, Label14, CheckBox5, DelOneZareg})
      w->setVisible(false);
    // Hidden boxes still send their signals, so these two ticks open registration and then make it
    // permanent through the usual handlers.
    CheckBox3->setChecked(true);
    CheckBox5->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{Label18, Label19, CheckBoxEnPodm})
      w->setVisible(false);
    BitBtn1->setVisible(true);
  }
  startUp_ = false;
  // The tick made in BuildUi came before the connection, so the setting is brought into line here.
  host_.Core().Settings().autoSubstitution.store(CheckBoxIgnoryPodm->isChecked());
}

void TRegistrationTab::SetDebugMode(bool on) {
  BitBtn1->setVisible(on);
  for (QPushButton* b : {ButtonClient_ClearMusor, Button2, Button4, OpenFF}) b->setVisible(on);
  // The manufacturer edition keeps this switch visible when debug mode is turned off.
  CheckBoxIgnoryPodm->setVisible(on || host_.Core().Edition().Manufacturer());
}

void TRegistrationTab::OnAvtStopExpired(const TAvtStopOutcome& outcome) {
  // The core has already closed registration and saved the table.
  if (outcome.registrationClosed) UntickWithoutSave();
  // The permission to delete ends here whether or not registration was open; clearing the tick
  // also emits deleteOneAllowedChanged(false).
  DelOneZareg->setChecked(false);
}

// While registration is still open the page is left alone. Otherwise the switch follows the closed
// state, and the table just written is not saved again.
void TRegistrationTab::OnTableSavedByTimer() {
  if (host_.Core().Settings().registrationEnabled.load()) return;
  UntickWithoutSave();
}

// --- table maintenance -----------------------------------------------------------

void TRegistrationTab::ExportList() {
  const std::size_t cells = host_.Core().Engine().CellCount();
  // Without a service page the list is written with no console texts.
  const std::vector<std::string> texts = service_ ? service_->ConsoleTexts() : std::vector<std::string>{};
  const std::string path = host_.Core().Paths().dataDir + "/" + kRegistrationListFileName;
  const std::string err = WriteRegistrationList(path, texts, cells);
  // An empty string means the list was written; otherwise the text goes to the event pane through
  // the report queue.
  if (!err.empty()) host_.Core().Reports().ReportEvent(err);
}

// Nothing is deleted without a Yes. On the offscreen platform without a hook the answer is No, so
// the table stays.
void TRegistrationTab::DeleteAll() {
  if (!TMessageBoxes::AskYesNo(host_.DialogParent(), QString::fromUtf8(kDeleteAllCaption),
                               QString::fromUtf8(kDeleteAllQuestion)))
    return;
  host_.Core().Engine().DeleteAll();
  host_.RefreshGrid();
}

void TRegistrationTab::ClearUnused() {
  host_.Core().Engine().ClearUnusedCells();
  host_.RefreshGrid();
}

// Saves in the manufacturer and installer editions too, unlike CloseRegistration, and leaves the
// registration switch as it is.
void TRegistrationTab::SaveTable() { host_.Core().Engine().SaveTable(); }

void TRegistrationTab::CompareFile() {
  TEngine& engine = host_.Core().Engine();
  // Comparing works on a copy, so changes to the live table meanwhile do not mix into the result.
  const std::vector<uint8_t> snapshot = engine.TableSnapshot();
  const NdxCompareResult r = CompareNdx(engine.NdxPath(), snapshot);
  for (const std::string& line : r.lines) host_.Core().Reports().ReportEvent(line);
}

void TRegistrationTab::LoadTable() {
  host_.Core().Engine().LoadTable();
  if (service_) {
    // With a service page attached the rows are also sorted again after loading; without one the
    // grid is just rebuilt.
    service_->RefreshAndSort();
  } else {
    host_.RefreshGrid();
  }
}

}  // namespace lorvex
