#include "service/ui/TestUO.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QVBoxLayout>

namespace lorvex::service {

namespace {

const char* const kSection = "Test";

struct TBoxText {
  const char* name;
  const char* caption;
};
// In the order of TBlockBox.
const TBoxText kBlockBoxes[kBlockBoxCount] = {
    {"CheckBlockPacket_1", "Блоктровка 1 пакета"},
    {"CheckBlockAllPacket", "Блоктровка всех пакетов"},
    {"CheckBlockPacket_2", "Блоктровка 2 пакетов"},
    {"CheckBlockPacket_3", "Блоктровка 3 (Ст.Алг. 1серв.)"},
    {"CheckBlockPacket_4", "Блоктровка 5 (Ст.Алг. 2серв.)"},
    {"CheckBlockPacket_5", "Блоктровка 6 пакетов"},
    {"CheckBlockPacket_6", "Блоктровка 7 пакетов"},
    {"CheckBoxPerex", "Переход между SIM."},
    {"CheckBlockPacket_41", "Блоктровка 4 пакетов"},
    {"CheckBlockPacket_7", "Блоктровка 8 пакетов"},
    {"CheckBlockPacket_8", "Блоктровка 9 пакетов"},
};
// The order the boxes are shown in: by tag.
const TBlockBox kShownOrder[] = {TBlockBox::AllPackets, TBlockBox::Packet1,  TBlockBox::Packet2,
                                 TBlockBox::Packet3,    TBlockBox::Packet41, TBlockBox::Packet4,
                                 TBlockBox::Packet5,    TBlockBox::Packet6,  TBlockBox::Packet7,
                                 TBlockBox::Packet8,    TBlockBox::SimSwitch};

}  // namespace

TTestUO::TTestUO(TServiceExchange& exchange, TBlockSelection& selection, TSettingsFile& ini,
                 QWidget* parent)
    : QWidget(parent, Qt::Window), exchange_(exchange), selection_(selection), ini_(ini) {
  setObjectName("TestUO");
  setWindowTitle(QString::fromUtf8("Тест"));
  auto* root = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(QString::fromUtf8("Тест Блок.ответа сервера по каналам"), this);
  GroupBox1->setObjectName("GroupBox1");
  root->addWidget(GroupBox1);
  auto* g = new QGridLayout(GroupBox1);

  auto label = [this](const char* name, const char* caption, QGridLayout* grid, int row, int col) {
    grid->addWidget(new QLabel(QString::fromUtf8(caption), GroupBox1), row, col);
    auto* l = new QLabel(GroupBox1);
    l->setObjectName(name);
    l->setMinimumWidth(90);
    grid->addWidget(l, row, col + 1);
    return l;
  };
  N_Pult = label("N_Pult", "Пульт.N", g, 0, 0);
  C_iResivInd = label("C_iResivInd", "C_iResiv", g, 1, 0);
  C_iTransmInd = label("C_iTransmInd", "C_iTransm", g, 2, 0);
  IdentNN = label("IdentNN", "Ident:", g, 3, 0);
  CountPacket = label("CountPacket", "Счетчик пакетов", g, 4, 0);
  Label5 = new QLabel(QString::fromUtf8("T блк.="), GroupBox1);
  Label7 = new QLabel(QString::fromUtf8("T перехода.="), GroupBox1);
  Label8 = new QLabel(QString::fromUtf8("T паузы.="), GroupBox1);
  Label5->setObjectName("Label5");
  Label7->setObjectName("Label7");
  Label8->setObjectName("Label8");
  g->addWidget(Label5, 5, 0);
  g->addWidget(Label7, 6, 0);
  g->addWidget(Label8, 7, 0);
  BitBtn1 = new QPushButton(QString::fromUtf8("Очистить"), GroupBox1);
  BitBtn1->setObjectName("BitBtn1");
  g->addWidget(BitBtn1, 8, 0);

  int row = 0;
  for (TBlockBox box : kShownOrder) {
    const auto i = static_cast<std::size_t>(box);
    auto* c = new QCheckBox(QString::fromUtf8(kBlockBoxes[i].caption), GroupBox1);
    c->setObjectName(kBlockBoxes[i].name);
    c->setProperty("Tag", BlockBoxTag(box));
    BlockBoxes[i] = c;
    g->addWidget(c, row++, 2);
    connect(c, &QCheckBox::clicked, this, [this, box] { OnBlockClick(box); });
  }
  const char* groups[] = {"LAN IP", "SIM1 IP", "SIM2 IP"};
  for (int k = 0; k < 12; ++k) {
    auto* c = new QCheckBox(QString::fromUtf8(groups[k / 4]) + QString::number(k % 4 + 1), GroupBox1);
    c->setObjectName(QString("CheckBox%1").arg(k + 1));
    c->setChecked(true);
    ChannelBoxes[static_cast<std::size_t>(k)] = c;
    g->addWidget(c, k % 4, 3 + k / 4);
  }
  SpeedButton1 = new QPushButton(QString::fromUtf8("Исполнить"), GroupBox1);
  SpeedButton2 = new QPushButton(QString::fromUtf8("Востановить"), GroupBox1);
  SpeedButton3 = new QPushButton("Reset 87J60", GroupBox1);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton2->setObjectName("SpeedButton2");
  SpeedButton3->setObjectName("SpeedButton3");
  g->addWidget(SpeedButton1, 5, 3);
  g->addWidget(SpeedButton2, 5, 4);
  g->addWidget(SpeedButton3, 5, 5);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(50);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1->setProperty("Tag", ++seconds_); });
  connect(Timer2, &QTimer::timeout, this, [this] { ShowCounter(); });

  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    selection_.ClearPacketCounter();
    ShowCounter();
  });
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { RunChannelBlocking(exchange_, Channels()); });
  connect(SpeedButton2, &QPushButton::clicked, this, [this] {
    TChannels c = Channels();
    c.lan = {true, true, true, true};
    c.sim1[0] = c.sim1[1] = true;
    SetChannels(c);
    RunChannelBlocking(exchange_, c);
  });
  connect(SpeedButton3, &QPushButton::clicked, this, [this] { Reset87J60(exchange_); });

  // The selection outlives the window: show it as it was left.
  const TBlockStates states = selection_.Load();
  for (std::size_t i = 0; i < kBlockBoxCount; ++i) BlockBoxes[i]->setChecked(states[i]);

  setGeometry(ini_.ReadInt(kSection, "Left", kDefaultLeft), ini_.ReadInt(kSection, "Top", kDefaultTop),
              ini_.ReadInt(kSection, "Width", kDefaultWidth),
              ini_.ReadInt(kSection, "Height", kDefaultHeight));
}

TChannels TTestUO::Channels() const {
  TChannels c;
  for (std::size_t i = 0; i < 4; ++i) {
    c.lan[i] = ChannelBoxes[i]->isChecked();
    c.sim1[i] = ChannelBoxes[4 + i]->isChecked();
    c.sim2[i] = ChannelBoxes[8 + i]->isChecked();
  }
  return c;
}

void TTestUO::SetChannels(const TChannels& c) {
  for (std::size_t i = 0; i < 4; ++i) {
    ChannelBoxes[i]->setChecked(c.lan[i]);
    ChannelBoxes[4 + i]->setChecked(c.sim1[i]);
    ChannelBoxes[8 + i]->setChecked(c.sim2[i]);
  }
}

void TTestUO::ShowCounter() { CountPacket->setText(QString::number(selection_.PacketCounter())); }

void TTestUO::OnBlockClick(TBlockBox box) {
  ShowCounter();
  TBlockStates states{};
  for (std::size_t i = 0; i < kBlockBoxCount; ++i) states[i] = BlockBoxes[i]->isChecked();
  states = ClickBlockBox(states, box);
  for (std::size_t i = 0; i < kBlockBoxCount; ++i) BlockBoxes[i]->setChecked(states[i]);
  selection_.Store(states);
}

void TTestUO::showEvent(QShowEvent* e) {
  open_ = true;
  N_Pult->setText(console_);
  Timer1->start();
  Timer2->start();
  QWidget::showEvent(e);
}

void TTestUO::closeEvent(QCloseEvent* e) {
  Timer1->stop();
  Timer2->stop();
  ini_.WriteInt(kSection, "Left", x());
  ini_.WriteInt(kSection, "Top", y());
  ini_.WriteInt(kSection, "Width", width());
  ini_.WriteInt(kSection, "Height", height());
  open_ = false;
  emit closed();
  QWidget::closeEvent(e);
}

}  // namespace lorvex::service
