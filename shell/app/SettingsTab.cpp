/*
 * Builds the settings page and keeps three things in step: the controls, the host's settings model
 * and the engine's mirrors of some settings. Construction makes the controls, connects their rules
 * and then loads the model, so a box that changes while loading already runs its rule. After that
 * an operator's change goes from the control into the model, and from there or directly into a
 * mirror. Typed addresses and gateways go through a check first. One lock box enables the page,
 * and clearing it commits the typed fields, writes the settings and applies the network part.
 * ApplyEdition is meant to run before the engine starts, and FormShow fills the mirrors from the
 * controls as they then stand.
 */
#include "shell/app/SettingsTab.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "net/CommandRunner.h"
#include "net/WorkstationPort.h"
#include "shell/app/MessageBoxes.h"
#include "shell/core/NetworkEnvironment.h"

namespace lorvex {

namespace {

const char* const kEditing = "  Вкл. Редактирование";
const char* const kGroupNet = "Сетевые устройства";
const char* const kInterfaceNames[3] = {"Интерфейс 1", "Интерфейс 2", "Интерфейс 3 (GSM)"};
const char* const kNastrPrib = "IP=10.0.4.101;Port=5000.";
const char* const kNastrPribText =
    "Внимание - IPсерв.-10.0.4.101;Port=5000!Для настройки прибора с наж.кнопкой.";
// The caption and the message above repeat this address and the port below as plain text, so all
// of them have to be changed together.
const char* const kInstallerAddress = "10.0.4.101";
const char* const kInstallerPort = "5000";
// The model keeps the index of the chosen line, not its text: the second line is kept as 1.
// Reordering or inserting lines here or in the two lists below changes what an already stored
// index means, and the matching list size constants used by LoadFromModel have to agree with the
// number of lines.
const char* const kNaruchUOLines[] = {" 2 мин.", " 2 мин. 30 сек."};
const char* const kNPovtorLines[] = {" 1 повтор", " 2 повтора", " 3 повтора"};
const char* const kTimePovtorLines[] = {" 5 сек.", " 10 сек.", " 15 сек."};
const char* const kSostAvarGroup = "Возможно вкл.,если у всех приборов версия 4620 выше v-39";
const char* const kPanel2Lines[] = {
    "Режим-возможен,если у всех приборов версия 4620 выше v-39",
    "Если это не так - отключите опцию \"Запрет событий УО после \"Аварии\"\".",
    "Приборы со старыми прошивками с включенными опциями ",
    "не будут регистрироваться."};
const char* const kPortEthernetError = "Ош. Преобр.поля \"Порт Ethernet\"";
const char* const kSetupc = "setupc";

// The three lines of the group "Сетевые устройства" in the refusal texts.
const char* const kInterfaceWords[3] = {"интерфейса 1", "интерфейса 2", "интерфейса 3 (GSM)"};

// The texts in this file are held as UTF-8 bytes, so Cyrillic captions must pass through here
// before they reach a widget or a message.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

// The parent owns the new label and deletes it, so the tab keeps a plain pointer. The object name
// makes the widget reachable by findChild and style sheets. The two helpers below follow the same
// rule.
QLabel* NamedLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(Utf8(text), parent);
  label->setObjectName(name);
  return label;
}

QCheckBox* NamedCheck(QWidget* parent, const char* name, const char* text) {
  auto* box = new QCheckBox(Utf8(text), parent);
  box->setObjectName(name);
  return box;
}

// The list comes back empty, with current index -1. The first line added to it becomes the current
// one, at index 0.
QComboBox* NamedList(QWidget* parent, const char* name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  return list;
}

}  // namespace

// The page owns this object, while the host is held by reference and has to outlive it. The rules
// are connected before the model is loaded because a box loaded as ticked relies on its toggled
// rule. A box loaded as clear emits nothing, so the last call sets visibility and enabling for
// those as well.
TSettingsTab::TSettingsTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  BuildUi(page);
  ConnectRules();
  LoadFromModel();
  // Everything but the lock starts disabled.
  UpravlKnopkNastr();
}

// Runs before any rule is connected, so filling lists and ticking boxes here cannot write to the
// model or the engine. It also fills rows_ and radios_, which ConnectRules and the rules index by
// interface.
void TSettingsTab::BuildUi(QWidget* page) {
  // At the window's default size the page shows all of itself (with every
  // interface in use, but for a short scroll): on top the lock, interface
  // management and the two buttons, below them the interfaces, then the
  // other settings side by side.
  page_ = page;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName("ScrollNastr");
  // Lets the body take the width of the scroll area. Without it the body would stay at its size
  // hint and the stretches in the rows would have nothing to fill.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  pageLayout->addWidget(scroll);
  auto* body = new QWidget(scroll);
  body->setObjectName("PanelNastr");
  scroll->setWidget(body);
  auto* layout = new QVBoxLayout(body);
  // Tighter than the style's spacing, so that the page fits the window's
  // default height.
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(4);

  // Made in the order they stand, which is the order of the Tab key.
  auto* top = new QHBoxLayout;
  VklRedParam = NamedCheck(body, "VklRedParam", kEditing);
  CheckBoxMetric = NamedCheck(body, "CheckBoxMetric", "Управл. Интерфейсами");
  NastrPrib = NamedCheck(body, "NastrPrib", kNastrPrib);
  NastrPrib->setVisible(false);
  IpPortApply = new QPushButton(Utf8("Применить"), body);
  IpPortApply->setObjectName("IpPortApply");
  SpeedButton9 = new QPushButton(Utf8("Сохр. настр."), body);
  SpeedButton9->setObjectName("SpeedButton9");
  top->addWidget(VklRedParam);
  top->addSpacing(12);
  top->addWidget(CheckBoxMetric);
  top->addWidget(NastrPrib);
  top->addStretch();
  top->addWidget(IpPortApply);
  top->addWidget(SpeedButton9);
  layout->addLayout(top);

  // The network interfaces; the gateway and route columns follow the switch
  // of interface management.
  GroupBoxNet = new QGroupBox(Utf8(kGroupNet), body);
  GroupBoxNet->setObjectName("GroupBoxNet");
  auto* grid = new QGridLayout(GroupBoxNet);
  grid->setContentsMargins(6, 2, 6, 4);
  grid->setVerticalSpacing(4);
  LabelIpAdr = NamedLabel(GroupBoxNet, "LabelIpAdr", "IP адрес");
  LabelPort = NamedLabel(GroupBoxNet, "LabelPort", "Порт");
  LabelGateWay = NamedLabel(GroupBoxNet, "LabelGateWay", "Шлюз");
  LabelActive = NamedLabel(GroupBoxNet, "LabelActive", "Активн.");
  grid->addWidget(LabelIpAdr, 0, 2);
  grid->addWidget(LabelPort, 0, 3);
  grid->addWidget(LabelGateWay, 0, 4);
  grid->addWidget(LabelActive, 0, 5);
  grid->setColumnStretch(6, 1);  // the columns keep their size, the rest stays empty

  // These arrays run in parallel: position i means the same interface in all of them, in
  // kInterfaceNames, in rows_ and in radios_. A change of order has to be made in each place.
  const char* inUseNames[3] = {"SetKarta_11", "SetKarta_22", "GSM_Modem"};
  const char* labelNames[3] = {"LabelInterface1", "LabelInterface2", "LabelInterface3"};
  const char* addressNames[3] = {"IpAdrrServ_1", "IpAdrrServ_2", "IpAdrrGsm"};
  const char* portNames[3] = {"EditPortServ1", "EditPortServ2", "EditPortGSM"};
  const char* gatewayNames[3] = {"GateWay1", "GateWay2", "GateWayGSM"};
  const char* radioNames[3] = {"RadioButton1", "RadioButton2", "RadioButton3"};
  // Addresses of the member pointers, so that one loop can create the controls of a row and still
  // store them in their separately named fields.
  QCheckBox** inUse[3] = {&SetKarta_11, &SetKarta_22, &GSM_Modem};
  QLabel** labels[3] = {&LabelInterface1, &LabelInterface2, &LabelInterface3};
  TAddressList** addresses[3] = {&IpAdrrServ_1, &IpAdrrServ_2, &IpAdrrGsm};
  TDigitEdit** ports[3] = {&EditPortServ1, &EditPortServ2, &EditPortGSM};
  QLineEdit** gateways[3] = {&GateWay1, &GateWay2, &GateWayGSM};
  QRadioButton** radios[3] = {&RadioButton1, &RadioButton2, &RadioButton3};

  // Made before the loop because all three address lists are handed this one hidden list.
  // AddressChosen reads it at the index of the chosen address, so line n here has to be the
  // gateway of line n in the address list last opened.
  TmpGateWay = NamedList(GroupBoxNet, "TmpGateWay");
  TmpGateWay->setVisible(false);

  // Wide enough for the longest address and the longest port.
  const int addressWidth = GroupBoxNet->fontMetrics().horizontalAdvance("255.255.255.255") + 16;
  const int portWidth = GroupBoxNet->fontMetrics().horizontalAdvance("000000") + 16;
  for (int i = 0; i < 3; ++i) {
    *inUse[i] = NamedCheck(GroupBoxNet, inUseNames[i], "");
    *labels[i] = NamedLabel(GroupBoxNet, labelNames[i], kInterfaceNames[i]);
    (*labels[i])->setBuddy(*inUse[i]);
    auto* address = new TAddressList(GroupBoxNet);
    address->setObjectName(addressNames[i]);
    address->setEditable(true);
    // With the default policy, Enter on a typed address would add it as a line that has no gateway
    // at the same index in TmpGateWay. Typed text stays in the edit field and is taken by
    // CommitAddress instead.
    address->setInsertPolicy(QComboBox::NoInsert);
    address->setMinimumContentsLength(15);
    address->SetGatewayList(TmpGateWay);
    *addresses[i] = address;
    *ports[i] = new TDigitEdit(GroupBoxNet, portNames[i], 6);
    (*ports[i])->setFixedWidth(portWidth);
    auto* gateway = new QLineEdit(GroupBoxNet);
    gateway->setObjectName(gatewayNames[i]);
    gateway->setMaxLength(15);
    gateway->setFixedWidth(addressWidth);
    *gateways[i] = gateway;
    auto* radio = new QRadioButton(GroupBoxNet);
    radio->setObjectName(radioNames[i]);
    // It only shows which interface holds the default route.
    radio->setAutoExclusive(false);
    // Mouse and keyboard are both shut out, so the mark changes through ShowActiveInterface and
    // not by the operator's hand.
    radio->setAttribute(Qt::WA_TransparentForMouseEvents);
    radio->setFocusPolicy(Qt::NoFocus);
    *radios[i] = radio;
    radios_[i] = radio;
    grid->addWidget(*inUse[i], i + 1, 0);
    grid->addWidget(*labels[i], i + 1, 1);
    grid->addWidget(address, i + 1, 2);
    grid->addWidget(*ports[i], i + 1, 3);
    grid->addWidget(gateway, i + 1, 4);
    grid->addWidget(radio, i + 1, 5, Qt::AlignHCenter);
  }
  // Ties the controls of a row to the model members they edit. The pointers to members let one
  // rule serve all three interfaces: for row 1, m.*r.portKey is m.EditPortServ2.
  rows_[0] = {SetKarta_11, IpAdrrServ_1, EditPortServ1, GateWay1, &TSettingsForm1::IpAdrrServ_1,
              &TSettingsForm1::EditPortServ1, &TSettingsForm1::GateWay1, kInterfaceWords[0]};
  rows_[1] = {SetKarta_22, IpAdrrServ_2, EditPortServ2, GateWay2, &TSettingsForm1::IpAdrrServ_2,
              &TSettingsForm1::EditPortServ2, &TSettingsForm1::GateWay2, kInterfaceWords[1]};
  rows_[2] = {GSM_Modem, IpAdrrGsm, EditPortGSM, GateWayGSM, &TSettingsForm1::IpAdrrGsm,
              &TSettingsForm1::EditPortGSM, &TSettingsForm1::GateWayGSM, kInterfaceWords[2]};
  layout->addWidget(GroupBoxNet);

  // The workstation port pair and the link-loss delay beside the command repeat.
  auto* middle = new QHBoxLayout;
  auto* form = new QFormLayout;
  form->setVerticalSpacing(4);
  LabelVirtPort = NamedLabel(body, "LabelVirtPort", "Виртуальный порт");
  ComboBox1 = NamedList(body, "ComboBox1");
  for (int i = 0; i < kNnPortListSize; ++i)
    ComboBox1->addItem(QString::fromStdString(TWorkstationPort::PortNameForIndex(i)));
  LabelPortArm = NamedLabel(body, "LabelPortArm", "Порт АРМ");
  ComboBox2 = NamedList(body, "ComboBox2");
  // Same scheme as the list above: the line index is the PortArm value.
  for (int i = 0; i < kPortArmListSize; ++i)
    ComboBox2->addItem(QString::fromStdString(TWorkstationPort::PartnerNameForIndex(i)));
  LabelNaruchUO = NamedLabel(body, "LabelNaruchUO", "\"Наруш. связи с УО\" ");
  ComboBoxNaruchUO = NamedList(body, "ComboBoxNaruchUO");
  for (const char* line : kNaruchUOLines) ComboBoxNaruchUO->addItem(Utf8(line));
  form->addRow(LabelVirtPort, ComboBox1);
  form->addRow(LabelPortArm, ComboBox2);
  form->addRow(LabelNaruchUO, ComboBoxNaruchUO);
  middle->addLayout(form);
  middle->addSpacing(12);

  auto* repeatColumn = new QVBoxLayout;
  repeatColumn->setSpacing(4);
  CheckPOVTORTLG = NamedCheck(body, "CheckPOVTORTLG", "   Вкл.повтор запросн.Тлг.");
  repeatColumn->addWidget(CheckPOVTORTLG);
  auto* repeat = new QFormLayout;
  repeat->setVerticalSpacing(4);
  LabelNPovtor = NamedLabel(body, "LabelNPovtor", "Кол. повторов запросн. Тлг.");
  BoxNPovtor = NamedList(body, "BoxNPovtor");
  for (const char* line : kNPovtorLines) BoxNPovtor->addItem(Utf8(line));
  LabelTimePovtor = NamedLabel(body, "LabelTimePovtor", "Период повторов запросн. Тлг.");
  BoxTimePovtor = NamedList(body, "BoxTimePovtor");
  for (const char* line : kTimePovtorLines) BoxTimePovtor->addItem(Utf8(line));
  repeat->addRow(LabelNPovtor, BoxNPovtor);
  repeat->addRow(LabelTimePovtor, BoxTimePovtor);
  repeatColumn->addLayout(repeat);
  repeatColumn->addStretch();
  middle->addLayout(repeatColumn);
  middle->addStretch();
  layout->addLayout(middle);
  LabelVirtPort->setBuddy(ComboBox1);
  LabelPortArm->setBuddy(ComboBox2);
  LabelNaruchUO->setBuddy(ComboBoxNaruchUO);
  LabelNPovtor->setBuddy(BoxNPovtor);
  LabelTimePovtor->setBuddy(BoxTimePovtor);

  // The options for particular workstations, two by two; the alarm blocking
  // stands beside the Internet check it depends on.
  auto* options = new QGridLayout;
  options->setVerticalSpacing(4);
  CheckBoxBalanseGsm = NamedCheck(body, "CheckBoxBalanseGsm", "Откл. пакетов \"Баланс GSM\"");
  CheckMoteKTS = NamedCheck(body, "CheckMoteKTS", "Два и более КТС на одном УО - \"Оримак\".");
  CheckBox_Internet = NamedCheck(body, "CheckBox_Internet", "Проверка наличия \"Интернета\".");
  CheckAvarOrimak =
      NamedCheck(body, "CheckAvarOrimak", "Блокировка Аварий при отсутствии Интернета - \"Оримак\".");
  options->addWidget(CheckBoxBalanseGsm, 0, 0);
  options->addWidget(CheckMoteKTS, 0, 1);
  options->addWidget(CheckBox_Internet, 1, 0);
  options->addWidget(CheckAvarOrimak, 1, 1);
  options->setColumnStretch(2, 1);
  layout->addLayout(options);

  auto* bottom = new QHBoxLayout;
  GroupBoxSostAvar = new QGroupBox(Utf8(kSostAvarGroup), body);
  GroupBoxSostAvar->setObjectName("GroupBoxSostAvar");
  auto* sostAvar = new QVBoxLayout(GroupBoxSostAvar);
  sostAvar->setContentsMargins(6, 2, 6, 4);
  CheckSostAvar = NamedCheck(GroupBoxSostAvar, "CheckSostAvar",
                             "Запрет событий УО после \"Аварии\" - \"Радиосеть\"");
  sostAvar->addWidget(CheckSostAvar);
  CheckDopFunc = NamedCheck(body, "CheckDopFunc", " Доп. Функции");
  // The model has no part in this box: it starts ticked each time the page is built. No signal
  // goes out here, so UpravlKnopkNastr announces the state.
  CheckDopFunc->setChecked(true);
  bottom->addWidget(GroupBoxSostAvar);
  bottom->addSpacing(12);
  bottom->addWidget(CheckDopFunc, 0, Qt::AlignBottom);
  bottom->addStretch();
  layout->addLayout(bottom);
  layout->addStretch();

  // The warning shown after saving with events after an alarm forbidden. It
  // drops down under the save button, over the page, until "Закрыть".
  Panel2 = new QFrame(page);
  // The panel is a child of the page and not of the scrolled body, so it stays in place while the
  // settings scroll beneath it.
  Panel2->setObjectName("Panel2");
  Panel2->setFrameShape(QFrame::StyledPanel);
  Panel2->setFrameShadow(QFrame::Raised);
  // A child widget does not paint its own background by default, and the controls under the panel
  // would show through its text.
  Panel2->setAutoFillBackground(true);
  auto* panel = new QVBoxLayout(Panel2);
  const char* panelNames[] = {"LabelPanel2_1", "LabelPanel2_2", "LabelPanel2_3", "LabelPanel2_4"};
  for (int i = 0; i < 4; ++i) panel->addWidget(NamedLabel(Panel2, panelNames[i], kPanel2Lines[i]));
  ButtonClosePanel2 = new QPushButton(Utf8("Закрыть"), Panel2);
  ButtonClosePanel2->setObjectName("ButtonClosePanel2");
  panel->addWidget(ButtonClosePanel2, 0, Qt::AlignRight);
  Panel2->setVisible(false);
  // The panel is in no layout, so a resize of the page has to reach eventFilter for the panel to
  // be placed again.
  page->installEventFilter(this);
}

void TSettingsTab::PlacePanel2() {
  // At the right-hand edge of the page, right under the save button.
  const QSize size = Panel2->sizeHint().boundedTo(page_->size());
  // The button sits inside the scrolled body, so its lower edge is mapped to page coordinates. The
  // result therefore depends on the scroll position at the moment of the call.
  const int below = SpeedButton9->mapTo(page_, QPoint(0, SpeedButton9->height())).y() + 4;
  // With a page 800 wide and a panel 400 wide, x is 800 - 400 - 6 = 394. On a page as narrow as
  // the panel the difference is -6 and x becomes 0.
  const int x = std::max(0, page_->width() - size.width() - 6);
  // Keeps the whole panel on the page: with the button's edge giving 34, a page 140 high and a
  // panel 120 high, the upper bound is 20 and y becomes 20. The inner max keeps the upper bound
  // from falling below 0, as std::clamp requires.
  const int y = std::clamp(below, 0, std::max(0, page_->height() - size.height()));
  Panel2->setGeometry(QRect(QPoint(x, y), size));
  Panel2->raise();
}

void TSettingsTab::ConnectRules() {
  // Some lambdas below keep references to these two objects for as long as the controls live, so
  // the host has to go on using the same model and the same engine settings.
  TSettingsForm1& m = host_.Model();
  TEngineSettings& mirrors = host_.Core().Settings();

  connect(VklRedParam, &QCheckBox::toggled, this, [this](bool) { EditingRule(); });

  // The interfaces.
  for (int i = 0; i < 3; ++i) {
    TInterfaceRow& r = rows_[i];
    // The in-use flag is not part of TInterfaceRow, so its model member is picked here by row and
    // captured by value in the lambda.
    bool TSettingsForm1::*inUseKey = i == 0   ? &TSettingsForm1::SetKarta_11
                                     : i == 1 ? &TSettingsForm1::SetKarta_22
                                              : &TSettingsForm1::GSM_Modem;
    connect(r.inUse, &QCheckBox::toggled, this, [this, i, inUseKey](bool on) {
      host_.Model().*inUseKey = on;
      SetKartaRule(i);
    });
    // The activated signal comes from an operator's choice and not from code that fills the list,
    // so SetSingleLine does not bring a gateway along.
    connect(r.address, &TAddressList::activated, this, [this, i](int index) { AddressChosen(i, index); });
    // Emitted on Enter or when the field loses focus, so a half-typed address is not checked at
    // every key.
    connect(r.address->lineEdit(), &QLineEdit::editingFinished, this, [this, i] { CommitAddress(i); });
    // Ports have no commit step: each change of the text, by typing or by setText, goes straight
    // into the model. Code that sets a port field therefore need not write the model itself.
    connect(r.port, &QLineEdit::textChanged, this,
            [this, i](const QString& text) { host_.Model().*rows_[i].portKey = text.toStdString(); });
    connect(r.port, &TDigitEdit::enterPressed, this, &TSettingsTab::QuickRebind);
    connect(r.gateway, &QLineEdit::editingFinished, this, [this, i] { CommitGateway(i); });
  }
  connect(CheckBoxMetric, &QCheckBox::toggled, this, [this](bool on) {
    host_.Model().CheckBoxMetric = on;
    MetricRule();
  });
  // Typed fields are committed first, so that applying does not depend on the field having lost
  // focus to the button.
  connect(IpPortApply, &QPushButton::clicked, this, [this] {
    CommitTypedAddresses();
    ApplyNetSettings();
  });
  connect(NastrPrib, &QCheckBox::toggled, this, [this](bool) { NastrPribRule(); });

  // Lists: the model follows the line shown; the rules run on the operator's choice.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [&m](int i) { m.NnPort = i; });
  connect(ComboBox1, &QComboBox::activated, this, [this](int) { VirtualPortRule(); });
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, [&m](int i) { m.PortArm = i; });
  connect(ComboBox2, &QComboBox::activated, this, [this](int) { WorkstationPortRule(); });
  connect(ComboBoxNaruchUO, &QComboBox::currentIndexChanged, this, [&m](int i) { m.NaruchUO = i; });
  connect(BoxNPovtor, &QComboBox::currentIndexChanged, this, [&m](int i) { m.BoxNPovtor = i; });
  connect(BoxTimePovtor, &QComboBox::currentIndexChanged, this,
          [&m](int i) { m.BoxTimePovtor = i; });
  // Their mirrors follow when the operator leaves them.
  ComboBoxNaruchUO->installEventFilter(this);
  // For these lists the model changes at once, but the engine's value waits for the focus to
  // leave, so lines passed over with the arrow keys do not reach the engine.
  BoxNPovtor->installEventFilter(this);
  BoxTimePovtor->installEventFilter(this);

  connect(CheckDopFunc, &QCheckBox::toggled, this, [this](bool on) { emit DopFuncChanged(on); });
  connect(CheckPOVTORTLG, &QCheckBox::toggled, this, [this](bool) { RepeatRule(); });
  connect(CheckSostAvar, &QCheckBox::toggled, this, [&m, &mirrors](bool on) {
    m.CheckSostAvar = on;
    mirrors.CheckSostAvar.store(on);
  });
  connect(CheckMoteKTS, &QCheckBox::toggled, this, [&m, &mirrors](bool on) {
    m.CheckMoteKTS = on;
    mirrors.CheckMoteKTS.store(on);
  });
  connect(CheckBoxBalanseGsm, &QCheckBox::toggled, this, [&m, &mirrors](bool on) {
    m.CheckBoxBalanseGsm = on;
    mirrors.CheckBoxBalanseGsm.store(on);
  });
  // Handled by a method and not by a plain store, because switching this check off also has to
  // clear the alarm blocking that depends on it.
  connect(CheckBox_Internet, &QCheckBox::toggled, this, [this](bool) { InternetRule(); });
  connect(CheckAvarOrimak, &QCheckBox::toggled, this, [&m, &mirrors](bool on) {
    m.CheckAvarOrimak = on;
    mirrors.alarmBlocking.store(on);
  });

  connect(SpeedButton9, &QPushButton::clicked, this, [this] { SaveSettings(); });
  connect(ButtonClosePanel2, &QPushButton::clicked, Panel2, &QWidget::hide);
}

// Leaves the list with one selected line, which also becomes the text of an editable list. It
// emits neither activated nor editingFinished, so a caller that needs the address in the model has
// to write it.
void TSettingsTab::SetSingleLine(QComboBox* list, const std::string& text) {
  list->clear();
  list->addItem(QString::fromStdString(text));
  list->setCurrentIndex(0);
}

void TSettingsTab::LoadFromModel() {
  // A copy: the rules that run while the controls are set write the model.
  const TSettingsForm1 f = host_.Model();
  ComboBox1->setCurrentIndex(ListIndex(f.NnPort, kNnPortListSize));
  ComboBox2->setCurrentIndex(ListIndex(f.PortArm, kPortArmListSize));
  ComboBoxNaruchUO->setCurrentIndex(ListIndex(f.NaruchUO, kNaruchUOListSize));
  // Lists left without a selection report -1, which is also what is written back.
  TSettingsForm1& m = host_.Model();
  m.NnPort = ComboBox1->currentIndex();
  m.PortArm = ComboBox2->currentIndex();
  m.NaruchUO = ComboBoxNaruchUO->currentIndex();
  EditPortServ1->setText(QString::fromStdString(f.EditPortServ1));
  EditPortServ2->setText(QString::fromStdString(f.EditPortServ2));
  EditPortGSM->setText(QString::fromStdString(f.EditPortGSM));
  // The addresses and gateways come from the same model they would be committed to, so no write
  // back is needed for them, and values already stored are not checked here.
  SetSingleLine(IpAdrrServ_1, f.IpAdrrServ_1);
  SetSingleLine(IpAdrrServ_2, f.IpAdrrServ_2);
  SetSingleLine(IpAdrrGsm, f.IpAdrrGsm);
  GateWay1->setText(QString::fromStdString(f.GateWay1));
  GateWay2->setText(QString::fromStdString(f.GateWay2));
  GateWayGSM->setText(QString::fromStdString(f.GateWayGSM));
  CheckBoxMetric->setChecked(f.CheckBoxMetric);
  CheckPOVTORTLG->setChecked(f.CheckPOVTORTLG);
  BoxNPovtor->setCurrentIndex(ListIndex(f.BoxNPovtor, kBoxNPovtorListSize));
  BoxTimePovtor->setCurrentIndex(ListIndex(f.BoxTimePovtor, kBoxTimePovtorListSize));
  m.BoxNPovtor = BoxNPovtor->currentIndex();
  m.BoxTimePovtor = BoxTimePovtor->currentIndex();
  CheckSostAvar->setChecked(f.CheckSostAvar);
  CheckMoteKTS->setChecked(f.CheckMoteKTS);
  CheckBox_Internet->setChecked(f.CheckBox_Internet);
  CheckAvarOrimak->setChecked(f.CheckAvarOrimak);
  SetKarta_11->setChecked(f.SetKarta_11);
  SetKarta_22->setChecked(f.SetKarta_22);
  GSM_Modem->setChecked(f.GSM_Modem);
  CheckBoxBalanseGsm->setChecked(f.CheckBoxBalanseGsm);
  // Not stored: cleared at every start.
  NastrPrib->setChecked(false);
}

// Boxes are cleared as well as hidden: clearing runs their rules, which carry the off state into
// the model, while hiding alone would leave the stored setting in force.
void TSettingsTab::ApplyEdition() {
  const TEdition& ed = host_.Core().Edition();
  if (ed.Manufacturer() || ed.Installer()) {
    CheckBox_Internet->setVisible(false);
    CheckBox_Internet->setChecked(false);
    CheckAvarOrimak->setVisible(false);
    CheckAvarOrimak->setChecked(false);
  }
  if (!ed.Installer()) return;
  // Makes NastrPribRule skip its message box during the tick below. The toggled rule runs inside
  // setChecked, so the flag can be lowered on the line after it.
  editionForcing_ = true;
  NastrPrib->setChecked(true);
  editionForcing_ = false;
  CheckBoxMetric->setChecked(false);
  CheckBoxMetric->setVisible(false);
  SetKarta_22->setChecked(false);
  SetKarta_22->setVisible(false);
  GSM_Modem->setChecked(false);
  // The installer edition works with interface 1 alone, so its row is switched on while the other
  // two are switched off. If the box was clear, SetKartaRule shows the row's fields again.
  SetKarta_11->setChecked(true);
  GSM_Modem->setVisible(false);
  // The names of the two hidden rows go with their boxes.
  LabelInterface2->setVisible(false);
  LabelInterface3->setVisible(false);
  NastrPrib->setVisible(false);
  IpPortApply->setVisible(false);
}

void TSettingsTab::FormShow() {
  TEngineSettings& mirrors = host_.Core().Settings();
  // The mirrors are stored explicitly because a box that was loaded as clear emitted nothing, and
  // the list mirrors are otherwise written on leaving the list.
  mirrors.LinkLimit.store(LinkLimitFromIndex(ComboBoxNaruchUO->currentIndex()));
  mirrors.RepeatOn.store(CheckPOVTORTLG->isChecked());
  mirrors.RepeatCount.store(RepeatCountFromIndex(BoxNPovtor->currentIndex()));
  mirrors.RepeatPeriod.store(RepeatPeriodAtStart(BoxTimePovtor->currentIndex()));
  mirrors.CheckBoxBalanseGsm.store(CheckBoxBalanseGsm->isChecked());
  mirrors.CheckSostAvar.store(CheckSostAvar->isChecked());
  mirrors.CheckMoteKTS.store(CheckMoteKTS->isChecked());
  if (CheckBox_Internet->isChecked()) {
    mirrors.alarmBlocking.store(CheckAvarOrimak->isChecked());
  } else {
    // Alarm blocking cannot stay on without the Internet check. The model and the mirror are
    // written here too, since setChecked emits nothing when the box is already clear.
    CheckAvarOrimak->setChecked(false);
    host_.Model().CheckAvarOrimak = false;
    mirrors.alarmBlocking.store(false);
  }
  TNetworkEnvironment& net = host_.Core().Network();
  // The callback captures this, so the network object must not call it after the tab is gone. It
  // reports later changes, which is why the current interface is shown by a separate call right
  // after.
  net.SetOnActiveInterfaceChanged([this](int index) { ShowActiveInterface(index); });
  ShowActiveInterface(net.ActiveInterface());
  // Clearing a lock that is already clear emits nothing and so arranges nothing. The explicit call
  // after it makes sure the controls are set in either case.
  VklRedParam->setChecked(false);
  UpravlKnopkNastr();
}

bool TSettingsTab::Editing() const { return VklRedParam->isChecked(); }

// Saving and applying happen through the toggled signal, so leaving a page that is already locked
// writes nothing.
void TSettingsTab::Leave() { VklRedParam->setChecked(false); }

void TSettingsTab::UpravlKnopkNastr() {
  const bool on = VklRedParam->isChecked();
  // Both the lock box and the close button of the warning panel are absent from this list: the
  // first has to stay usable to unlock the page, the second to dismiss a panel left open after
  // locking.
  QWidget* followers[] = {GateWay1,        GateWay2,         GateWayGSM,         CheckBoxMetric,
                          EditPortServ1,   EditPortServ2,    EditPortGSM,        LabelVirtPort,
                          ComboBox1,       LabelPortArm,     ComboBox2,          LabelNaruchUO,
                          ComboBoxNaruchUO, CheckPOVTORTLG,  CheckBoxBalanseGsm, CheckDopFunc,
                          CheckSostAvar,   CheckMoteKTS,     CheckBox_Internet,  GSM_Modem,
                          IpAdrrServ_1,    IpAdrrServ_2,     IpAdrrGsm,          LabelIpAdr,
                          LabelInterface1, LabelInterface2,  LabelInterface3,    IpPortApply,
                          NastrPrib,       SpeedButton9,     SetKarta_11,        SetKarta_22};
  for (QWidget* w : followers) w->setEnabled(on);
  // The repeat lists need both the lock open and the repeat on. RepeatRule applies the same
  // condition when its box changes, so the two places have to agree.
  const bool repeat = on && CheckPOVTORTLG->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(LabelNPovtor), static_cast<QWidget*>(BoxNPovtor),
                     static_cast<QWidget*>(LabelTimePovtor), static_cast<QWidget*>(BoxTimePovtor)})
    w->setEnabled(repeat);
  CheckAvarOrimak->setEnabled(on && CheckBox_Internet->isChecked());

  // The state is sent even when it has not changed. The emission during construction comes before
  // the creator can connect to the signal, and the call from FormShow repeats it.
  emit DopFuncChanged(CheckDopFunc->isChecked());
  SetKartaRule(0);
  SetKartaRule(1);
  SetKartaRule(2);
  MetricRule();
}

// Unlocking only enables the controls. Locking goes on to commit, then write, then apply: the
// typed fields must be checked before WriteIni, or the file would be written without the latest
// accepted values.
void TSettingsTab::EditingRule() {
  UpravlKnopkNastr();
  if (VklRedParam->isChecked()) return;
  // Locking again keeps and applies what was edited.
  CommitTypedAddresses();
  host_.WriteIni();
  ApplyNetSettings();
}

void TSettingsTab::SetKartaRule(int row) {
  const TInterfaceRow& r = rows_[row];
  const bool on = r.inUse->isChecked();
  r.address->setVisible(on);
  r.port->setVisible(on);
  // A gateway needs both its interface in use and interface management on. MetricRule tests the
  // same pair from the other side, so whichever box changes last gives the same result.
  r.gateway->setVisible(on && CheckBoxMetric->isChecked());
  // The other two names are not touched here, so once ApplyEdition has hidden them they stay
  // hidden.
  if (row == 0) LabelInterface1->setVisible(on);
}

// With management on and interface 2 not in use, the gateway column is shown and the row's radio
// mark too, but its gateway field stays hidden.
void TSettingsTab::MetricRule() {
  const bool on = CheckBoxMetric->isChecked();
  LabelGateWay->setVisible(on);
  LabelActive->setVisible(on);
  for (int i = 0; i < 3; ++i) {
    rows_[i].gateway->setVisible(on && rows_[i].inUse->isChecked());
    radios_[i]->setVisible(on);
  }
  host_.Core().Settings().interfaceManagement.store(on);
}

// The model and the mirror follow the box whether or not the page is locked, because the box can
// also be changed by code while loading. The lock affects only whether the lists can be edited.
void TSettingsTab::RepeatRule() {
  const bool on = CheckPOVTORTLG->isChecked();
  host_.Model().CheckPOVTORTLG = on;
  host_.Core().Settings().RepeatOn.store(on);
  const bool enable = on && VklRedParam->isChecked();
  LabelNPovtor->setEnabled(enable);
  BoxNPovtor->setEnabled(enable);
  LabelTimePovtor->setEnabled(enable);
  BoxTimePovtor->setEnabled(enable);
}

void TSettingsTab::InternetRule() {
  const bool on = CheckBox_Internet->isChecked();
  host_.Model().CheckBox_Internet = on;
  TNetworkEnvironment& net = host_.Core().Network();
  // Until the check exists (before the engine starts) the box is only a setting.
  if (!net.InternetCheckExists()) return;
  // From here on the check exists, so the box switches it directly. The model was written before
  // the early return above, which keeps the setting even when there is no check to switch yet.
  net.SetInternetCheck(on);
  if (on) {
    CheckAvarOrimak->setEnabled(VklRedParam->isChecked());
    return;
  }
  CheckAvarOrimak->setEnabled(false);
  CheckAvarOrimak->setChecked(false);
  // Covers the case where the blocking box was already clear and setChecked had nothing to report.
  host_.Core().Settings().alarmBlocking.store(false);
}

// Ticking puts the installer's address and port into row 0 and remembers what stood there, and
// clearing the box brings the remembered pair back.
void TSettingsTab::NastrPribRule() {
  TSettingsForm1& m = host_.Model();
  if (NastrPrib->isChecked()) {
    // The installer edition sets it at every start; its caption says so already.
    if (!editionForcing_) Inform(Utf8(kNastrPribText));
    // Forcing the same values again must not lose the ones saved before.
    if (m.IpAdrrServ_1 != kInstallerAddress || m.EditPortServ1 != kInstallerPort) {
      // Saved when either value differs: with the port at 6000, "6000" goes to TmpStrPort together
      // with the address shown. If the model already holds both installer values, the pair saved
      // earlier is kept.
      m.TmpStrPort = EditPortServ1->text().toStdString();
      m.TmpStrIp = IpAdrrServ_1->currentText().toStdString();
    }
    SetSingleLine(IpAdrrServ_1, kInstallerAddress);
    // SetSingleLine does not reach the model, so the address is stored by hand. The port line
    // below needs no such store, because its textChanged rule does it.
    m.IpAdrrServ_1 = kInstallerAddress;
    EditPortServ1->setText(Utf8(kInstallerPort));
    return;
  }
  SetSingleLine(IpAdrrServ_1, m.TmpStrIp);
  m.IpAdrrServ_1 = m.TmpStrIp;
  EditPortServ1->setText(QString::fromStdString(m.TmpStrPort));
}

void TSettingsTab::VirtualPortRule() {
  TServerCore& core = host_.Core();
  host_.Model().NnPort = ComboBox1->currentIndex();
  // The installer edition records the choice and leaves the port alone.
  if (core.Edition().Installer()) return;
  // The old port is closed before the SurGard flags are looked at. If either flag is set the
  // method ends there and the port stays closed, otherwise it is opened again after the model has
  // the new index.
  if (core.WorkstationPortOpen()) core.CloseWorkstationPort();
  if (core.Engine().SurGardRunning.load() || core.Engine().SurGardEnabled.load()) return;
  if (!core.WorkstationPortOpen()) core.OpenWorkstationPort();
}

void TSettingsTab::WorkstationPortRule() {
  host_.Model().PortArm = ComboBox2->currentIndex();
  QString pair = ComboBox1->currentText();
  const QString name = ComboBox2->currentText();
  // The fourth character is replaced below, so a shorter name, including the empty text of a list
  // without a selection, must end the rule here.
  if (pair.size() < 4 || name.isEmpty()) return;
  pair[3] = QChar('A');  // the workstation's end of pair n is CNCAn
  const std::string program =
      (QCoreApplication::applicationDirPath() + "/" + kSetupc).toStdString();
  const std::string dataDir = host_.Core().Paths().dataDir;
  // Each argument is an element of its own, so a space in the data directory does not split it.
  // For a pair named CNCB1 and the line COM5 the last three are change, CNCA1 and PortName=COM5.
  const std::vector<std::string> argv = {program,
                                         "--dir",
                                         dataDir,
                                         "change",
                                         pair.toStdString(),
                                         "PortName=" + name.toStdString()};
  // The joined line is for display alone and has no quoting. It is shown before the command is
  // run, so the operator sees it even if the start fails.
  QString shown;
  for (const std::string& a : argv) {
    if (!shown.isEmpty()) shown += ' ';
    shown += QString::fromStdString(a);
  }
  host_.Okno(shown);
  const TCommandStart started = RunCommand(argv);
  if (!started) Inform(QString::fromStdString(started.error));
}

// Saves without applying: the network settings are applied by the apply button or by closing the
// lock. The panel is placed before it is shown, and its visibility follows the engine's mirror, so
// saving with the option off also hides a panel still open.
void TSettingsTab::SaveSettings() {
  CommitTypedAddresses();
  host_.WriteIni();
  PlacePanel2();
  Panel2->setVisible(host_.Core().Settings().CheckSostAvar.load());
}

void TSettingsTab::QuickRebind() {
  if (!host_.Core().Network().EditPortServ1Exit()) host_.Okno(Utf8(kPortEthernetError));
  // The second port is taken back from the model whether or not the call succeeded, so the field
  // shows what the model holds after the rebinding.
  EditPortServ2->setText(QString::fromStdString(host_.Model().EditPortServ2));
}

void TSettingsTab::AddressChosen(int row, int index) {
  const TInterfaceRow& r = rows_[row];
  TSettingsForm1& m = host_.Model();
  const std::string address = r.address->itemText(index).toStdString();
  // A line that is not an IPv4 address leaves the model's address as it was.
  if (IsIPv4(address)) m.*r.addressKey = address;
  // The gateway list is shared and can be shorter than the address list, so the index is checked
  // against it and the gateway is left alone when there is no line to match.
  if (index < 0 || index >= TmpGateWay->count()) return;
  const std::string gateway = TmpGateWay->itemText(index).toStdString();
  if (!IsIPv4(gateway)) return;
  // setText does not emit editingFinished, so CommitGateway is not run by it and the model is
  // written on the next line.
  r.gateway->setText(QString::fromStdString(gateway));
  m.*r.gatewayKey = gateway;
}

// Returns true when the field and the model agree afterwards by acceptance, and false when the
// text was refused. Unchanged text is accepted before any check, so a stored value that is not
// IPv4 raises no message until it is edited.
bool TSettingsTab::CommitAddress(int row) {
  const TInterfaceRow& r = rows_[row];
  TSettingsForm1& m = host_.Model();
  const std::string text = r.address->currentText().toStdString();
  if (text == m.*r.addressKey) return true;
  // An empty address is kept: binding reports it for an interface in use.
  if (text.empty() || IsIPv4(text)) {
    m.*r.addressKey = text;
    return true;
  }
  // The message box takes the focus from the field, which can emit editingFinished again while the
  // box is open. The flag, shared with CommitGateway, keeps a second box from opening over the
  // first.
  if (committing_) return false;
  committing_ = true;
  // The old value is put back before the box opens, so a repeated commit of this field finds it
  // equal to the model and returns at once.
  r.address->setEditText(QString::fromStdString(m.*r.addressKey));
  Inform(QString::fromUtf8("IP адрес %1 \"%2\" не принят: нужен адрес IPv4 вида 192.168.0.10 "
                           "(четыре числа от 0 до 255 через точку). Оставлен прежний: \"%3\".")
             .arg(Utf8(r.name), QString::fromStdString(text),
                  QString::fromStdString(m.*r.addressKey)));
  committing_ = false;
  return false;
}

// Works like CommitAddress except for empty text: a gateway that is set cannot be cleared by
// emptying the field, while one that is empty in the model passes as unchanged.
bool TSettingsTab::CommitGateway(int row) {
  const TInterfaceRow& r = rows_[row];
  TSettingsForm1& m = host_.Model();
  const std::string text = r.gateway->text().toStdString();
  if (text == m.*r.gatewayKey) return true;
  if (IsIPv4(text)) {
    m.*r.gatewayKey = text;
    return true;
  }
  if (committing_) return false;
  committing_ = true;
  r.gateway->setText(QString::fromStdString(m.*r.gatewayKey));
  Inform(QString::fromUtf8("Шлюз %1 \"%2\" не принят: нужен адрес IPv4 вида 192.168.0.1 "
                           "(четыре числа от 0 до 255 через точку). Оставлен прежний: \"%3\".")
             .arg(Utf8(r.name), QString::fromStdString(text),
                  QString::fromStdString(m.*r.gatewayKey)));
  committing_ = false;
  return false;
}

// The results are not needed: a refused field has its old value back by the time its call returns,
// so saving or applying goes on with the values in the model.
void TSettingsTab::CommitTypedAddresses() {
  for (int i = 0; i < 3; ++i) {
    CommitAddress(i);
    CommitGateway(i);
  }
}

// Each message gets its own box, and the next one opens after the previous one has been dealt
// with.
void TSettingsTab::ApplyNetSettings() {
  for (const std::string& message : host_.Core().Network().ApplyNetSettings())
    Inform(QString::fromStdString(message));
}

void TSettingsTab::ShowActiveInterface(int index) {
  // An index outside 0 to 2 clears all three marks. This works because auto-exclusivity is off: an
  // exclusive group does not let its checked button be cleared.
  for (int i = 0; i < 3; ++i) radios_[i]->setChecked(i == index);
}

void TSettingsTab::Inform(const QString& text) {
  TMessageBoxes::Inform(host_.DialogParent(), Utf8(kProgramCaption), text);
}

// Watches the page for resizing and three lists for loss of focus. Events are passed on to the
// base class and not consumed, so the widgets still handle them.
bool TSettingsTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_ && event->type() == QEvent::Resize) PlacePanel2();
  if (event->type() == QEvent::FocusOut) {
    // The cast relies on the type test just above: an event of type FocusOut is a QFocusEvent.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Opening the list or switching to another program is not leaving it.
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
      // Each list updates its own mirror from the line it shows when left, for example by Tab or
      // by a click in another field. The model has held the same line since it was chosen.
      TEngineSettings& mirrors = host_.Core().Settings();
      if (watched == ComboBoxNaruchUO)
        mirrors.LinkLimit.store(LinkLimitFromIndex(ComboBoxNaruchUO->currentIndex()));
      else if (watched == BoxNPovtor)
        mirrors.RepeatCount.store(RepeatCountFromIndex(BoxNPovtor->currentIndex()));
      else if (watched == BoxTimePovtor)
        mirrors.RepeatPeriod.store(RepeatPeriodOnExit(BoxTimePovtor->currentIndex()));
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lorvex
