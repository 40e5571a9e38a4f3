#include "configurator/ui/RadioWindows.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace lorvex::configurator {

namespace {

TRadioAskHook& Hook() {
  static TRadioAskHook hook;
  return hook;
}

bool Offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  if (Hook()) return Hook()(caption, text);
  if (Offscreen()) return false;
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void Inform(QWidget* parent, const QString& caption, const QString& text) {
  if (Hook()) {
    Hook()(caption, text);
    return;
  }
  if (!Offscreen()) QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Texts of the binding and registration window.
constexpr const char* kBindCaption = "Зарегистрировать извещатели (\"Риелта\").";
constexpr const char* kBindLines[] = {
    "Режим связывания предназначен для регистрации ", "радиоканальных устройств в БРШС.",
    "Подготовьте радиоканальное уст-во в соответствии", "с инструкцией .",
    "Инициируйте процесс регистрации нажатием на кнопку", "\"Связать\" в соответствии с типом устройства."};
constexpr const char* kBindHint = "Инициируйте связывание со стороны устройства! ";
constexpr const char* kFinish = "Завершить";

}  // namespace

void SetRadioAskHook(TRadioAskHook hook) { Hook() = std::move(hook); }

// ---- the detector table ----

TRadioPage::TRadioPage(TRadioExtension& radio, TRadioKind kind, QWidget* parent)
    : QWidget(parent), radio_(radio), kind_(kind) {
  const bool rielta = kind == TRadioKind::Rielta;
  auto* v = new QVBoxLayout(this);
  auto* net = new QHBoxLayout;
  if (rielta) {
    net->addWidget(new QLabel(" N-Сети"));
    NetCaption1 = Named(new QLabel, "N_Net_BRHS");
    net->addWidget(NetCaption1);
    net->addWidget(new QLabel(" N-Литеры"));
    NetCaption2 = Named(new QLabel, "N_Litera");
    net->addWidget(NetCaption2);
    NetCaption3 = Named(new QLabel, "RieltProtIzv");
    net->addWidget(NetCaption3);
  } else {
    net->addWidget(new QLabel(" N-Литеры"));
    NetCaption1 = Named(new QLabel, "Litera_Astra");
    net->addWidget(NetCaption1);
    net->addWidget(new QLabel("Период контроля (*10 сек.)"));
    NetCaption2 = Named(new QLabel, "Par_Sviaz_Astra");
    net->addWidget(NetCaption2);
  }
  net->addStretch(1);
  v->addLayout(net);
  NetPopup = Named(new QMenu(this), rielta ? "PopupNetRielta" : "PopupNetAstra");
  NetPopup->addAction("Параметры сети", this, [this] { NetworkParameters(); });
  for (QLabel* l : {NetCaption1, NetCaption2, NetCaption3}) {
    if (!l) continue;
    l->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(l, &QWidget::customContextMenuRequested, this,
            [this, l](const QPoint& p) { NetPopup->popup(l->mapToGlobal(p)); });
  }

  auto* state = new QHBoxLayout;
  state->addWidget(new QLabel("Разделы/Зоны"));
  ButtonState = Named(new QPushButton("Чт.Сост."), rielta ? "ButtonStateRielta" : "ButtonStateAstra");
  CheckCycle = Named(new QCheckBox("Цикл Чт.Сост."), rielta ? "CheckCycleRielta" : "CheckCycleAstra");
  state->addWidget(ButtonState);
  state->addWidget(CheckCycle);
  state->addWidget(new QLabel("Сост.Извещ."));
  StateCaption = Named(new QLabel, rielta ? "Label47" : "Label53");
  state->addWidget(StateCaption);
  state->addStretch(1);
  v->addLayout(state);
  auto* headings = new QHBoxLayout;
  headings->addWidget(new QLabel("Настройки"));
  headings->addWidget(new QLabel("Тип извещателей"));
  v->addLayout(headings);

  Grid = Named(new QTableWidget(kRadioSlots + 1, TRadioTable::kColumns), rielta ? "StringGrid_TypeRielta" : "StringGrid_Astra");
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  v->addWidget(Grid, 1);
  if (!rielta) {
    auto* legend = new QLabel(" RSSI  dbm\n отличный > -35\n очень хор.от -53 до -35\n хор. от -81 до -50\n плохой от -82 ");
    legend->setObjectName("LegendRssi");
    v->addWidget(legend);
  }
  List = Named(new QComboBox(Grid->viewport()), rielta ? "ComboBox2" : "ComboBox1");
  List->setEditable(false);
  List->hide();
  List->installEventFilter(this);

  Popup = Named(new QMenu(this), rielta ? "PopupRielta" : "PopupAstra");
  Popup->addAction("Удалить этот извещ.", this, [this] { RemoveSelected(); })->setObjectName("ActionRemove");
  Popup->addAction("Зарегистрировать извещ.", this, [this] { Register(); })->setObjectName("ActionRegister");
  QAction* all = Popup->addAction("Удалить все извещатели", this, [this] { RemoveAll(); });
  all->setObjectName("ActionRemoveAll");
  connect(Popup, &QMenu::aboutToShow, this, [this, all] { all->setVisible(astraShown && astraShown()); });

  connect(Grid, &QTableWidget::cellClicked, this, [this](int r, int c) { CellClicked(r, c); });
  connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const QModelIndex at = Grid->indexAt(p);
    const int nameColumn = radio_.Table(kind_).NameColumn();
    if (!at.isValid() || at.column() < 1 || at.column() > nameColumn) return;
    Grid->setCurrentCell(at.row(), at.column());
    Popup->popup(Grid->viewport()->mapToGlobal(p));
  });
  connect(List, QOverload<int>::of(&QComboBox::activated), this, [this](int item) { ListChosen(item); });

  connect(ButtonState, &QPushButton::clicked, this, [this] {
    CheckCycle->setChecked(false);
    radio_.StopStateCycle();
    radio_.RequestState(kind_);
  });
  connect(CheckCycle, &QCheckBox::toggled, this, [this](bool on) {
    if (on)
      radio_.StartStateCycle(kind_);
    else
      radio_.StopStateCycle();
  });
  Refresh();
}

void TRadioPage::Refresh() {
  const TRadioTable& t = radio_.Table(kind_);
  const auto headings = TRadioTable::Headings(kind_);
  for (int c = 0; c < TRadioTable::kColumns; ++c) {
    auto* item = new QTableWidgetItem(Q(headings[static_cast<std::size_t>(c)]));
    Grid->setItem(0, c, item);
  }
  for (int s = 0; s < kRadioSlots; ++s) {
    for (int c = 0; c < TRadioTable::kColumns; ++c) Grid->setItem(s + 1, c, new QTableWidgetItem(Q(t.Cell(s, c))));
    // Panic buttons: the owner field over the name, "В/С" over the tamper mark.
    if (t.HasOwnerField(s)) {
      auto* owner = Named(new QLineEdit(Q(t.OwnerText(s))), "Owner");
      owner->setObjectName(QString("Owner_%1").arg(s + 1));
      owner->setToolTip(Q(kTextOwnerHint));
      owner->setMaxLength(2);
      owner->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), owner));
      connect(owner, &QLineEdit::textEdited, this,
              [this, s](const QString& text) { radio_.Table(kind_).SetOwnerText(s, text.toStdString()); });
      Grid->setCellWidget(s + 1, t.NameColumn(), owner);
      auto* vs = new QLabel(Q(kTextOwnerCaption));
      vs->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      Grid->setCellWidget(s + 1, t.TamperColumn(), vs);
    } else {
      Grid->removeCellWidget(s + 1, t.NameColumn());
      Grid->removeCellWidget(s + 1, t.TamperColumn());
    }
  }
  const auto& a = radio_.Blocks().a;
  if (kind_ == TRadioKind::Rielta) {
    NetCaption1->setText(QString::number(a[radioA::kNetNumber]));
    NetCaption2->setText(QString::number(a[radioA::kLetter] & radioA::kLetterMask));
    NetCaption3->setText((a[radioA::kLetter] & radioA::kNewProtocol) ? "Протокол Изв.- Нов.(AXSEM)."
                                                                     : "Протокол Изв.- Старый.");
  } else {
    NetCaption1->setText(QString::number(a[radioA::kLetter]));
    NetCaption2->setText(QString::number(a[radioA::kCheckIn]));
  }
  StateCaption->setText(Q(radio_.StateCaption(kind_)));
  Grid->resizeColumnsToContents();
}

void TRadioPage::CellClicked(int row, int column) {
  if (row < 1) return;
  const int slot = row - 1;
  TRadioTable& t = radio_.Table(kind_);
  if (column == t.TamperColumn() && !t.HasOwnerField(slot)) {
    t.ToggleTamper(slot);
    Grid->item(row, column)->setText(Q(t.Cell(slot, column)));
    return;
  }
  const auto list = t.ListFor(slot, column);
  if (!list) return;
  // The list is rebuilt only for another column.
  if (column != lastListColumn_) {
    List->clear();
    for (const auto& item : list->items) List->addItem(Q(item));
    lastListColumn_ = column;
  }
  List->setCurrentIndex(list->selected);
  listRow_ = row;
  listColumn_ = column;
  List->setGeometry(Grid->visualItemRect(Grid->item(row, column)));
  List->show();
  List->setFocus();
}

void TRadioPage::ListChosen(int item) {
  if (listRow_ < 1) return;
  const int slot = listRow_ - 1;
  TRadioTable& t = radio_.Table(kind_);
  if (listColumn_ == t.ZoneColumn())
    for (std::string_view w : t.ZoneWarnings(slot, item)) Inform(this, Q(kTextWarningCaption), Q(w));
  t.ApplyListItem(slot, listColumn_, item);
  Grid->item(listRow_, listColumn_)->setText(Q(t.Cell(slot, listColumn_)));
  List->hide();
  listRow_ = -1;
}

bool TRadioPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == List && e->type() == QEvent::FocusOut) List->hide();
  return QWidget::eventFilter(watched, e);
}

void TRadioPage::ShowWindow(QDialog* w) {
  window_.reset(w);
  w->show();
}

void TRadioPage::RemoveSelected() {
  const int row = Grid->currentRow();
  const auto question = radio_.RemovalQuestion(row);
  if (!question) {
    Inform(this, Q(kTextRemovalCaption), Q(kTextUnknownDevice));
    return;
  }
  if (!AskYesNo(this, Q(kTextConfiguratorCaption), Q(*question))) return;
  radio_.Remove(radio_.CurrentKind(), row);
  ShowWindow(new TFormDelIzv(radio_, enableReadWrite));
}

void TRadioPage::RemoveAll() {
  if (!AskYesNo(this, Q(kTextConfiguratorCaption), Q(kTextRemoveAllQuestion))) return;
  radio_.RemoveAll();
  ShowWindow(new TFormDelIzv(radio_, enableReadWrite));
}

void TRadioPage::Register() {
  ShowWindow(new TToConectRieltIzv(radio_, radio_.CurrentKind() == TRadioKind::Astra, enableReadWrite));
}

void TRadioPage::NetworkParameters() {
  ShowWindow(new TFormLitera_Nnet(radio_, radio_.CurrentKind(), enableReadWrite));
}

void TRadioPage::CloseOperationWindows() {
  if (window_) window_->close();
}

// ---- binding and registration ----

TToConectRieltIzv::TToConectRieltIzv(TRadioExtension& radio, bool astra, std::function<void()> enableReadWrite,
                                     QWidget* parent)
    : QDialog(parent), radio_(radio), run_(radio, astra ? TRadioKind::Astra : TRadioKind::Rielta),
      enableReadWrite_(std::move(enableReadWrite)) {
  setObjectName(astra ? "TToConectAstraIzv" : "TToConectRieltIzv");
  setWindowTitle(kBindCaption);
  setModal(false);
  auto* v = new QVBoxLayout(this);
  for (int i = 0; i < 6; ++i) {
    const char* text = kBindLines[i];
    if (astra && i == 1) text = "радиоканальных устройств в Астра-РР.";
    if (astra && i == 5) text = "\"Регистрировать радиоустройство.\"";
    v->addWidget(Named(new QLabel(text), ("LabelLine" + std::to_string(i)).c_str()));
  }
  auto* buttons = new QGridLayout;
  Connect_1 = Named(new QPushButton(astra ? "Регистрировать радиоустройство" : "Связать Извещ.и датчики"), "Connect_1");
  Connect_2 = Named(new QPushButton("Связать Интерфейсные уст-ва."), "Connect_2");
  auto* kinds1 = new QLabel("(Извещат., датчики)");
  auto* kinds2 = Named(new QLabel("(Брелки, Клавиатуры)"), "LabelKinds2");
  buttons->addWidget(Connect_1, 0, 0);
  buttons->addWidget(kinds1, 0, 1);
  buttons->addWidget(Connect_2, 1, 0);
  buttons->addWidget(kinds2, 1, 1);
  v->addLayout(buttons);
  if (astra) {
    Connect_2->hide();
    kinds2->hide();
  }
  LabelHint = Named(new QLabel(kBindHint), "LabelHint");
  v->addWidget(LabelHint);
  LabelCounter = Named(new QLabel("0"), "LabelCounter");
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setMaximum(TBindingRun::kSeconds);
  v->addWidget(LabelCounter);
  v->addWidget(ProgressBar1);
  Button4 = Named(new QPushButton(kFinish), "Button4");
  v->addWidget(Button4);
  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { OneSecond(); });
  connect(Connect_1, &QPushButton::clicked, this, [this] { Bind(kBindDetectors); });
  connect(Connect_2, &QPushButton::clicked, this, [this] { Bind(kBindInterfaces); });
  connect(Button4, &QPushButton::clicked, this, [this] {
    Finish();
    if (enableReadWrite_) enableReadWrite_();
  });
}

void TToConectRieltIzv::showEvent(QShowEvent* e) {
  LabelCounter->setText("0");
  ProgressBar1->setValue(0);
  LabelHint->hide();
  Button4->hide();
  Timer1->stop();
  Connect_1->setEnabled(true);
  Connect_2->setEnabled(true);
  QDialog::showEvent(e);
}

void TToConectRieltIzv::closeEvent(QCloseEvent* e) {
  LabelHint->hide();
  Timer1->stop();
  QDialog::closeEvent(e);
}

void TToConectRieltIzv::Bind(uint8_t mode) {
  LabelHint->show();
  Button4->show();
  LabelCounter->setText("0");
  ProgressBar1->setValue(0);
  Connect_1->setEnabled(false);
  Connect_2->setEnabled(false);
  Timer1->start();
  run_.Start(mode);
}

void TToConectRieltIzv::Finish() {
  run_.End();
  LabelHint->hide();
  Button4->hide();
  Timer1->stop();
  Connect_1->setEnabled(true);
  Connect_2->setEnabled(true);
}

void TToConectRieltIzv::OneSecond() {
  const bool wasRunning = run_.Binding();
  const bool close = run_.OneSecond();
  LabelCounter->setText(QString::number(run_.Counter().Counter()));
  ProgressBar1->setValue(run_.Counter().Counter());
  if (wasRunning && !run_.Binding()) {
    // The counter ran out: the end request has gone (Rielta).
    LabelHint->hide();
    Button4->hide();
    Timer1->stop();
    Connect_1->setEnabled(true);
    Connect_2->setEnabled(true);
  }
  if (close) this->close();
}

// ---- removal ----

TFormDelIzv::TFormDelIzv(TRadioExtension& radio, std::function<void()> enableReadWrite, QWidget* parent)
    : QDialog(parent), radio_(radio) {
  setObjectName("TFormDelIzv");
  setWindowTitle("Удаление устройства.");
  auto* v = new QVBoxLayout(this);
  LabelCounter = Named(new QLabel("0"), "LabelCounter");
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setMaximum(counter_.Maximum());
  Button1 = Named(new QPushButton(kFinish), "Button1");
  v->addWidget(LabelCounter);
  v->addWidget(ProgressBar1);
  v->addWidget(Button1);
  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { OneSecond(); });
  connect(Button1, &QPushButton::clicked, this, [this, enableReadWrite] {
    Timer1->stop();
    close();
    if (enableReadWrite) enableReadWrite();
  });
}

void TFormDelIzv::showEvent(QShowEvent* e) {
  counter_.Start();
  LabelCounter->setText("0");
  ProgressBar1->setValue(0);
  Timer1->start();
  QDialog::showEvent(e);
}

void TFormDelIzv::OneSecond() {
  counter_.OneSecond();
  LabelCounter->setText(QString::number(counter_.Counter()));
  ProgressBar1->setValue(counter_.Counter());
  if (!radio_.Pending()) close();
}

// ---- network parameters ----

TFormLitera_Nnet::TFormLitera_Nnet(TRadioExtension& radio, TRadioKind kind, std::function<void()> enableReadWrite,
                                   QWidget* parent)
    : QDialog(parent), radio_(radio), kind_(kind), counter_(kind == TRadioKind::Rielta ? 30 : 80) {
  const bool rielta = kind == TRadioKind::Rielta;
  setObjectName(rielta ? "TFormLitera_Nnet" : "TFormLitera_NnetAstra");
  setWindowTitle(rielta ? "Установка параметров сети \"Риелта\"." : "Установка параметров сети. (Tвып=~45сек.)");
  auto* g = new QGridLayout(this);
  int row = 0;
  auto spin = [](const char* name, int low, int high) {
    auto* s = Named(new QSpinBox, name);
    s->setRange(low, high);
    // Read-only text: the up/down arrows change it.
    if (auto* edit = s->findChild<QLineEdit*>()) edit->setReadOnly(true);
    return s;
  };
  if (rielta) {
    EditNet = spin("EditNet", 1, 126);
    g->addWidget(new QLabel("Номер сети:"), row, 0);
    g->addWidget(EditNet, row++, 1);
  }
  EditLitera = spin("EditLitera", 1, rielta ? 4 : 3);
  g->addWidget(new QLabel("Литера:"), row, 0);
  g->addWidget(EditLitera, row++, 1);
  if (rielta) {
    ComboSeans = Named(new QComboBox, "ComboSeans");
    for (auto item : kCheckInItems) ComboSeans->addItem(Q(item));
    g->addWidget(new QLabel("Сеанс связи:"), row, 0);
    g->addWidget(ComboSeans, row++, 1);
    EditMissed = spin("EditMissed", 1, 15);
    g->addWidget(new QLabel("Допуст. кол. пропущенных\nподряд сеансов связи.:"), row, 0);
    g->addWidget(EditMissed, row++, 1);
    LabelPeriod = Named(new QLabel, "LabelPeriod");
    g->addWidget(new QLabel("Период контроля:"), row, 0);
    g->addWidget(LabelPeriod, row++, 1);
    RieltaProtokolizvech = Named(new QCheckBox("Старые/Новые извещатели"), "RieltaProtokolizvech");
    g->addWidget(RieltaProtokolizvech, row++, 0, 1, 2);
    connect(ComboSeans, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { UpdatePeriod(); });
    connect(EditMissed, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { UpdatePeriod(); });
  } else {
    EditPeriod = spin("EditPeriod", 18, 240);
    g->addWidget(new QLabel("Период контроля (*10 сек) :"), row, 0);
    g->addWidget(EditPeriod, row++, 1);
  }
  ButtonSet = Named(new QPushButton("Установить"), "ButtonSet");
  ButtonFinish = Named(new QPushButton(kFinish), "ButtonFinish");
  ButtonFinish->setEnabled(false);
  g->addWidget(ButtonSet, row, 0);
  g->addWidget(ButtonFinish, row++, 1);
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setMaximum(counter_.Maximum());
  LabelCounter = Named(new QLabel("0"), "LabelCounter");
  Label2 = Named(new QLabel, "Label2");
  g->addWidget(ProgressBar1, row++, 0, 1, 2);
  g->addWidget(LabelCounter, row, 0);
  g->addWidget(Label2, row, 1);
  Timer1 = Named(new QTimer(this), "Timer1");
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { OneSecond(); });
  connect(ButtonSet, &QPushButton::clicked, this, [this] { Set(); });
  connect(ButtonFinish, &QPushButton::clicked, this, [this, enableReadWrite] {
    ProgressBar1->setValue(0);
    Timer1->stop();
    ButtonFinish->setEnabled(false);
    if (enableReadWrite) enableReadWrite();
  });
}

void TFormLitera_Nnet::showEvent(QShowEvent* e) {
  LabelCounter->setText("0");
  ProgressBar1->setValue(0);
  Timer1->stop();
  const auto& a = radio_.Blocks().a;
  if (kind_ == TRadioKind::Rielta) {
    EditNet->setValue(a[radioA::kNetNumber]);
    EditLitera->setValue(a[radioA::kLetter] & radioA::kLetterMask);
    RieltaProtokolizvech->setChecked((a[radioA::kLetter] & radioA::kNewProtocol) != 0);
    const int item = a[radioA::kCheckIn] & 0x0F;
    ComboSeans->setCurrentIndex(item < ComboSeans->count() ? item : -1);
    EditMissed->setValue(a[radioA::kCheckIn] >> 4);
    UpdatePeriod();
  } else {
    EditLitera->setValue(a[radioA::kLetter]);
    EditPeriod->setValue(a[radioA::kCheckIn]);
  }
  QDialog::showEvent(e);
}

void TFormLitera_Nnet::UpdatePeriod() {
  if (LabelPeriod) LabelPeriod->setText(Q(ControlPeriodCaption(ComboSeans->currentIndex(), EditMissed->value())));
}

void TFormLitera_Nnet::Set() {
  counter_.Start();
  LabelCounter->setText("0");
  ProgressBar1->setValue(0);
  Timer1->start();
  if (kind_ == TRadioKind::Rielta) {
    radio_.SetRieltaNetwork(static_cast<uint8_t>(EditNet->value()), static_cast<uint8_t>(EditLitera->value()),
                            RieltaProtokolizvech->isChecked(),
                            static_cast<uint8_t>(std::max(0, ComboSeans->currentIndex())),
                            static_cast<uint8_t>(EditMissed->value()));
  } else {
    radio_.SetAstraNetwork(static_cast<uint8_t>(EditLitera->value()), static_cast<uint8_t>(EditPeriod->value()));
  }
  ButtonFinish->setEnabled(true);
}

void TFormLitera_Nnet::OneSecond() {
  const bool ended = counter_.OneSecond();
  LabelCounter->setText(QString::number(counter_.Counter()));
  ProgressBar1->setValue(counter_.Counter());
  if (ended && kind_ == TRadioKind::Astra) {
    ButtonFinish->setEnabled(false);
    ButtonSet->setEnabled(true);
  }
  if (!radio_.Pending()) close();
}

}  // namespace lorvex::configurator
