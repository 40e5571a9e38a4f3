/*
 * Builds the debug page's controls and carries their states to the engine and the window. The
 * constructor does nearly all the work in a fixed order: it makes the boxes, copies their starting
 * states into the engine settings, then connects the handlers. Later toggles either update a
 * mirror in those settings or leave as signals, which the window passes to the pages concerned.
 * Switching debug mode does both.
 */
#include "shell/app/DebugTab.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvex {

namespace {

const char* const kOutEthern = "Вывод телеграмм Ethernet";
const char* const kCryptTlg = "Вывод шифрованных телеграмм";
const char* const kOutCom = "Вывод телеграмм Com";
const char* const kComPust = "Циклический опрос Выкл.";
const char* const kOtladka = "Режим отладки Прогр.Обеспеч.";
const char* const kAutoStop = "Автом. стоп";
const char* const kZavod = "Функции Разработчика и Изготовителя";
const char* const kXaldei = "Для Настройщиков";
const char* const kSurgard = "Surgard";
const char* const kMetricLabel = "Управление интерфейсами";
const char* const kMetric[] = {"Метрика 1", "Метрика 2", "Метрика 3"};

// The box belongs to the page through its Qt parent, so nothing here deletes it. Its state is set
// before any handler is connected and therefore sets off no action.
QCheckBox* MakeBox(QWidget* page, const char* name, const char* caption, bool checked) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), page);
  box->setObjectName(name);
  box->setChecked(checked);
  return box;
}

}  // namespace

TDebugTab::TDebugTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  TEngineSettings& s = host_.Core().Settings();
  const TEdition& ed = host_.Core().Edition();

  auto* layout = new QVBoxLayout(page);
  CheckOutEthern = MakeBox(page, "CheckOutEthern", kOutEthern, true);
  CheckCryptTlg = MakeBox(page, "CheckCryptTlg", kCryptTlg, false);
  CheckOutCom = MakeBox(page, "CheckOutCom", kOutCom, false);
  CheckBoxCOMpust = MakeBox(page, "CheckBoxCOMpust", kComPust, false);
  Otladka = MakeBox(page, "Otladka", kOtladka, false);
  CheckStop = MakeBox(page, "CheckStop", kAutoStop, true);
  Zavod = MakeBox(page, "Zavod", kZavod, ed.Zavod);
  Xaldei = MakeBox(page, "Xaldei", kXaldei, ed.Xaldei);
  CheckSurgard = MakeBox(page, "CheckSurgard", kSurgard, ed.CheckSurgard);
  for (QCheckBox* box : {CheckOutEthern, CheckCryptTlg, CheckOutCom, CheckBoxCOMpust, Otladka,
                         CheckStop, Zavod, Xaldei, CheckSurgard})
    layout->addWidget(box);
  // Hidden and disabled, these boxes can't be reached by the operator, but code can still read and
  // change their ticks, as ApplyEdition does.
  for (QCheckBox* box : {Zavod, Xaldei, CheckSurgard}) {
    box->setVisible(false);
    box->setEnabled(false);
  }

  auto* metric = new QHBoxLayout;
  Label_Metric = new QLabel(QString::fromUtf8(kMetricLabel), page);
  Label_Metric->setObjectName("Label_Metric");
  metric->addWidget(Label_Metric);
  // Holding the addresses of the member pointers lets one loop fill all three. The index is
  // captured by value, so each button keeps its own: Metrika3 emits MetricRequested(2).
  QPushButton** buttons[] = {&Metrika1, &Metrika2, &Metrika3};
  const char* names[] = {"Metrika1", "Metrika2", "Metrika3"};
  for (int i = 0; i < 3; ++i) {
    *buttons[i] = new QPushButton(QString::fromUtf8(kMetric[i]), page);
    (*buttons[i])->setObjectName(names[i]);
    metric->addWidget(*buttons[i]);
    connect(*buttons[i], &QPushButton::clicked, this, [this, i] { emit MetricRequested(i); });
  }
  metric->addStretch();
  layout->addLayout(metric);
  layout->addStretch();

  // The workers read the mirrors from the start, so they begin as the boxes.
  s.CheckOutEthern.store(CheckOutEthern->isChecked());
  s.CheckCryptTlg.store(CheckCryptTlg->isChecked());
  s.CheckOutCom.store(CheckOutCom->isChecked());
  s.CheckBoxCOMpust.store(CheckBoxCOMpust->isChecked());
  s.debugMode.store(Otladka->isChecked());
  ShowDebugControls(Otladka->isChecked());

  // toggled fires on a change only, so it can't deliver the starting states; the stores above do
  // that.
  connect(CheckOutEthern, &QCheckBox::toggled, this,
          [this](bool on) { host_.Core().Settings().CheckOutEthern.store(on); });
  connect(CheckCryptTlg, &QCheckBox::toggled, this,
          [this](bool on) { host_.Core().Settings().CheckCryptTlg.store(on); });
  connect(CheckOutCom, &QCheckBox::toggled, this,
          [this](bool on) { host_.Core().Settings().CheckOutCom.store(on); });
  connect(CheckBoxCOMpust, &QCheckBox::toggled, this,
          [this](bool on) { host_.Core().Settings().CheckBoxCOMpust.store(on); });
  connect(CheckStop, &QCheckBox::toggled, this, [this](bool on) { emit AutoStopChanged(on); });
  connect(Otladka, &QCheckBox::toggled, this, [this](bool on) {
    // Switching debug mode either way starts the event pane again.
    host_.Core().Settings().eventPaneStopped.store(false);
    // The mirror is set before the signal goes out, so receivers that read debugMode already find
    // the new value.
    host_.Core().Settings().debugMode.store(on);
    ShowDebugControls(on);
    emit DebugModeChanged(on);
  });
}

void TDebugTab::ApplyEdition() {
  // With both Zavod and Xaldei set, the constructor ticks Zavod and this clears it again, in line
  // with Manufacturer() returning false for that pair.
  if (!host_.Core().Edition().Installer()) return;
  Zavod->setChecked(false);
  Zavod->setVisible(false);
}

// The casts give the braced list a single element type; QLabel* and QPushButton* together would
// not deduce one.
void TDebugTab::ShowDebugControls(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(Label_Metric), static_cast<QWidget*>(Metrika1),
                     static_cast<QWidget*>(Metrika2), static_cast<QWidget*>(Metrika3)})
    w->setVisible(on);
}

}  // namespace lorvex
