#include "shell/app/TrafficTab.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QScrollBar>
#include <QVBoxLayout>

namespace lorvex {

TTrafficTab::TTrafficTab(IFormHost& host, QWidget* page) : QObject(page), host_(host), page_(page) {
  auto* trafic = new QVBoxLayout(page);
  auto* traficButtons = new QHBoxLayout;
  SpeedButton1 = new QPushButton(QString::fromUtf8("Пуск"), page);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setCheckable(true);
  SpeedButton4 = new QPushButton(QString::fromUtf8("Стоп"), page);
  SpeedButton4->setObjectName("SpeedButton4");
  SpeedButton4->setCheckable(true);
  SpeedButton4->setChecked(true);
  Edit2 = new QLineEdit(page);
  Edit2->setObjectName("Edit2");
  Edit2->setMaxLength(5);
  Edit2->setValidator(new QIntValidator(0, 99999, Edit2));
  Edit2->setMaximumWidth(70);
  ButtonClearTrafic = new QPushButton(QString::fromUtf8("Очистить"), page);
  ButtonClearTrafic->setObjectName("ButtonClearTrafic");
  traficButtons->addWidget(SpeedButton1);
  traficButtons->addWidget(SpeedButton4);
  traficButtons->addWidget(Edit2);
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
  connect(Edit2, &QLineEdit::editingFinished, this, [this] { SetTrafficCapFromEdit(); });
  connect(ButtonClearTrafic, &QPushButton::clicked, MemoTrafic, &QPlainTextEdit::clear);
}

void TTrafficTab::FormShow() {
  Edit2->setText("999");
  MemoTrafic->setMaximumBlockCount(host_.Core().Settings().TrafficCap.load() + 1);
}

void TTrafficTab::StartTraffic() {
  SpeedButton1->setChecked(true);
  SpeedButton4->setChecked(false);
  host_.Core().Settings().trafficRunning.store(true);
  SetTrafficCapFromEdit();
}

void TTrafficTab::StopTraffic() {
  SpeedButton1->setChecked(false);
  SpeedButton4->setChecked(true);
  host_.Core().Settings().trafficRunning.store(false);
}

bool TTrafficTab::Running() const { return host_.Core().Settings().trafficRunning.load(); }

void TTrafficTab::ApplyFilterSwitch() {
  // The filter controls come with the traffic filter.
}

void TTrafficTab::AppendLine(const QString& line) { MemoTrafic->appendPlainText(line); }

void TTrafficTab::SetTrafficCapFromEdit() {
  bool ok = false;
  int cap = Edit2->text().toInt(&ok);
  if (!ok || cap < 0 || cap > 65535) cap = kDefaultTrafficCap;
  Edit2->setText(QString::number(cap));
  host_.Core().Settings().TrafficCap.store(static_cast<uint16_t>(cap));
  MemoTrafic->setMaximumBlockCount(cap + 1);
}

}  // namespace lorvex
