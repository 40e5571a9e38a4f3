/*
 * Switches the traffic display on and off, limits its length and edits the console number of the
 * traffic filter. The running flag, the cap and the filter live in the core, and the widgets are
 * brought into line with them. Both text fields go through eventFilter, which vets each key and
 * takes the finished value when focus leaves. Touching the filter number turns the filter off and
 * asks the host to stop the traffic, so a half-typed number is not in force; the operator then has
 * to tick the box again.
 */
#include "shell/app/TrafficTab.h"

#include <algorithm>
#include <array>

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace lorvex {

namespace {

const char* const kStart = "Пуск";
const char* const kStop = "Стоп";
const char* const kClear = "Очистить";
const char* const kFilterOn = "Вкл.фильтр";
const char* const kFilterConvertError = "Ошибка преобразования \"FiltrNPultExit\"";

// Keys that move the caret or the focus and never change the text.
bool IsMovementKey(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
      return true;
    default:
      return false;
  }
}

// Accepts ASCII digits only. Keys that carry no text, or a control character as Ctrl+V does, fail
// the test and are eaten by the key handlers.
bool IsDigit(const QString& text) { return text.size() == 1 && text[0] >= '0' && text[0] <= '9'; }

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Focus lost to another window or a popup is not leaving the field.
bool IsLeaving(const QFocusEvent* e) {
  // Without this, opening the field's context menu or switching windows would store a number that
  // is still being typed.
  return e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
}

}  // namespace

TTrafficTab::TTrafficTab(IFormHost& host, QWidget* page) : QObject(page), host_(host), page_(page) {
  auto* trafic = new QVBoxLayout(page);
  auto* traficButtons = new QHBoxLayout;
  SpeedButton1 = new QPushButton(QString::fromUtf8(kStart), page);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setCheckable(true);
  SpeedButton4 = new QPushButton(QString::fromUtf8(kStop), page);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->setCheckable(true);
  SpeedButton4->setChecked(true);
  Edit2 = new QLineEdit(page);
  Edit2->setObjectName("Edit2");
  Edit2->setMaxLength(kTrafficCapDigits);  // also bounds pasted text
  Edit2->setMaximumWidth(70);
  // The masked display shows '*' for each character.
  Edit2->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");
  Edit2->installEventFilter(this);
  CheckFiltr = new QCheckBox(QString::fromUtf8(kFilterOn), page);
  CheckFiltr->setObjectName("CheckFiltr");
  FiltrNPult = new QLineEdit(page);
  FiltrNPult->setObjectName("FiltrNPult");
  FiltrNPult->setMaximumWidth(110);
  FiltrNPult->installEventFilter(this);
  ButtonClearTrafic = new QPushButton(QString::fromUtf8(kClear), page);
  ButtonClearTrafic->setObjectName("ButtonClearTrafic");
  traficButtons->addWidget(SpeedButton1);
  traficButtons->addWidget(SpeedButton4);
  traficButtons->addWidget(Edit2);
  traficButtons->addSpacing(12);
  traficButtons->addWidget(CheckFiltr);
  traficButtons->addWidget(FiltrNPult);
  traficButtons->addStretch();
  traficButtons->addWidget(ButtonClearTrafic);
  trafic->addLayout(traficButtons);
  MemoTrafic = new QPlainTextEdit(page);
  MemoTrafic->setObjectName("MemoTrafic");
  MemoTrafic->setReadOnly(true);
  MemoTrafic->setMaximumBlockCount(kDefaultTrafficCap + 1);
  trafic->addWidget(MemoTrafic);
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { StartTraffic(); });
  connect(SpeedButton4, &QPushButton::clicked, this, [this] { StopTraffic(); });
  // clicked, unlike toggled, is not emitted by setChecked, so the reset in FilterEdited does not
  // run ApplyFilterSwitch again.
  connect(CheckFiltr, &QCheckBox::clicked, this, [this] { ApplyFilterSwitch(); });
  connect(ButtonClearTrafic, &QPushButton::clicked, MemoTrafic, &QPlainTextEdit::clear);
  // Reads the engine's filter, so the core and its engine must exist before this page is built.
  ShowFilterNumber();
}

void TTrafficTab::FormShow() {
  Edit2->setText("999");
  MemoTrafic->setMaximumBlockCount(host_.Core().Settings().TrafficCap.load() + 1);
}

void TTrafficTab::StartTraffic() {
  // A checkable button flips itself on a click; setting both states here keeps the pair opposite
  // even when the pressed one is clicked again.
  SpeedButton1->setChecked(true);
  SpeedButton4->setChecked(false);
  host_.Core().Settings().trafficRunning.store(true);
  if (autoStop_) host_.Core().AvtStop().Enable();
  // Takes a number still being typed, since a start from code moves no focus.
  SetTrafficCapFromEdit();
}

void TTrafficTab::StopTraffic() {
  SpeedButton1->setChecked(false);
  SpeedButton4->setChecked(true);
  host_.Core().Settings().trafficRunning.store(false);
}

bool TTrafficTab::Running() const { return host_.Core().Settings().trafficRunning.load(); }

void TTrafficTab::ApplyFilterSwitch() {
  TTrafficFilter& filter = host_.Core().Engine().Filter();
  const bool on = CheckFiltr->isChecked();
  filter.on.store(on);
  // Puts the stored number back in the field, replacing text the filter did not take.
  ShowFilterNumber();
  if (!on) host_.StopTraffic();
}

// At the block limit the memo drops its oldest lines by itself. As a widget call, this belongs on
// the GUI thread.
void TTrafficTab::AppendLine(const QString& line) { MemoTrafic->appendPlainText(line); }

// Changes the number but not the filter's switch or its check box. Setting the field's text from
// code raises no key event, so FilterEdited does not run.
void TTrafficTab::SetFilterFromDevice(uint16_t cell, uint8_t n1, uint8_t n2, uint8_t n3) {
  TTrafficFilter& filter = host_.Core().Engine().Filter();
  filter.SetCellIndex(cell);
  filter.SetConsole(n1, n2, n3);
  ShowFilterNumber();
}

void TTrafficTab::ShowFilterNumber() {
  const TTrafficFilter::Snapshot s = host_.Core().Engine().Filter().Get();
  FiltrNPult->setText(QString("%1/%2/%3").arg(s.console[0]).arg(s.console[1]).arg(s.console[2]));
}

void TTrafficTab::SetTrafficCapFromEdit() {
  bool ok = false;
  int cap = Edit2->text().toInt(&ok);
  // The range check comes before the narrowing to uint16_t, where 65536 would turn into 0. Empty
  // text also takes the default, and the field is rewritten to show the value in force.
  if (!ok || cap < 0 || cap > 65535) cap = kDefaultTrafficCap;
  Edit2->setText(QString::number(cap));
  host_.Core().Settings().TrafficCap.store(static_cast<uint16_t>(cap));
  // QPlainTextEdit takes 0 as "no limit", so the extra block keeps a cap of 0 from meaning an
  // endless memo: 0 gives 1, 999 gives 1000.
  MemoTrafic->setMaximumBlockCount(cap + 1);
}

// Returning true eats the key before the field sees it; false lets the field handle it as usual.
bool TTrafficTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit2) {
    if (event->type() == QEvent::KeyPress) return Edit2Key(static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::FocusOut && IsLeaving(static_cast<QFocusEvent*>(event)))
      SetTrafficCapFromEdit();
  } else if (watched == FiltrNPult) {
    if (event->type() == QEvent::KeyPress) return FiltrNPultKey(static_cast<QKeyEvent*>(event));
    // A press counts as an edit because pasting with the mouse changes the text without a key
    // event.
    if (event->type() == QEvent::MouseButtonPress) FilterEdited();
    if (event->type() == QEvent::FocusOut && IsLeaving(static_cast<QFocusEvent*>(event)))
      FiltrNPultExit();
  }
  return QObject::eventFilter(watched, event);
}

bool TTrafficTab::Edit2Key(QKeyEvent* e) {
  const int key = e->key();
  if (IsMovementKey(key) || key == Qt::Key_Delete) return false;
  if (IsEnter(key)) {
    SetTrafficCapFromEdit();
    return true;
  }
  if (key == Qt::Key_Backspace) return false;
  // "+" hides the number behind '*', "-" shows it again; neither is typed.
  if (e->text() == "+") {
    Edit2->setEchoMode(QLineEdit::Password);
    return true;
  }
  if (e->text() == "-") {
    Edit2->setEchoMode(QLineEdit::Normal);
    return true;
  }
  if (!IsDigit(e->text())) return true;
  return Edit2->text().size() >= kTrafficCapDigits;
}

bool TTrafficTab::FiltrNPultKey(QKeyEvent* e) {
  const int key = e->key();
  if (IsMovementKey(key)) return false;
  const bool editing = key == Qt::Key_Backspace || key == Qt::Key_Delete;
  const bool slash = e->text() == "/";
  // Enter is eaten here too, so the number is stored only when focus leaves the field.
  if (!editing && !slash && !IsDigit(e->text())) return true;
  // Limits typing only; pasted text can hold more slashes, which FiltrNPultExit allows for.
  if (slash && FiltrNPult->text().count('/') >= 2) return true;
  FilterEdited();
  return false;
}

void TTrafficTab::FilterEdited() {
  host_.StopTraffic();
  host_.Core().Engine().Filter().on.store(false);
  CheckFiltr->setChecked(false);
}

void TTrafficTab::FiltrNPultExit() {
  TTrafficFilter& filter = host_.Core().Engine().Filter();
  // Starts from the stored number, so parts that do not count keep their old values.
  std::array<uint8_t, 3> console = filter.Get().console;
  const QStringList parts = FiltrNPult->text().split('/');
  const int slashes = static_cast<int>(parts.size()) - 1;
  // A part counts when a "/" ends it, at most two such parts; the text after
  // the second "/" is the third part only when there is no further "/".
  const int stored = slashes == 2 ? 3 : std::min(slashes, 2);
  bool failed = false;
  // With 1/2/3 stored, "7/8/9" gives 7/8/9, "7/8" gives 7/2/3, "7/8/9/" gives 7/8/3, and "5"
  // changes nothing.
  for (int i = 0; i < stored; ++i) {
    bool ok = false;
    const int value = parts[i].toInt(&ok);
    if (!ok) failed = true;
    // Only the low byte is kept, so 300 becomes 44; a part that is not a number becomes 0 and
    // raises the message once the rest has been stored.
    console[static_cast<size_t>(i)] = ok ? static_cast<uint8_t>(value & 0xFF) : 0;
  }
  filter.SetConsole(console[0], console[1], console[2]);
  if (failed) host_.Okno(QString::fromUtf8(kFilterConvertError));
}

}  // namespace lorvex
