#include "shell/app/ServiceTab.h"

#include "service/ui/FrmMain.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/Engine.h"
#include "engine/Intake.h"
#include "shell/app/MessageBoxes.h"
#include "shell/app/RegistrationTab.h"
#include "shell/core/SortStringGrid.h"

namespace lorvex {

namespace {
const char* const kGridTitles[] = {"IP Адрес", "Порт прибора", "Пультовой N", "N стр.", "Выкл."};
constexpr int kGridWidths[] = {151, 114, 101, 73, 42};
// The column loops index kGridWidths and DeviceRow::cols up to this count, and the titles come
// from their own array, so a new column needs an entry in all three.
constexpr int kGridColumns = 5;
const char* const kGridHeading = "Зарегистрированные приборы";

// The page's texts.
const char* const kAlreadyOpen = "\"Удаленное обслуживание\" - уже открыто.";
// lorvex-ctl holds the one device under service.
const char* const kHeldByControl = "Прибор на обслуживании у lorvex-ctl, попробуйте позже.";
const char* const kInformCaption = "Сервер - \"Лорвекс\".";
const char* const kServiceCaption = "Внимание-возможен пропуск извещений при обновлении прошивки!";
const char* const kServiceQuestion =
    "На время обслуживания (ОБНОВЛЕНИЕ ПРОШИВКИ) - возможен сбой в доставке извещений! Исполнить?";
const char* const kDeleteCaption = "Приложение- <Сервер - \"Лорвекс\".>";
const char* const kDeleteQuestion = "Внимание - Зарегистрированный прибор будет удален! Исполнить?";
const char* const kSwitchOffQuestion = "Внимание - Этот прибор не будет охраняться! Исполнить?";
const char* const kBadCellIndex = "Ошибка преобразования \"GlNumStruct\"";
// Shown by DeleteRegistration when the cell number does not parse; the other commands show
// kBadCellIndex.
const char* const kBadCellIndexDelete = "Ошибка преобразования номера структуры";

// Where a new device waits for its first loading.
const char* const kInitialLoadingAddress = "10.0.3.1";
constexpr uint16_t kInitialLoadingPort = 5000;

// Positions in kGridTitles. eventFilter and SortBy use plain 2 and 3 for the console number and
// the cell number, so moving a column means changing them there as well.
constexpr int kColAddress = 0;
constexpr int kColConsole = 2;
constexpr int kColIndex = 3;
constexpr int kColDisabled = 4;
}  // namespace

TServiceTab::~TServiceTab() = default;

TServiceTab::TServiceTab(IFormHost& host, QWidget* page) : QObject(page), host_(host), page_(page) {
  auto* obsl = new QVBoxLayout(page);
  auto* heading = new QHBoxLayout;
  LabelObsl = new QLabel(page);
  LabelObsl->setObjectName("LabelObsl");
  Button5 = new QPushButton(QString::fromUtf8("Обновить таблицу"), page);
  Button5->setObjectName("Button5");
  heading->addWidget(LabelObsl);
  heading->addStretch();
  heading->addWidget(Button5);
  obsl->addLayout(heading);
  connect(Button5, &QPushButton::clicked, this, [this] { RefreshGrid(); });
  // Starts without rows; RefreshGrid sets their number from the table.
  StringGridIpAdr = new QTableWidget(0, kGridColumns, page);
  StringGridIpAdr->setObjectName("StringGridIpAdr");
  StringGridIpAdr->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridIpAdr->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGridIpAdr->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridIpAdr->verticalHeader()->setVisible(false);
  StringGridIpAdr->verticalHeader()->setDefaultSectionSize(20);
  for (int c = 0; c < kGridColumns; ++c) StringGridIpAdr->setColumnWidth(c, kGridWidths[c]);
  obsl->addWidget(StringGridIpAdr);
  // The menus take the grid as parent, so it must exist by now.
  BuildMenus();

  // A press on a data row makes the clicked cell current first, so that the
  // device menu acts on the clicked row; the right button opens the menu.
  StringGridIpAdr->viewport()->installEventFilter(this);
  // The event filter opens the menu on the press itself; Qt's own context menu handling is
  // switched off so that it does not act on the same click.
  StringGridIpAdr->setContextMenuPolicy(Qt::PreventContextMenu);
  StringGridIpAdr->horizontalHeader()->viewport()->installEventFilter(this);
  StringGridIpAdr->horizontalHeader()->setContextMenuPolicy(Qt::PreventContextMenu);
  StringGridIpAdr->horizontalHeader()->setSectionsClickable(false);
}

// addAction does not take ownership, so the menu is given as parent and the action is freed with
// it.
QAction* TServiceTab::AddItem(QMenu* menu, const char* name, const char* caption) {
  auto* a = new QAction(QString::fromUtf8(caption), menu);
  a->setObjectName(name);
  menu->addAction(a);
  return a;
}

void TServiceTab::BuildMenus() {
  PopupMenu2 = new QMenu(StringGridIpAdr);
  PopupMenu2->setObjectName("PopupMenu2");
  N5 = AddItem(PopupMenu2, "N5", "Открыть окно \"Обслуживание\"");
  PIC18F46201 = AddItem(PopupMenu2, "PIC18F46201", "Начальная загрузка");
  N7 = AddItem(PopupMenu2, "N7", "Удалить регистрацию");
  YesPodmen = AddItem(PopupMenu2, "YesPodmen", " Разрешить Подмену прибора");
  LANGSM1 = AddItem(PopupMenu2, "LANGSM1", "Запросить тип канала LAN/GSM");
  SIM11 = AddItem(PopupMenu2, "SIM11", "Запросить уровень сигн. SIM1");
  SIM21 = AddItem(PopupMenu2, "SIM21", "Запросить уровень сигн. SIM2");
  SIM12 = AddItem(PopupMenu2, "SIM12", "Запросить баланс SIM1");
  SIM22 = AddItem(PopupMenu2, "SIM22", "Запросить баланс SIM2");
  N4 = AddItem(PopupMenu2, "N4", "Выключить УОО за неуплату");
  N6 = AddItem(PopupMenu2, "N6", "Включить УОО");
  SetFiltr = AddItem(PopupMenu2, "SetFiltr", "Установить фильтр трафика");

  // A starting state only: PrepareDeviceMenu looks at the edition again each time the menu is
  // about to show, and at the two permissions once the registration page is set.
  PIC18F46201->setVisible(host_.Core().Edition().Manufacturer());
  N7->setVisible(false);
  YesPodmen->setVisible(false);
  SetDopFuncVisible(true);  // " Доп. Функции" starts ticked

  connect(PopupMenu2, &QMenu::aboutToShow, this, &TServiceTab::PrepareDeviceMenu);
  connect(N5, &QAction::triggered, this, &TServiceTab::OpenService);
  connect(PIC18F46201, &QAction::triggered, this, &TServiceTab::InitialLoading);
  connect(N7, &QAction::triggered, this, &TServiceTab::DeleteRegistration);
  connect(YesPodmen, &QAction::triggered, this, &TServiceTab::PermitSubstitution);
  const std::pair<QAction*, DopRequestKind> requests[] = {
      {LANGSM1, DopRequestKind::ChannelType}, {SIM11, DopRequestKind::SignalSim1},
      {SIM21, DopRequestKind::SignalSim2},    {SIM12, DopRequestKind::BalanceSim1},
      {SIM22, DopRequestKind::BalanceSim2}};
  // Before C++20 a structured binding cannot be captured by name, hence the capture with its own
  // copy, which also outlives the local array.
  for (const auto& [action, kind] : requests)
    connect(action, &QAction::triggered, this, [this, kind = kind] { DopRequestOnCurrent(kind); });
  connect(N4, &QAction::triggered, this, &TServiceTab::SwitchOff);
  connect(N6, &QAction::triggered, this, &TServiceTab::SwitchOn);
  connect(SetFiltr, &QAction::triggered, this, &TServiceTab::ChooseFilter);

  PopupMenu3 = new QMenu(StringGridIpAdr);
  PopupMenu3->setObjectName("PopupMenu3");
  MenuItemVozrast = AddItem(PopupMenu3, "MenuItemVozrast", "Сортировка по \"Возрастанию\"");
  MenuItemUbivan = AddItem(PopupMenu3, "MenuItemUbivan", "Сортировка по \"Убыванию\"");
  MenuItemVozrast->setData(sortColumn_);
  MenuItemUbivan->setData(sortKind_);
  connect(MenuItemVozrast, &QAction::triggered, this, [this] { SortBy(false); });
  connect(MenuItemUbivan, &QAction::triggered, this, [this] { SortBy(true); });
}

// N4 and N6 are shown and hidden together with the five requests, although they change the
// device's state and do not just query it.
void TServiceTab::SetDopFuncVisible(bool on) {
  for (QAction* a : {LANGSM1, SIM11, SIM21, SIM12, SIM22, N4, N6}) a->setVisible(on);
}

// Works at once, but with a registration page set PrepareDeviceMenu decides again from its check
// box at the next opening. The same holds for SetSubstitutionVisible.
void TServiceTab::SetDeleteOneVisible(bool on) { N7->setVisible(on); }

void TServiceTab::SetSubstitutionVisible(bool on) { YesPodmen->setVisible(on); }

// Reads the permissions at the moment of opening, so an item does not outlast a permission that
// has just lapsed. Without a registration page the last visibility set stays.
void TServiceTab::PrepareDeviceMenu() {
  PIC18F46201->setVisible(host_.Core().Edition().Manufacturer());
  if (registration_) {
    N7->setVisible(registration_->DeleteOneAllowed());
    YesPodmen->setVisible(registration_->SubstitutionAllowed());
  }
}

// Watches presses on the viewports of the grid and its header. Returning true swallows the press,
// which is done once a menu has been opened; false lets the widget handle it, so a left click
// still selects as usual.
bool TServiceTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint pos = me->position().toPoint();
  if (watched == StringGridIpAdr->horizontalHeader()->viewport()) {
    if (me->button() != Qt::RightButton) return false;
    // Kept for SortBy, which runs later, when a menu item is chosen. To the right of the last
    // column logicalIndexAt gives -1, so both items are greyed.
    headerColumn_ = StringGridIpAdr->horizontalHeader()->logicalIndexAt(pos);
    const bool sortable = headerColumn_ == 2 || headerColumn_ == 3;
    MenuItemVozrast->setEnabled(sortable);
    MenuItemUbivan->setEnabled(sortable);
    // popup returns at once and does not wait for the choice, so the filter is not held up.
    PopupMenu3->popup(me->globalPosition().toPoint());
    return true;
  }
  if (watched == StringGridIpAdr->viewport()) {
    const QModelIndex index = StringGridIpAdr->indexAt(pos);
    // A press below the last row has no valid index and leaves the current cell where it was.
    if (index.isValid()) StringGridIpAdr->setCurrentCell(index.row(), index.column());
    if (me->button() == Qt::RightButton) {
      PopupMenu2->popup(me->globalPosition().toPoint());
      return true;
    }
  }
  return false;
}

void TServiceTab::SortBy(bool descending) {
  if (headerColumn_ != 2 && headerColumn_ != 3) return;
  sortColumn_ = headerColumn_;
  // The cell number column adds kSortNumeric, since as text "10" would come before "9". Descending
  // on column 3 gives both flags together; ascending on column 2 gives 0.
  sortKind_ = (sortColumn_ == 3 ? kSortNumeric : 0) | (descending ? kSortDescending : 0);
  MenuItemVozrast->setData(sortColumn_);
  MenuItemUbivan->setData(sortKind_);
  SortGrid();
}

// Copies the texts out, sorts the copy and writes it back into the same items. Only text moves:
// the current cell stays at its position, so after a sort it may stand on another device.
void TServiceTab::SortGrid() {
  const int rowCount = StringGridIpAdr->rowCount();
  std::vector<TGridRow> rows(static_cast<std::size_t>(rowCount));
  for (int r = 0; r < rowCount; ++r) {
    rows[r].resize(kGridColumns);
    for (int c = 0; c < kGridColumns; ++c) rows[r][c] = CellText(r, c).toStdString();
  }
  SortGridRows(rows, sortColumn_, sortKind_);
  for (int r = 0; r < rowCount; ++r) {
    for (int c = 0; c < kGridColumns; ++c) {
      auto* item = StringGridIpAdr->item(r, c);
      if (!item) {
        item = new QTableWidgetItem;
        StringGridIpAdr->setItem(r, c, item);
      }
      item->setText(QString::fromStdString(rows[r][c]));
    }
  }
}

// Sets the column titles, then fills the grid and applies the current sort. The heading above the
// grid is set in the standard edition only.
void TServiceTab::FormShow() {
  QStringList titles;
  for (const char* t : kGridTitles) titles << QString::fromUtf8(t);
  StringGridIpAdr->setHorizontalHeaderLabels(titles);
  RefreshAndSort();
  if (host_.Core().Edition().Standard()) LabelObsl->setText(QString::fromUtf8(kGridHeading));
}

// A row not in use is written as empty texts in every column. That wipes what the grid row showed
// before, and CurrentIsDeviceRow recognises such a row by it.
void TServiceTab::WriteGridRow(int row, const DeviceRow& content) {
  for (int c = 0; c < kGridColumns; ++c) {
    QString text = content.inUse ? QString::fromStdString(content.cols[c]) : QString();
    auto* item = StringGridIpAdr->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      StringGridIpAdr->setItem(row, c, item);
    }
    item->setText(text);
  }
}

void TServiceTab::RefreshGrid() {
  gridRebuildScheduled_ = false;
  std::vector<DeviceRow> rows = host_.Core().Engine().DeviceRows();
  const std::size_t cells = std::max(rows.size(), host_.Core().Engine().CellCount());
  // One grid row per cell: the cells in use first, then empty rows.
  StringGridIpAdr->setRowCount(static_cast<int>(cells));
  DeviceRow empty;
  for (std::size_t r = 0; r < cells; ++r)
    WriteGridRow(static_cast<int>(r), r < rows.size() ? rows[r] : empty);
}

void TServiceTab::RefreshAndSort() {
  RefreshGrid();
  SortGrid();
}

// Finds the grid row by the cell number shown in it, because sorting may have moved it. The row is
// rewritten in place and the sort is not applied again, so rows do not jump while reports come in.
void TServiceTab::ApplyDeviceRow(uint16_t cell, const DeviceRow& row) {
  const QString index = QString::number(cell);
  auto matches = [&](int r) {
    auto* item = StringGridIpAdr->item(r, kColIndex);
    return item && item->text() == index;
  };
  int found = -1;
  // Shortcut for a grid still in cell order: cell 7 is looked for in row 7 first, and all rows are
  // searched only if another number stands there.
  if (cell < StringGridIpAdr->rowCount() && matches(cell)) {
    found = cell;
  } else {
    for (int r = 0; r < StringGridIpAdr->rowCount() && found < 0; ++r)
      if (matches(r)) found = r;
  }
  // A cell not shown yet, or one no longer in use, cannot be handled by rewriting one row and goes
  // to the rebuild.
  if (found >= 0 && row.inUse) {
    WriteGridRow(found, row);
    return;
  }
  // The table changed shape: rebuild once the queued reports are shown,
  // outside the report handling.
  if (!gridRebuildScheduled_) {
    // However many reports arrive before the timer fires, they lead to one rebuild. With `this` as
    // context the call is dropped if the page is destroyed first.
    gridRebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] { RefreshGrid(); });
  }
}

// Gives one text for each grid row, in the order shown; blank rows give empty strings.
std::vector<std::string> TServiceTab::ConsoleTexts() const {
  std::vector<std::string> out;
  for (int r = 0; r < StringGridIpAdr->rowCount(); ++r)
    out.push_back(CellText(r, kColConsole).toStdString());
  return out;
}

// A position without an item reads as empty text, so callers need no null test.
QString TServiceTab::CellText(int row, int column) const {
  const QTableWidgetItem* item = StringGridIpAdr->item(row, column);
  return item ? item->text() : QString();
}

// Needs both an address and a console number, so blank rows do not count. It shows no message;
// callers simply stop.
bool TServiceTab::CurrentIsDeviceRow() const {
  const int row = StringGridIpAdr->currentRow();
  if (row < 0) return false;
  return !CellText(row, kColAddress).isEmpty() && !CellText(row, kColConsole).isEmpty();
}

bool TServiceTab::CurrentCell(uint16_t& cell, const char* errorText) const {
  bool ok = false;
  const int row = StringGridIpAdr->currentRow();
  // With no current row `ok` stays false, and an empty text does not parse, so both end in the
  // error message.
  const uint value = row < 0 ? 0 : CellText(row, kColIndex).trimmed().toUInt(&ok, 10);
  // The range is tested before the cast: 65536 would otherwise wrap to 0 and name cell 0. On
  // failure `cell` is left as it was.
  if (!ok || value > 0xFFFF) {
    host_.Okno(QString::fromUtf8(errorText));
    return false;
  }
  cell = static_cast<uint16_t>(value);
  return true;
}

void TServiceTab::OpenService() {
  if (remoteServiceOpen) {
    TMessageBoxes::Inform(host_.DialogParent(), QString::fromUtf8(kInformCaption),
                          QString::fromUtf8(kAlreadyOpen));
    return;
  }
  if (!CurrentIsDeviceRow()) return;
  if (!TMessageBoxes::AskYesNo(host_.DialogParent(), QString::fromUtf8(kServiceCaption),
                               QString::fromUtf8(kServiceQuestion)))
    return;
  if (!AcquireSession()) return;
  uint16_t cell = 0;
  // The workstation link reports the start of service for the device.
  if (!CurrentCell(cell, kBadCellIndex) || !host_.Core().Engine().BeginService(cell)) {
    host_.Core().ServiceSession().Release();
    return;
  }
  remoteServiceOpen = true;
  ShowRemoteService();
}

void TServiceTab::InitialLoading() {
  if (remoteServiceOpen) {
    TMessageBoxes::Inform(host_.DialogParent(), QString::fromUtf8(kInformCaption),
                          QString::fromUtf8(kAlreadyOpen));
    return;
  }
  if (!AcquireSession()) return;
  TServiceTarget target;
  target.address = kInitialLoadingAddress;
  target.port = kInitialLoadingPort;
  target.interfaceIndex = 0;
  host_.Core().Engine().Service().SetTarget(target);
  remoteServiceOpen = true;
  ShowRemoteService();
}

void TServiceTab::SetRemoteServiceOpen(bool open) {
  if (remoteServiceOpen && !open &&
      host_.Core().ServiceSession().Holder().value_or("") == service::kHolderWindow)
    host_.Core().ServiceSession().Release();
  remoteServiceOpen = open;
}

void TServiceTab::ShowRemoteService() {
  if (!frmMain_) {
    frmMain_ = std::make_unique<TfrmMain>(host_.Core());
    frmMain_->onClosed = [this] { SetRemoteServiceOpen(false); };
  }
  frmMain_->Open();
}

bool TServiceTab::AcquireSession() {
  if (host_.Core().ServiceSession().TryAcquire(service::kHolderWindow)) return true;
  TMessageBoxes::Inform(host_.DialogParent(), QString::fromUtf8(kInformCaption),
                        QString::fromUtf8(kHeldByControl));
  return false;
}

void TServiceTab::DeleteRegistration() {
  if (!TMessageBoxes::AskYesNo(host_.DialogParent(), QString::fromUtf8(kDeleteCaption),
                               QString::fromUtf8(kDeleteQuestion)))
    return;
  uint16_t cell = 0;
  if (!CurrentCell(cell, kBadCellIndexDelete)) return;
  host_.Core().Engine().DeleteOne(cell);
  RefreshAndSort();
  if (registration_) registration_->ClearDeleteOne();
}

void TServiceTab::PermitSubstitution() {
  if (!CurrentIsDeviceRow()) return;
  uint16_t cell = 0;
  if (!CurrentCell(cell, kBadCellIndex)) return;
  host_.Core().Engine().PermitSubstitution(cell);
  if (registration_) registration_->ClearSubstitution();
}

void TServiceTab::DopRequestOnCurrent(DopRequestKind kind) {
  const int row = StringGridIpAdr->currentRow();
  if (row < 0 || CellText(row, kColIndex).isEmpty()) return;
  uint16_t cell = 0;
  if (!CurrentCell(cell, kBadCellIndex)) return;
  host_.Core().Engine().DopRequest(cell, kind);
}

void TServiceTab::SwitchOff() {
  if (!CurrentIsDeviceRow()) return;
  // Used only to put the mark in the grid; the device itself is looked up by its cell number.
  const int row = StringGridIpAdr->currentRow();
  if (!TMessageBoxes::AskYesNo(host_.DialogParent(), QString::fromUtf8(kProgramCaption),
                               QString::fromUtf8(kSwitchOffQuestion)))
    return;
  SetCurrentDisabled(row, true);
}

// Unlike switching off, this asks no question.
void TServiceTab::SwitchOn() {
  if (!CurrentIsDeviceRow()) return;
  SetCurrentDisabled(StringGridIpAdr->currentRow(), false);
}

void TServiceTab::SetCurrentDisabled(int row, bool disabled) {
  uint16_t cell = 0;
  if (!CurrentCell(cell, kBadCellIndex)) return;
  if (!host_.Core().Engine().SetDisabled(cell, disabled)) return;
  if (auto* item = StringGridIpAdr->item(row, kColDisabled))
    item->setText(disabled ? QStringLiteral("1") : QString());
}

void TServiceTab::ChooseFilter() {
  if (!CurrentIsDeviceRow()) return;
  uint16_t cell = 0;
  if (!CurrentCell(cell, kBadCellIndex)) return;
  const std::optional<TDeviceInfo> d = host_.Core().Engine().DeviceInfo(cell);
  if (!d) return;
  emit FilterChosen(cell, d->console[0], d->console[1], d->console[2]);
}


}  // namespace lorvex
