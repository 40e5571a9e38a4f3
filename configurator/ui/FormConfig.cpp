/*
 * Builds the configurator window and keeps its controls and the exchange's configuration image in
 * step. Edits go straight into the image, except that key texts reach it through StoreKeyTable(),
 * which also runs before the image is written or saved. In the other direction UpDate_1() redraws
 * the controls from the image, with filling_ set so that the change handlers don't store what is
 * merely being shown. A 50 ms timer drains the frame queue, then runs the exchange and the radio
 * part. Image data exists in one place only, so code that replaces the image must call UpDate_1()
 * afterwards.
 */
#include "configurator/ui/FormConfig.h"

#include "configurator/ui/FormConfigRadio.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "configurator/ConfigFile.h"
#include "shell/settings/SettingsFile.h"

namespace lorvex::configurator {

namespace {

// The window's fixed texts.
const char* const kCaption = "Конфигуратор прибора";
// The position in the list is the loop type stored in the image, so entries can't be reordered or
// inserted without changing the meaning of saved configurations.
const char* const kLoopTypes[] = {"Охранный", "Тревожный", "Пожарный", "Активный",
                                  "Неиспольз.", "Вход", "Коридор"};
// The fourth loop has one type more, at index 7; the first seven indexes mean the same as for the
// other loops.
const char* const kLoop4Types[] = {"Охранный", "Тревожный", "Пожарный", "Активный ",
                                   "Неиспольз.", "Вход", "Коридор", "Управление"};
// The index is the output mode kept in the image. ShowOutputMode() depends on it: mode 1 has no
// time, and modes 3 and 4 show theirs in sixteenths of a second.
const char* const kOutputModes[] = {"ПЦН", "Лампа", "Сирена", "Вкл. на время при снятии",
                                    "Вкл. на время при взятии"};
const char* const kAlways = "Всегда";
const char* const kRangeMessage = "Выход за границу диапазона.(>16)";
// Reading a grid back tests only whether a cell is empty, so the marks differ in spacing alone. A
// click writes kToggledMark, and the store that follows replaces it with the grid's own mark.
const char* const kCodeMark = "+";
const char* const kKeyMark = " +";
const char* const kToggledMark = "  +";
const char* const kDuplicateCaption = "Такой ключ уже есть";
const char* const kDuplicateText = "Удалить старый?";

constexpr int kWidth = 670;
// Row 0 of each grid holds the headings, so the records start at row 1.
constexpr int kCodeRows = kCodeCount + 1;
constexpr int kKeyRows = kKeyCount + 1;
// Shared by both grids: the code grid uses columns 0 to 10, the key grid 0 to 9.
constexpr int kColumns = 11;

// A hook set here takes the place of the message boxes in Ask() and Inform(), and FileHook() does
// the same for the file dialogs. The static is shared by all windows of the process.
TFormConfig::TAskHook& AskHook() {
  static TFormConfig::TAskHook hook;
  return hook;
}
TFormConfig::TFileHook& FileHook() {
  static TFormConfig::TFileHook hook;
  return hook;
}

bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

// A hook decides first. On the offscreen platform, where nobody could close a modal box, the
// answer is no, so a caller must treat false as the choice that changes nothing.
bool Ask(QWidget* parent, const QString& caption, const QString& text, bool okCancel) {
  if (AskHook()) return AskHook()(caption, text);
  if (Offscreen()) return false;
  const auto yes = okCancel ? QMessageBox::Ok : QMessageBox::Yes;
  const auto no = okCancel ? QMessageBox::Cancel : QMessageBox::No;
  return QMessageBox::question(parent, caption, text, yes | no) == yes;
}

// The hook gets the text too, but its answer is dropped, as there is nothing to choose.
void Inform(QWidget* parent, const QString& caption, const QString& text) {
  if (AskHook()) {
    AskHook()(caption, text);
    return;
  }
  if (!Offscreen()) QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The object name is more than a label: WriteHeadings() finds some of its labels by it.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QCheckBox* Box(const char* name, const QString& caption) { return Named(new QCheckBox(caption), name); }

// The grids: no text editing except where a delegate allows it.
class TCodeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Limits the in-place editor to four digits. The validator belongs to the editor and is
  // destroyed with it.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, o, i);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setMaxLength(4);
      e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), e));
    }
    return w;
  }
};

QTableWidget* Grid(const char* name, int rows) {
  auto* g = Named(new QTableWidget(rows, kColumns), name);
  g->horizontalHeader()->hide();
  g->verticalHeader()->hide();
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Every cell gets an item up front, because Cell() and SetCell() use the item without a null
  // test.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kColumns; ++c) g->setItem(r, c, new QTableWidgetItem());
  g->horizontalHeader()->setDefaultSectionSize(40);
  g->setColumnWidth(1, 84);
  g->setColumnWidth(2, 70);
  return g;
}

// The row and column must lie inside the grid; item() returns null outside it.
QString Cell(QTableWidget* g, int r, int c) { return g->item(r, c)->text(); }
void SetCell(QTableWidget* g, int r, int c, const QString& t) { g->item(r, c)->setText(t); }

}  // namespace

// What the exchange shows, drawn into the window's controls.
class TFormConfig::TView final : public IConfigView {
 public:
  explicit TView(TFormConfig& f) : f_(f) {}
  void TitleChanged(std::string_view t) override { f_.Label6->setText(Q(t)); }
  void StatusChanged(std::string_view s) override { f_.LabelBagRielta->setText(Q(s)); }
  void ProgressChanged(int p, int max) override {
    f_.ProgressBar1->setMaximum(max);
    f_.ProgressBar1->setValue(p);
  }
  void ButtonsEnabled(bool on) override { f_.ButtonsEnabled(on); }
  void ReadEnabled(bool on) override { f_.ButtonRead->setEnabled(on); }
  // Tab 2 is the codes page, which ties this number to the order of the addTab() calls in the
  // constructor.
  void LayoutType250() override {
    f_.PageControl1->setTabVisible(2, true);
    for (int i = 0; i < 4; ++i) {
      f_.EditTimeIn[i]->show();
      f_.EditTimeOut[i]->show();
    }
    f_.EditTimeRele1->show();
    f_.EditTimeRele2->show();
    f_.CheckBox1->show();
    f_.CheckBox2->show();
    f_.resize(kWidth, 670);
    f_.ProgressBar1->setMaximum(static_cast<int>(kImageSize));
  }
  void ShowImage() override { f_.UpDate_1(); }
  void KeyArrived(std::string_view text) override {
    f_.EditKey->setText(Q(text));
    // WriteKey() works from keyBytes_, so a key from the reader and one typed by hand go the same
    // way from here on.
    f_.keyBytes_ = f_.exchange_.KeyBytes();
    f_.ButtonWriteKey->show();
    f_.PanelSetKey->hide();
    f_.ButtonStopKey->hide();
  }
  void KeyHintsHidden() override {
    f_.Label41->hide();
    f_.Label42->hide();
  }
  bool AskContinue() override {
    return Ask(&f_, Q(kTextNoAnswerCaption), Q(kTextNoAnswerQuestion), true);
  }

 private:
  TFormConfig& f_;
};

void TFormConfig::SetAskHook(TAskHook hook) { AskHook() = std::move(hook); }
void TFormConfig::SetFileHook(TFileHook hook) { FileHook() = std::move(hook); }

// The parts are chained: the radio part wraps this window's view, and the exchange reports to the
// wrapped view. Members are initialised in the order the class declares them, so view_, radio_ and
// exchange_ must be declared in that order.
TFormConfig::TFormConfig(service::TServiceExchange& service, TConfigFrameQueue& queue,
                         TSettingsFile* settings, std::string dataDir, bool surGard, QWidget* parent)
    : QMainWindow(parent),
      queue_(queue),
      settings_(settings),
      dataDir_(std::move(dataDir)),
      surGard_(surGard),
      view_(std::make_unique<TView>(*this)),
      radio_(std::make_unique<TFormConfigRadio>(service, *view_)),
      exchange_(service, radio_->View()) {
  setObjectName("FormConfig");
  setWindowTitle(QString::fromUtf8(kCaption));

  QMenu* file = menuBar()->addMenu("Файл");
  QAction* load = file->addAction("Считать");
  load->setObjectName("MenuLoad");
  QAction* save = file->addAction("Сохранить");
  save->setObjectName("MenuSave");
  connect(load, &QAction::triggered, this, &TFormConfig::LoadFile);
  connect(save, &QAction::triggered, this, &TFormConfig::SaveFile);

  auto* central = new QWidget;
  auto* top = new QVBoxLayout(central);
  auto* row = new QHBoxLayout;
  ButtonRead = Named(new QPushButton("Считать"), "ButtonRead");
  ButtonWrite = Named(new QPushButton("Записать в УО"), "ButtonWrite");
  ButtonRead->setEnabled(false);
  ButtonWrite->setEnabled(false);
  Label6 = Named(new QLabel, "Label6");
  Label6->setStyleSheet("font-weight: bold; color: blue;");
  LabelTmp = Named(new QLabel, "LabelTmp");
  LabelTmp->hide();
  row->addWidget(ButtonRead);
  row->addWidget(ButtonWrite);
  connect(ButtonRead, &QPushButton::clicked, this, [this] { exchange_.ButtonReadClick(); });
  // The key grid is stored first, so that the image being written holds what the grid shows.
  connect(ButtonWrite, &QPushButton::clicked, this, [this] {
    StoreKeyTable();
    exchange_.ButtonWriteClick();
  });
  row->addWidget(Label6, 1);
  row->addWidget(LabelTmp);
  top->addLayout(row);
  auto* row2 = new QHBoxLayout;
  LabelBagRielta = Named(new QLabel, "LabelBagRielta");
  LabelBagRielta->setStyleSheet("font-weight: bold; color: maroon;");
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setMaximum(static_cast<int>(kImageSize));
  ProgressBar1->setValue(0);
  row2->addWidget(LabelBagRielta, 1);
  row2->addWidget(ProgressBar1, 1);
  top->addLayout(row2);

  PageControl1 = Named(new QTabWidget, "PageControl1");
  // Building a page also creates the controls the later code uses. The order of the tabs is fixed
  // by LayoutType250(), which addresses the codes page by number.
  PageControl1->addTab(BuildParamsPage(), "Парам. && пр.ШС");
  PageControl1->addTab(BuildKeysPage(), "Ключи");
  PageControl1->addTab(BuildCodesPage(), "Коды");
  PageControl1->addTab(BuildRieltaPage(), "БРШС \"Риэлта\"");
  PageControl1->addTab(BuildAstraPage(), "\"Астра - РР\"");
  PageControl1->hide();
  top->addWidget(PageControl1, 1);
  setCentralWidget(central);

  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(TConfigExchange::kTickMs);
  // The order lets one tick carry a frame all the way: it is taken from the queue, the exchange
  // acts on it, and the radio part can start a transfer handed over in that same tick.
  connect(Timer1, &QTimer::timeout, this, [this] {
    Drain();
    exchange_.Timer1Timer();
    radio_->Tick();
  });
  Timer1->start();
  Timer2 = Named(new QTimer(this), "Timer2");
  Timer2->setInterval(1000);
  Timer3 = Named(new QTimer(this), "Timer3");
  Timer3->setInterval(10000);
  // Frames are taken at once, not only at the next tick.
  queue_.SetNotify([this] { QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection); });
  // Connected only after the tabs are added, since adding the first one changes the current index
  // while Timer3 doesn't exist yet. Leaving a page stores the key grid.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    Timer3->stop();
    StoreKeyTable();
  });

  // "Width" (default 638) is written on closing, but the window keeps its
  // own width.
  int left = 27, topPos = 104, height = 800;
  // Without a settings object the defaults above stay in force.
  if (settings_) {
    left = settings_->ReadInt("Config", "Left", left);
    topPos = settings_->ReadInt("Config", "Top", topPos);
    height = settings_->ReadInt("Config", "Height", height);
  }
  move(left, topPos);
  resize(kWidth, height);
  // Needs the finished pages, as it fills grids and looks up labels that belong to this window
  // only once the central widget is set.
  WriteHeadings();
  // Comes last because it is handed controls that exist only after the pages and timers have been
  // built.
  radio_->Attach(exchange_, {ButtonRead, ButtonWrite, LabelBagRielta, ProgressBar1, PageControl1, Timer2,
                             CheckBRHSen, CheckAstraEn});
}

// The notify callback captures this window, and the queue is owned elsewhere and may outlive it,
// so the callback is taken away before the members go.
TFormConfig::~TFormConfig() { queue_.SetNotify({}); }

QWidget* TFormConfig::BuildParamsPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->addWidget(new QLabel("Тип шл./раздела"), 0, 1);
  grid->addWidget(new QLabel("Время в секундах"), 0, 2, 1, 2);
  grid->addWidget(new QLabel("Вход"), 1, 2);
  grid->addWidget(new QLabel("Выход"), 1, 3);
  grid->addWidget(new QLabel("Вых."), 0, 4);
  grid->addWidget(new QLabel("1    2"), 1, 4, 1, 2);
  grid->addWidget(new QLabel("Внутр."), 0, 6);
  grid->addWidget(new QLabel("зв. сигн."), 1, 6);
  const std::array<const char*, 4> shl = {"ComboBoxTypeShl1", "ComboBoxTypeShl2", "ComboBoxTypeShl3",
                                          "ComboBoxTypeShl4"};
  for (int i = 0; i < 4; ++i) {
    const int r = 2 + i;
    const std::string n = std::to_string(i + 1);
    grid->addWidget(new QLabel(QString("ШС%1").arg(i + 1)), r, 0);
    auto* combo = Named(new QComboBox, shl[i]);
    combo->setEditable(true);
    const int count = i == 3 ? 8 : 7;
    // The items go in before the signal is connected. Adding the first one selects it, and a
    // connected handler would store that as an edit.
    for (int k = 0; k < count; ++k) combo->addItem(i == 3 ? kLoop4Types[k] : kLoopTypes[k]);
    ComboBoxTypeShl[i] = combo;
    // The names run opposite to the headings: EditTimeOut stands under "Вход" and edits the byte
    // at kLoopTimeEntry, while EditTimeIn stands under "Выход" and edits kLoopTimeExit. The
    // offset, not the name, says which time a field holds.
    EditTimeOut[i] = Named(new QLineEdit, ("EditTimeOut" + n).c_str());
    EditTimeIn[i] = Named(new QLineEdit, ("EditTimeIn" + n).c_str());
    CheckRele1[i] = Box(("CheckRele1" + n).c_str(), QString());
    CheckRele2[i] = Box(("CheckRele2" + n).c_str(), QString());
    CheckSound[i] = Box(("CheckSound" + n).c_str(), QString());
    grid->addWidget(combo, r, 1);
    grid->addWidget(EditTimeOut[i], r, 2);
    grid->addWidget(EditTimeIn[i], r, 3);
    grid->addWidget(CheckRele1[i], r, 4);
    grid->addWidget(CheckRele2[i], r, 5);
    grid->addWidget(CheckSound[i], r, 6);

    // The combo is editable, so this also runs on each typed letter. "Пожарный" is found at index
    // 2 and stored as 2; a text that matches no entry exactly is stored as 255. ChSTrevVkl() works
    // on the image, so ShowTimes() redraws the fields afterwards.
    connect(combo, &QComboBox::currentTextChanged, this, [this, i](const QString& text) {
      if (filling_) return;
      ResetProgress();
      const int index = ComboBoxTypeShl[i]->findText(text, Qt::MatchExactly);
      exchange_.Image().SetLoopType(i, index < 0 ? 255 : static_cast<uint8_t>(index));
      exchange_.Image().ChSTrevVkl(i);
      ShowTimes();
    });
    connect(EditTimeOut[i], &QLineEdit::editingFinished, this,
            [this, i] { LeaveTimeField(EditTimeOut[i], off::kLoopTimeEntry + i, nullptr); });
    connect(EditTimeIn[i], &QLineEdit::editingFinished, this,
            [this, i] { LeaveTimeField(EditTimeIn[i], off::kLoopTimeExit + i, nullptr); });
    const std::array<std::pair<QCheckBox*, std::size_t>, 3> maps = {
        std::pair{CheckRele1[i], off::kRele1Map}, std::pair{CheckRele2[i], off::kRele2Map},
        std::pair{CheckSound[i], off::kSoundMap}};
    // Loop i owns bit i in each of the three maps, so the third loop is 1 << 2 = 4. The offset is
    // captured by an initialiser, which gives the lambda its own copy of the structured binding.
    for (auto [box, offset] : maps)
      connect(box, &QCheckBox::toggled, this, [this, i, offset = offset](bool on) {
        if (filling_) return;
        ResetProgress();
        exchange_.Image().SetBit(offset, static_cast<uint8_t>(1u << i), on);
      });
  }

  auto* outputs = new QGroupBox;
  auto* og = new QGridLayout(outputs);
  og->addWidget(new QLabel("Тип"), 0, 1);
  og->addWidget(new QLabel("Время"), 0, 2);
  ComboBoxTypeRele1 = Named(new QComboBox, "ComboBoxTypeRele1");
  ComboBoxTypeRele2 = Named(new QComboBox, "ComboBoxTypeRele2");
  EditTimeRele1 = Named(new QLineEdit, "EditTimeRele1");
  EditTimeRele2 = Named(new QLineEdit, "EditTimeRele2");
  LabelRele1 = Named(new QLabel("c"), "LabelRele1");
  LabelRele2 = Named(new QLabel("c"), "LabelRele2");
  CheckBox1 = Box("CheckBox1", kAlways);
  CheckBox2 = Box("CheckBox2", kAlways);
  const std::array<QComboBox*, 2> modes = {ComboBoxTypeRele1, ComboBoxTypeRele2};
  const std::array<QLineEdit*, 2> times = {EditTimeRele1, EditTimeRele2};
  const std::array<QLabel*, 2> units = {LabelRele1, LabelRele2};
  const std::array<QCheckBox*, 2> always = {CheckBox1, CheckBox2};
  for (int o = 0; o < 2; ++o) {
    // As with the loop types, filling the list before connecting keeps the first automatic
    // selection out of the image.
    for (const char* m : kOutputModes) modes[o]->addItem(m);
    og->addWidget(new QLabel(QString("Вых.%1").arg(o + 1)), 1 + o, 0);
    og->addWidget(modes[o], 1 + o, 1);
    og->addWidget(times[o], 1 + o, 2);
    og->addWidget(units[o], 1 + o, 3);
    og->addWidget(always[o], 1 + o, 4);
    connect(modes[o], &QComboBox::currentIndexChanged, this, [this, o](int index) {
      // An index of -1 means that nothing is selected; it is no mode and would be stored as 255.
      if (filling_ || index < 0) return;
      ResetProgress();
      exchange_.Image().SetOutputMode(o, static_cast<uint8_t>(index));
      ShowOutputMode(o);
    });
    const std::size_t offset = o == 0 ? off::kRele1Time : off::kRele2Time;
    // The arrays of pointers are captured by value, because they are locals of this method and are
    // gone by the time the signal fires.
    connect(times[o], &QLineEdit::editingFinished, this,
            [this, o, offset, times, always] { LeaveTimeField(times[o], offset, always[o]); });
    connect(always[o], &QCheckBox::toggled, this, [this, o, times](bool on) {
      if (!filling_ && on) times[o]->setText("255");
    });
  }
  og->addWidget(new QLabel("Внутренний звуковой сигн."), 3, 0, 1, 2);
  EditTimeSound = Named(new QLineEdit, "EditTimeSound");
  CheckBox3 = Box("CheckBox3", kAlways);
  og->addWidget(EditTimeSound, 3, 2);
  og->addWidget(new QLabel("с"), 3, 3);
  og->addWidget(CheckBox3, 3, 4);
  connect(EditTimeSound, &QLineEdit::editingFinished, this,
          [this] { LeaveTimeField(EditTimeSound, off::kSoundTime, CheckBox3); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this](bool on) {
    if (!filling_ && on) EditTimeSound->setText("255");
  });
  CheckGrafikOxr = Box("CheckGrafikOxr", "Взятие согласно \"Графика охраны\".");
  og->addWidget(CheckGrafikOxr, 4, 0, 1, 5);
  connect(CheckGrafikOxr, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    ResetProgress();
    // The schedule option is the top bit of the byte at kRele1Mode, so it is set by mask and
    // leaves the other bits alone.
    exchange_.Image().SetBit(off::kRele1Mode, 0x80, on);
  });
  grid->addWidget(outputs, 6, 0, 1, 7);

  auto* periods = new QGridLayout;
  PeriodEthern = Named(new QLineEdit, "PeriodEthern");
  PeriodGSM = Named(new QLineEdit, "PeriodGSM");
  Label16 = Named(new QLabel(kRangeMessage), "Label16");
  Label16->setStyleSheet("color: red;");
  Label16->hide();
  periods->addWidget(new QLabel("Период Ethernet Тлг."), 0, 0);
  periods->addWidget(PeriodEthern, 0, 1);
  periods->addWidget(new QLabel("с"), 0, 2);
  periods->addWidget(Label16, 1, 0, 1, 3);
  periods->addWidget(new QLabel("Период GSM Тлг."), 2, 0);
  periods->addWidget(PeriodGSM, 2, 1);
  periods->addWidget(new QLabel("с"), 2, 2);
  // The filter sees each key press before the field does, so PeriodKey() can refuse it. The range
  // proper is enforced when the field is left.
  PeriodEthern->installEventFilter(this);
  PeriodGSM->installEventFilter(this);
  // The Ethernet period is held within 14 to 16 seconds, and the GSM period below within 15 to 60.
  connect(PeriodEthern, &QLineEdit::editingFinished, this,
          [this] { LeavePeriod(PeriodEthern, off::kPeriodEthern, 14, 16); });
  connect(PeriodGSM, &QLineEdit::editingFinished, this,
          [this] { LeavePeriod(PeriodGSM, off::kPeriodGsm, 15, 60); });
  grid->addLayout(periods, 7, 0, 1, 3);

  auto* light = new QGroupBox("Подсветка дисплея ");
  auto* lv = new QVBoxLayout(light);
  Vsegda = Box("Vsegda", "Вкл. всегда");
  PoKnopkam = Box("PoKnopkam", "по клавиатуре");
  PoSobit = Box("PoSobit", "по событиям");
  lv->addWidget(Vsegda);
  lv->addWidget(PoKnopkam);
  lv->addWidget(PoSobit);
  grid->addWidget(light, 7, 3, 1, 4);
  const std::array<std::pair<QCheckBox*, uint8_t>, 3> flagsA = {
      std::pair{Vsegda, flagA::kBacklightAlways}, std::pair{PoKnopkam, flagA::kBacklightKeys},
      std::pair{PoSobit, flagA::kBacklightEvents}};
  // Each box owns one mask of the shared flags byte, so a toggle changes that flag and no other.
  for (auto [box, mask] : flagsA)
    connect(box, &QCheckBox::toggled, this, [this, mask = mask](bool on) {
      if (filling_) return;
      ResetProgress();
      exchange_.Image().SetBit(off::kFlagsA, mask, on);
    });

  auto* options = new QVBoxLayout;
  AnalTamper = Box("AnalTamper", "Взятие с \"Открытым корпусом\"");
  CheckVzNarSv = Box("CheckVzNarSv", "Взятие с \"Нарушением связи\"");
  CheckNapadenAvt = Box("CheckNapadenAvt", "Автомат. перевзятие после \"Нападения\"");
  CheckRemoteLight = Box("CheckRemoteLight", "Инверсия выносного светодиода");
  CheckBoxSurGardEn = Box("CheckBoxSurGardEn", "SurGard (Разделы Вкл.)");
  CheckBoxSob_Avar = Box("CheckBoxSob_Avar", "Откл. выдачу события после Аварии");
  const std::array<std::pair<QCheckBox*, uint8_t>, 6> flagsB = {
      std::pair{AnalTamper, flagB::kOpenCase},        std::pair{CheckVzNarSv, flagB::kLinkFault},
      std::pair{CheckNapadenAvt, flagB::kAutoRearm},  std::pair{CheckRemoteLight, flagB::kRemoteLedInverse},
      std::pair{CheckBoxSurGardEn, flagB::kSurGardSections}, std::pair{CheckBoxSob_Avar, flagB::kNoEventAfterAlarm}};
  for (auto [box, mask] : flagsB) {
    options->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this, mask = mask](bool on) {
      if (filling_) return;
      ResetProgress();
      exchange_.Image().SetBit(off::kFlagsB, mask, on);
    });
  }
  grid->addLayout(options, 8, 0, 1, 7);

  PanelVzNarSvExit = Named(new QGroupBox, "PanelVzNarSvExit");
  auto* wv = new QVBoxLayout(PanelVzNarSvExit);
  wv->addWidget(new QLabel("Внимание!"));
  wv->addWidget(new QLabel("Взятие с наруш.связи только для"));
  wv->addWidget(new QLabel("отладки и \"Автономного режима\"."));
  auto* ok = Named(new QPushButton("OK"), "ButtonVzNarSvOk");
  wv->addWidget(ok);
  PanelVzNarSvExit->hide();
  grid->addWidget(PanelVzNarSvExit, 9, 0, 1, 7);
  // The warning appears when the operator ticks the box, not when an image that already has the
  // flag is shown.
  connect(CheckVzNarSv, &QCheckBox::toggled, this, [this](bool on) {
    if (!filling_ && on) PanelVzNarSvExit->show();
  });
  connect(ok, &QPushButton::clicked, PanelVzNarSvExit, &QWidget::hide);
  grid->setRowStretch(10, 1);
  return page;
}

QWidget* TFormConfig::BuildKeysPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* heads = new QHBoxLayout;
  auto* arm = Named(new QLabel, "LabelKeyArm");
  auto* disarm = Named(new QLabel, "LabelKeyDisarm");
  heads->addWidget(arm);
  heads->addWidget(disarm);
  v->addLayout(heads);
  StringGridKey = Grid("StringGridKey", kKeyRows);
  v->addWidget(StringGridKey, 1);
  // Row 0 holds headings. A click on the key text starts a reading for that row; columns 2 to 5
  // and 6 to 9 are the two groups of marks, and 6 is passed as the start of the group that may be
  // limited to one mark.
  connect(StringGridKey, &QTableWidget::cellClicked, this, [this](int r, int c) {
    if (r < 1) return;
    if (c == 1) {
      StartKeyRead();
      return;
    }
    if (c >= 2 && c <= 9) {
      ToggleMark(StringGridKey, r, c, 6, kToggledMark);
      StoreKeyTable();
    }
  });

  auto* buttons = new QHBoxLayout;
  ButtonKey = Named(new QPushButton("Считать ключ"), "ButtonKey");
  ButtonKey->setEnabled(false);
  Button2 = Named(new QPushButton("Удалить"), "Button2");
  KeyDS1990 = Box("KeyDS1990", "Поддержка ключей DS1990");
  BrelokCheck = Box("BrelokCheck", "Брелок");
  buttons->addWidget(ButtonKey);
  buttons->addWidget(Button2);
  buttons->addWidget(KeyDS1990);
  buttons->addWidget(BrelokCheck);
  v->addLayout(buttons);
  Label41 = Named(new QLabel("Прежде чем прописывать брелок или ТМ,"), "Label41");
  Label42 = Named(new QLabel("требуется записать данную установку в УО."), "Label42");
  Label41->hide();
  Label42->hide();
  v->addWidget(Label41);
  v->addWidget(Label42);
  connect(ButtonKey, &QPushButton::clicked, this, &TFormConfig::StartKeyRead);
  connect(Button2, &QPushButton::clicked, this, &TFormConfig::DeleteKey);
  // This listens to clicked, not toggled, so it runs for the operator alone: neither UpDate_1()
  // nor the unticking of the other box sets it off. That is why it needs no filling_ test.
  connect(KeyDS1990, &QCheckBox::clicked, this, [this](bool on) {
    ResetProgress();
    exchange_.Image().SetDs1990(on);
    if (on) BrelokCheck->setChecked(false);
  });
  connect(BrelokCheck, &QCheckBox::clicked, this, [this](bool on) {
    ResetProgress();
    exchange_.Image().SetFob(on);
    if (on) KeyDS1990->setChecked(false);
    Label41->show();
    Label42->show();
  });

  PanelKey = Named(new QGroupBox, "PanelKey");
  auto* pk = new QVBoxLayout(PanelKey);
  EditKey = Named(new QLineEdit, "EditKey");
  EditKey->setMaxLength(16);
  // The pattern accepts fewer than 16 digits so that typing is possible at all; KeyEntered()
  // checks the full length.
  EditKey->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,16}"), EditKey));
  ButtonStopKey = Named(new QPushButton("Остановить"), "ButtonStopKey");
  ButtonWriteKey = Named(new QPushButton("Записать"), "ButtonWriteKey");
  ButtonWriteKey->hide();
  PanelSetKey = Named(new QGroupBox, "PanelSetKey");
  auto* ps = new QVBoxLayout(PanelSetKey);
  for (const char* t : {"Поднесите ключ", "к считывателю", "или введите код", "из 16 символов",
                        "и нажмите \"Enter\"."})
    ps->addWidget(new QLabel(t));
  pk->addWidget(PanelSetKey);
  pk->addWidget(EditKey);
  pk->addWidget(ButtonStopKey);
  pk->addWidget(ButtonWriteKey);
  PanelKey->hide();
  v->addWidget(PanelKey);
  connect(EditKey, &QLineEdit::returnPressed, this, &TFormConfig::KeyEntered);
  connect(ButtonStopKey, &QPushButton::clicked, this, &TFormConfig::StopKey);
  connect(ButtonWriteKey, &QPushButton::clicked, this, &TFormConfig::WriteKey);
  return page;
}

QWidget* TFormConfig::BuildCodesPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* heads = new QHBoxLayout;
  heads->addWidget(Named(new QLabel, "LabelCodeArm"));
  heads->addWidget(Named(new QLabel, "LabelCodeDisarm"));
  v->addLayout(heads);
  StringGridCode = Grid("StringGridCode", kCodeRows);
  StringGridCode->setItemDelegate(new TCodeDelegate(StringGridCode));
  StringGridCode->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
  for (int r = 0; r < kCodeRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      QTableWidgetItem* it = StringGridCode->item(r, c);
      // In the first row the second column holds the fixed text "Код Уст", so it can't be edited.
      // The flags are set before cellChanged is connected, because changing an item's flags counts
      // as a change of the cell and would store the grid.
      const bool editable = r >= 1 && (c == 1 || (c == 2 && r != 1));
      it->setFlags(editable ? it->flags() | Qt::ItemIsEditable : it->flags() & ~Qt::ItemIsEditable);
    }
  v->addWidget(StringGridCode, 1);
  connect(StringGridCode, &QTableWidget::cellClicked, this, [this](int r, int c) {
    // Columns 3 to 6 and 7 to 10 are the two groups of marks, one column further right than in the
    // key grid.
    if (r < 1 || c < 3 || c > 10) return;
    ToggleMark(StringGridCode, r, c, 7, kToggledMark);
    StoreCodeTable();
  });
  connect(StringGridCode, &QTableWidget::cellChanged, this, [this](int r, int c) {
    // Covers typed text only; marks are stored by the click handler. The filling_ test keeps
    // UpDate_1() from storing a half-drawn grid over the image it is drawing.
    if (!filling_ && r >= 1 && (c == 1 || c == 2)) StoreCodeTable();
  });
  return page;
}

QWidget* TFormConfig::BuildRieltaPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  CheckBRHSen = Box("CheckBRHSen", "Подключить БРШС");
  v->addWidget(CheckBRHSen);
  auto* adr = new QHBoxLayout;
  adr->addWidget(new QLabel("Адрес БРШС:"));
  for (int i = 0; i < 3; ++i) {
    CheckAdrRielt[i] = Box(("CheckAdrRielt_" + std::to_string(i)).c_str(), QString(" %1").arg(i + 1));
    CheckAdrRielt[i]->setEnabled(false);
    adr->addWidget(CheckAdrRielt[i]);
    connect(CheckAdrRielt[i], &QCheckBox::toggled, this, [this, i](bool on) {
      if (filling_) return;
      ResetProgress();
      // The three address boxes use bits 0x10, 0x20 and 0x40 of the flags byte.
      exchange_.Image().SetBit(off::kFlagsA, static_cast<uint8_t>(0x10u << i), on);
    });
  }
  v->addLayout(adr);
  v->addWidget(radio_->Page(TRadioKind::Rielta), 1);
  connect(CheckBRHSen, &QCheckBox::toggled, this, [this](bool on) {
    // Stands before the filling_ test on purpose: the address boxes have to follow this box when
    // an image is shown as well.
    for (QCheckBox* b : CheckAdrRielt) b->setEnabled(on);
    if (filling_) return;
    ResetProgress();
    exchange_.Image().SetRielta(on);
    // Unticking the Astra box runs its handler, which clears the Astra setting in the image. It
    // stops there, since each handler touches the other box only when its own is switched on.
    if (on) CheckAstraEn->setChecked(false);
  });
  return page;
}

QWidget* TFormConfig::BuildAstraPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  CheckAstraEn = Box("CheckAstraEn", "Подключить  \"Астра - РР\"");
  v->addWidget(CheckAstraEn);
  v->addWidget(radio_->Page(TRadioKind::Astra), 1);
  connect(CheckAstraEn, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    ResetProgress();
    exchange_.Image().SetAstra(on);
    if (on) CheckBRHSen->setChecked(false);
  });
  return page;
}

// With surGard_ set, the first four mark columns mean arming and disarming, and the second four
// mean a section number counted from 0. Otherwise both groups are loops counted from 1.
void TFormConfig::WriteHeadings() {
  const char* codeArm = surGard_ ? "Вз./Сн." : "Взятие";
  const char* codeDisarm = surGard_ ? "N-Разд." : "Снятие";
  const char* keyArm = surGard_ ? "      Вз./Сн." : "Взятие ШС";
  const char* keyDisarm = surGard_ ? "      N-Разд." : "Снятие  ШС";
  findChild<QLabel*>("LabelCodeArm")->setText(codeArm);
  findChild<QLabel*>("LabelCodeDisarm")->setText(codeDisarm);
  findChild<QLabel*>("LabelKeyArm")->setText(keyArm);
  findChild<QLabel*>("LabelKeyDisarm")->setText(keyDisarm);
  // Writing "Код Уст" into row 1 would otherwise count as an edit and store the grid.
  filling_ = true;
  SetCell(StringGridCode, 0, 0, "п/н");
  SetCell(StringGridCode, 0, 1, "Код");
  SetCell(StringGridCode, 0, 2, "К.Прин.");
  for (int i = 0; i < 4; ++i) {
    SetCell(StringGridCode, 0, 3 + i, QString(" %1").arg(i + 1));
    SetCell(StringGridCode, 0, 7 + i, QString(" %1").arg(surGard_ ? i : i + 1));
    SetCell(StringGridKey, 0, 2 + i, QString(" %1").arg(i + 1));
    SetCell(StringGridKey, 0, 6 + i, QString(" %1").arg(surGard_ ? i : i + 1));
  }
  SetCell(StringGridKey, 0, 1, "Код");
  // Codes and keys share one numbering. Code rows 1, 2, 3 and 4 show 0, 1, 3 and 5, and key rows
  // 1, 2 and 3 show 2, 4 and 6, so no number appears in both grids.
  for (int r = 1; r < kCodeRows; ++r) SetCell(StringGridCode, r, 0, QString::number(r == 1 ? 0 : 2 * (r - 1) - 1));
  SetCell(StringGridCode, 1, 2, "Код Уст");
  for (int k = 1; k < kKeyRows; ++k) SetCell(StringGridKey, k, 0, QString::number(2 * k));
  filling_ = false;
}

void TFormConfig::ButtonsEnabled(bool on) {
  ButtonRead->setEnabled(on);
  ButtonWrite->setEnabled(on);
  ButtonKey->setEnabled(on);
}

void TFormConfig::ResetProgress() { ProgressBar1->setValue(0); }

// The queue is shared with the control command, which serves the device
// while this window is closed: a hidden window takes nothing from it.
void TFormConfig::Drain() {
  if (isVisible()) exchange_.Drain(queue_);
}

void TFormConfig::OpenFor(const QString& console) {
  const QString prefix = "<Пульт. номер - " + console + ">";
  LabelTmp->setText(prefix);
  // The order matters. Showing a hidden window runs showEvent(), which resets the window and the
  // exchange; then the queue is emptied, so frames from before the opening are not taken for
  // answers, and only then does Open() start the work with this console.
  show();
  ButtonKey->setEnabled(true);
  queue_.Clear();
  exchange_.Open(prefix.toStdString());
}

void TFormConfig::ShowTimes() {
  const TBuffConfig& img = exchange_.Image();
  // The flag is set and cleared outright, not saved and restored, so calling this from inside
  // another filling section would end that section early.
  filling_ = true;
  for (int i = 0; i < 4; ++i) {
    EditTimeIn[i]->setText(QString::number(img.At(off::kLoopTimeExit + i)));
    EditTimeOut[i]->setText(QString::number(img.At(off::kLoopTimeEntry + i)));
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    CheckRele1[i]->setChecked(img.Bit(off::kRele1Map, bit));
    CheckRele2[i]->setChecked(img.Bit(off::kRele2Map, bit));
    CheckSound[i]->setChecked(img.Bit(off::kSoundMap, bit));
  }
  filling_ = false;
}

void TFormConfig::ShowOutputMode(int output) {
  QLineEdit* time = output == 0 ? EditTimeRele1 : EditTimeRele2;
  QCheckBox* always = output == 0 ? CheckBox1 : CheckBox2;
  QLabel* unit = output == 0 ? LabelRele1 : LabelRele2;
  const uint8_t mode = exchange_.Image().OutputMode(output);
  // Mode 1 works without a time, so the field and its box disappear and the unit is blanked.
  const bool timed = mode != 1;
  time->setVisible(timed);
  always->setVisible(timed);
  unit->setText(mode == 1 ? " " : (mode >= 3 ? "c/16" : "c"));
}

// Draws the whole image into the controls. The filling_ flag covers the direct assignments, and
// the helpers that manage the flag themselves or need no guard come after it is cleared.
void TFormConfig::UpDate_1() {
  TBuffConfig& img = exchange_.Image();
  filling_ = true;
  for (int i = 0; i < 4; ++i) ComboBoxTypeShl[i]->setCurrentIndex(img.LoopType(i));
  ComboBoxTypeRele1->setCurrentIndex(img.OutputMode(0));
  ComboBoxTypeRele2->setCurrentIndex(img.OutputMode(1));
  EditTimeRele1->setText(QString::number(img.At(off::kRele1Time)));
  EditTimeRele2->setText(QString::number(img.At(off::kRele2Time)));
  EditTimeSound->setText(QString::number(img.At(off::kSoundTime)));
  CheckBox1->setChecked(img.At(off::kRele1Time) == kTimeAlways);
  CheckBox2->setChecked(img.At(off::kRele2Time) == kTimeAlways);
  CheckBox3->setChecked(img.At(off::kSoundTime) == kTimeAlways);
  CheckGrafikOxr->setChecked(img.Bit(off::kRele1Mode, 0x80));
  PeriodEthern->setText(QString::number(img.At(off::kPeriodEthern)));
  PeriodGSM->setText(QString::number(img.At(off::kPeriodGsm)));
  Vsegda->setChecked(img.Bit(off::kFlagsA, flagA::kBacklightAlways));
  PoKnopkam->setChecked(img.Bit(off::kFlagsA, flagA::kBacklightKeys));
  PoSobit->setChecked(img.Bit(off::kFlagsA, flagA::kBacklightEvents));
  CheckBRHSen->setChecked(img.Bit(off::kFlagsA, flagA::kRielta));
  for (int i = 0; i < 3; ++i) {
    // Set directly, because the toggled signal doesn't fire when the box already had this state.
    CheckAdrRielt[i]->setEnabled(CheckBRHSen->isChecked());
    CheckAdrRielt[i]->setChecked(img.Bit(off::kFlagsA, static_cast<uint8_t>(0x10u << i)));
  }
  CheckAstraEn->setChecked(img.Bit(off::kFlagsA, flagA::kAstra));
  AnalTamper->setChecked(img.Bit(off::kFlagsB, flagB::kOpenCase));
  CheckVzNarSv->setChecked(img.Bit(off::kFlagsB, flagB::kLinkFault));
  CheckNapadenAvt->setChecked(img.Bit(off::kFlagsB, flagB::kAutoRearm));
  KeyDS1990->setChecked(img.Bit(off::kFlagsB, flagB::kDs1990));
  CheckRemoteLight->setChecked(img.Bit(off::kFlagsB, flagB::kRemoteLedInverse));
  BrelokCheck->setChecked(img.Bit(off::kFlagsB, flagB::kFob));
  CheckBoxSurGardEn->setChecked(img.Bit(off::kFlagsB, flagB::kSurGardSections));
  CheckBoxSob_Avar->setChecked(img.Bit(off::kFlagsB, flagB::kNoEventAfterAlarm));

  for (int r = 1; r < kCodeRows; ++r) {
    const int rec = r - 1;
    SetCell(StringGridCode, r, 1, Q(img.CodeText(rec, 0)));
    // The first row's second column keeps its fixed text and is never filled from the image.
    if (r != 1) SetCell(StringGridCode, r, 2, Q(img.CodeText(rec, 1)));
    const uint8_t flags = img.CodePermissions(rec);
    // Column 3 shows bit 0 and column 10 bit 7. Flags of 0x21 have bits 0 and 5 set, which marks
    // columns 3 and 8. StoreCodeTable() reverses this mapping, so the two must change together.
    for (int c = 3; c <= 10; ++c) SetCell(StringGridCode, r, c, (flags >> (c - 3)) & 1 ? kCodeMark : "");
  }
  for (int k = 1; k < kKeyRows; ++k) {
    // Key records are addressed by the row number itself, while code records use the row minus
    // one.
    SetCell(StringGridKey, k, 1, Q(img.KeyText(k)));
    const uint8_t flags = img.KeyPermissions(k);
    for (int c = 2; c <= 9; ++c) SetCell(StringGridKey, k, c, (flags >> (c - 2)) & 1 ? kKeyMark : "");
  }
  filling_ = false;
  ShowTimes();
  ShowOutputMode(0);
  ShowOutputMode(1);
  Label41->hide();
  Label42->hide();
  // Showing a hidden window runs showEvent(), which hides the pages, so their visibility must be
  // decided after this call, as it is at the end.
  show();
  // Type 252 has the same layout without the key permissions; a type
  // without a layout shows no field.
  const uint8_t type = exchange_.DeviceType();
  for (int c = 2; c <= 9; ++c) StringGridKey->setColumnHidden(c, type == kTypeDriltF2AT);
  PageControl1->setVisible(type == kTypeVeltonNet || type == kTypeDriltF2AT);
}

void TFormConfig::LeaveTimeField(QLineEdit* field, std::size_t offset, QCheckBox* always) {
  if (filling_) return;
  ResetProgress();
  // An empty field counts as zero. A number is cut to its low byte, so 300 becomes 300 - 256 = 44,
  // and the field then shows what was really stored.
  if (field->text().isEmpty()) field->setText("0");
  bool ok = false;
  const int value = field->text().trimmed().toInt(&ok);
  if (!ok) return;  // not a number: the byte keeps its value
  const auto stored = static_cast<uint8_t>(value & 0xFF);
  exchange_.Image().Set(offset, stored);
  field->setText(QString::number(stored));
  if (always) {
    // The box follows the stored value; filling_ stops its handler from writing into the field
    // again.
    filling_ = true;
    always->setChecked(stored == kTimeAlways);
    filling_ = false;
  }
}

void TFormConfig::LeavePeriod(QLineEdit* field, std::size_t offset, int low, int high) {
  if (filling_) return;
  ResetProgress();
  if (field->text().isEmpty()) field->setText("0");
  // Text that is no number converts to 0 and so ends at the lower limit: an Ethernet period left
  // empty or typed as 5 becomes 14. The corrected value is shown back in the field.
  const int value = std::clamp(field->text().toInt(), low, high);
  exchange_.Image().Set(offset, static_cast<uint8_t>(value));
  field->setText(QString::number(value));
}

// Digits and Backspace, two digits at most, never above 16.
bool TFormConfig::PeriodKey(QLineEdit* field, int key, const QString& text) {
  // True means that the key is swallowed. Keys that confirm or leave the field must pass, or
  // editingFinished would not come from them.
  if (key == Qt::Key_Backspace) return false;
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter)
    return false;
  // Keys without a single digit as their text stop here, the arrow keys among them.
  if (text.size() != 1 || !text[0].isDigit()) return true;
  // The press comes before the field changes, so the resulting text is worked out first, with a
  // selection replaced as the field itself would do. With "1" in the field, a 7 after it gives 17,
  // which is refused and brings up the range message; a 6 gives 16 and passes.
  QString next = field->text();
  if (field->hasSelectedText())
    next.replace(field->selectionStart(), field->selectedText().size(), text);
  else
    next.insert(field->cursorPosition(), text);
  if (next.size() > 2) return true;
  if (next.toInt() > 16) {
    Label16->show();
    return true;
  }
  Label16->hide();
  return false;
}

bool TFormConfig::eventFilter(QObject* watched, QEvent* e) {
  if ((watched == PeriodEthern || watched == PeriodGSM) && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    return PeriodKey(static_cast<QLineEdit*>(watched), k->key(), k->text());
  }
  return QMainWindow::eventFilter(watched, e);
}

void TFormConfig::ToggleMark(QTableWidget* grid, int row, int column, int oneHotFirst, const QString& mark) {
  // Read before the group is cleared, since clearing may empty this very cell. A marked cell is
  // simply emptied and leaves its neighbours alone. With the converter, clicking key column 8
  // while 7 is marked clears 6 to 9 and then marks 8.
  const bool set = Cell(grid, row, column).isEmpty();
  // With the SurGard converter, the second group is a section number: one mark.
  if (set && surGard_ && column >= oneHotFirst && column < oneHotFirst + 4)
    for (int c = oneHotFirst; c < oneHotFirst + 4; ++c) SetCell(grid, row, c, "");
  SetCell(grid, row, column, set ? mark : "");
}

// Stores the whole grid, not just the changed cell, so texts and marks in the image match what is
// on show.
void TFormConfig::StoreCodeTable() {
  ResetProgress();
  TBuffConfig& img = exchange_.Image();
  filling_ = true;
  for (int r = 1; r < kCodeRows; ++r) {
    const int rec = r - 1;
    img.SetCodeText(rec, 0, Cell(StringGridCode, r, 1).toStdString());
    // The first record has no second code; its cell holds the label "Код Уст", which must not get
    // into the image.
    img.SetCodeText(rec, 1, rec == 0 ? std::string() : Cell(StringGridCode, r, 2).toStdString());
    uint8_t flags = 0;
    for (int c = 3; c <= 10; ++c)
      if (!Cell(StringGridCode, r, c).isEmpty()) {
        // Column 3 is bit 0, so marks in columns 4 and 7 give 2 + 16 = 18.
        flags = static_cast<uint8_t>(flags | 1u << (c - 3));
        SetCell(StringGridCode, r, c, kCodeMark);
      }
    img.SetCodePermissions(rec, flags);
  }
  filling_ = false;
}

// Unlike StoreCodeTable(), this leaves the progress bar alone: it also runs on a change of tab and
// just before a write, where the operator may have edited nothing.
void TFormConfig::StoreKeyTable() {
  TBuffConfig& img = exchange_.Image();
  filling_ = true;
  for (int k = 1; k < kKeyRows; ++k) {
    // Eight characters are the four key bytes that WriteKey() puts there as hex digits.
    img.SetKeyText(k, Cell(StringGridKey, k, 1).left(8).toStdString());
    uint8_t flags = 0;
    for (int c = 2; c <= 9; ++c)
      if (!Cell(StringGridKey, k, c).isEmpty()) {
        flags = static_cast<uint8_t>(flags | 1u << (c - 2));
        SetCell(StringGridKey, k, c, kKeyMark);
      }
    img.SetKeyPermissions(k, flags);
  }
  filling_ = false;
}

void TFormConfig::StartKeyRead() {
  // The grid's key cells call this directly, so the button's disabled state has to be tested here
  // too. The numbering column is no place for a key.
  if (!ButtonKey->isEnabled() || StringGridKey->currentColumn() == 0) return;
  EditKey->clear();
  PanelKey->show();
  PanelSetKey->show();
  ButtonStopKey->show();
  ButtonWriteKey->hide();
  exchange_.ButtonKeyClick();
}

void TFormConfig::KeyEntered() {
  const QString t = EditKey->text();
  if (t.size() != 16) return;
  // Each pair of digits makes a byte, so digits 6 and 7, counted from 0, become byte 3. The
  // validator has let only hex digits through, so the conversion needs no check.
  for (int i = 0; i < 8; ++i) keyBytes_[i] = static_cast<uint8_t>(t.mid(2 * i, 2).toUInt(nullptr, 16));
  ButtonKey->setEnabled(true);
  PanelSetKey->hide();
  ButtonStopKey->hide();
  ButtonWriteKey->show();
}

void TFormConfig::StopKey() {
  // The panel is closed before the exchange is told to stop the reading.
  PanelSetKey->hide();
  PanelKey->hide();
  exchange_.StopKey();
}

void TFormConfig::WriteKey() {
  QString text;
  // Only bytes 3 to 6 go into the table. A key typed as 0123456789ABCDEF has 67, 89, AB and CD
  // there and is stored as "6789ABCD". Two keys that agree in these four bytes count as the same
  // key.
  for (int i = 3; i <= 6; ++i) text += QString("%1").arg(keyBytes_[i], 2, 16, QChar('0')).toUpper();
  for (int k = 1; k < kKeyRows; ++k) {
    // The row being filled is searched as well, so writing a key over itself also asks the
    // question.
    if (Cell(StringGridKey, k, 1) != text) continue;
    if (!Ask(this, kDuplicateCaption, kDuplicateText, false)) return;
    SetCell(StringGridKey, k, 1, "");
  }
  const int row = StringGridKey->currentRow();
  // With no row selected currentRow() is -1, and row 0 holds headings; in both cases no cell is
  // filled.
  if (row >= 1) SetCell(StringGridKey, row, 1, text);
  StoreKeyTable();
}

void TFormConfig::DeleteKey() {
  const int row = StringGridKey->currentRow();
  if (row < 1) return;
  // Only the key text is emptied; the row's permission marks stay and are stored with it.
  SetCell(StringGridKey, row, 1, "");
  StoreKeyTable();
}

void TFormConfig::SaveFile() {
  const uint8_t type = exchange_.DeviceType();
  std::string folder = dataDir_;
  const std::string name = DefaultConfigFileName(type);
  // A type without a folder of its own is saved to the data directory itself.
  if (!ConfigFolderName(type).empty()) {
    if (std::string e = EnsureConfigFolder(dataDir_, type, folder); !e.empty()) {
      Inform(this, windowTitle(), Q(e));
      return;
    }
  }
  // Brings the key grid into the image before the image goes to the file.
  StoreKeyTable();
  QString path = FileHook() ? FileHook()(true, Q(folder), Q(name))
                            : QFileDialog::getSaveFileName(this, QString(), Q(folder + "/" + name), "*.dat");
  // An empty path means that the choice was cancelled.
  if (path.isEmpty()) return;
  if (!path.endsWith(".dat", Qt::CaseInsensitive)) path += ".dat";
  if (std::string e = SaveConfigFile(path.toStdString(), type, exchange_.Image()); !e.empty())
    Inform(this, windowTitle(), Q(e));
}

void TFormConfig::LoadFile() {
  const uint8_t type = exchange_.DeviceType();
  std::string folder = dataDir_;
  if (std::string e = EnsureConfigFolder(dataDir_, type, folder); !e.empty()) {
    Inform(this, windowTitle(), Q(e));
    return;
  }
  const QString path = FileHook() ? FileHook()(false, Q(folder), "Untitled.dat")
                                  : QFileDialog::getOpenFileName(this, QString(), Q(folder), "*.dat");
  if (path.isEmpty()) return;
  // A window that knows its device takes only files of that type.
  const uint8_t expected = FileImageSize(type) ? type : 0;
  // Loading works on a copy, so a file that is refused leaves the current image as it was.
  TBuffConfig loaded = exchange_.Image();
  const TLoadResult r = LoadConfigFile(path.toStdString(), expected, loaded);
  if (!r.ok) {
    Inform(this, Q(kTextBadFileCaption), Q(kTextBadFileText));
    return;
  }
  exchange_.Image() = loaded;
  // The type must be set before UpDate_1(), which chooses the visible pages and columns by it. The
  // image is also normalised first, so the controls show the adjusted values.
  exchange_.SetDeviceType(r.type);
  exchange_.Image().NormalizeForShow();
  UpDate_1();
}

void TFormConfig::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // A spontaneous event comes from the window system, for example when a minimised window is
  // restored. Resetting then would hide the pages of an image still being worked on.
  if (e->spontaneous()) return;
  PageControl1->hide();
  exchange_.Shown();
  // Writing stays off after opening, and reading is enabled only once the exchange and the radio
  // part have been reset.
  ButtonWrite->setEnabled(false);
  ResetProgress();
  radio_->Shown();
  ButtonRead->setEnabled(true);
  Timer3->stop();
}

void TFormConfig::closeEvent(QCloseEvent* e) {
  ButtonRead->setEnabled(false);
  // The exchange is closed while the window and its controls still exist, since it reports to them
  // through the view.
  exchange_.Close();
  if (settings_) {
    settings_->WriteInt("Config", "Left", x());
    settings_->WriteInt("Config", "Top", y());
    settings_->WriteInt("Config", "Width", width());
    settings_->WriteInt("Config", "Height", height());
  }
  Timer3->stop();
  radio_->Closed();
  // Called before the base class handles the event, so the listener runs while the window is still
  // shown.
  if (onClosed) onClosed();
  QMainWindow::closeEvent(e);
}

void TFormConfig::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // Keeps the width fixed while the height stays free. The inner resize() raises this event again,
  // and the recursion ends there because the width then matches.
  if (width() != kWidth) resize(kWidth, height());
}

}  // namespace lorvex::configurator
