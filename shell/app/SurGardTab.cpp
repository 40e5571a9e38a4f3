#include "shell/app/SurGardTab.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvex {

namespace {
const char* const kEditing = "  Вкл. Редактирование";
}

TSurGardTab::TSurGardTab(IFormHost& host, QWidget* page) : QObject(page), host_(host) {
  const TSettingsForm1& f = host_.Model();
  auto* layout = new QVBoxLayout(page);
  CheckBoxEditingSurgard = new QCheckBox(QString::fromUtf8(kEditing), page);
  CheckBoxEditingSurgard->setObjectName("CheckBoxEditingSurgard");
  SurGard_LabelBag = new QLabel(page);
  SurGard_LabelBag->setObjectName("SurGard_LabelBag");
  SurGard_LabelBag->setStyleSheet("color: red;");
  SurGardEn = new QCheckBox(QString::fromUtf8("Вкл. конвертер SurGard "), page);
  SurGardEn->setObjectName("SurGardEn");
  SurGardEn->setChecked(f.SurGardEn);
  SurGardEn->setEnabled(false);  // the edition decides, never the operator
  SurGard_channel_Edit = new TDigitEdit(page, "SurGard_channel_Edit", 2);
  SurGard_line_Edit = new TDigitEdit(page, "SurGard_line_Edit", 1);
  SurGard_timeout_Edit = new TDigitEdit(page, "SurGard_timeout_Edit", 4);
  SurGard_channel_Edit->setText(QString::fromStdString(f.SurGard_channel_Edit));
  SurGard_line_Edit->setText(QString::fromStdString(f.SurGard_line_Edit));
  SurGard_timeout_Edit->setText(QString::fromStdString(f.SurGard_timeout_Edit));
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("Номер приемного канала (\"Кобра\"=99)"), SurGard_channel_Edit);
  fields->addRow(QString::fromUtf8("Номер линии (\"Кобра\"=1)"), SurGard_line_Edit);
  fields->addRow(QString::fromUtf8("Время ожидания квитанции Мс (\"Кобра\"=3000)"),
                 SurGard_timeout_Edit);

  SurGard_Tcp_En = new QRadioButton(QString::fromUtf8("TCP (Кобра)"), page);
  SurGard_Tcp_En->setObjectName("SurGard_Tcp_En");
  SurGard_Com_En = new QRadioButton(QString::fromUtf8("Com"), page);
  SurGard_Com_En->setObjectName("SurGard_Com_En");
  (f.SurGard_Com_En ? SurGard_Com_En : SurGard_Tcp_En)->setChecked(true);

  GroupSurGardTcp = new QGroupBox(QString::fromUtf8("Параметпы TCP"), page);
  GroupSurGardTcp->setObjectName("GroupSurGardTcp");
  auto* tcp = new QFormLayout(GroupSurGardTcp);
  ComboBoxSurGard_IP = new TAddressList(GroupSurGardTcp, "127.0.0.1");
  ComboBoxSurGard_IP->setObjectName("ComboBoxSurGard_IP");
  ComboBoxSurGard_IP->addItem(QString::fromStdString(f.ComboBoxSurGard_IP));
  SurGard_Port_TCP = new TDigitEdit(GroupSurGardTcp, "SurGard_Port_TCP", 6);
  SurGard_Port_TCP->setText(QString::fromStdString(f.SurGard_Port_TCP));
  tcp->addRow(QString::fromUtf8("IP адр."), ComboBoxSurGard_IP);
  tcp->addRow(QString::fromUtf8("Порт"), SurGard_Port_TCP);

  GroupSurGardCom = new QGroupBox(QString::fromUtf8("Параметры COM"), page);
  GroupSurGardCom->setObjectName("GroupSurGardCom");
  auto* com = new QFormLayout(GroupSurGardCom);
  SurGard_COM_PortName = new QComboBox(GroupSurGardCom);
  SurGard_COM_PortName->setObjectName("SurGard_COM_PortName");
  for (int i = 0; i < kSurGardComPortNameListSize; ++i)
    SurGard_COM_PortName->addItem(QString::fromStdString(SurGardPortNameForIndex(i)));
  SurGard_COM_PortName->setCurrentIndex(
      ListIndex(f.SurGard_COM_PortName, kSurGardComPortNameListSize));
  SurGard_COM_BaudRate = new TDigitEdit(GroupSurGardCom, "SurGard_COM_BaudRate", 6);
  SurGard_COM_BaudRate->setText(QString::fromStdString(f.SurGard_COM_BaudRate));
  com->addRow("PortName", SurGard_COM_PortName);
  com->addRow("BaudRate", SurGard_COM_BaudRate);

  ButtonSaveSurGard = new QPushButton(QString::fromUtf8("Применить"), page);
  ButtonSaveSurGard->setObjectName("ButtonSaveSurGard");

  // The lock with "Применить" on top, the converter's switch with its error
  // text, the fields, then the two kinds of output side by side, so that the
  // page fits the window's default height.
  auto* top = new QHBoxLayout;
  top->addWidget(CheckBoxEditingSurgard);
  top->addStretch();
  top->addWidget(ButtonSaveSurGard);
  layout->addLayout(top);
  auto* converter = new QHBoxLayout;
  converter->addWidget(SurGardEn);
  converter->addSpacing(12);
  converter->addWidget(SurGard_LabelBag, 1);
  layout->addLayout(converter);
  layout->addLayout(fields);
  auto* modes = new QHBoxLayout;
  modes->addWidget(SurGard_Tcp_En);
  modes->addWidget(SurGard_Com_En);
  modes->addStretch();
  layout->addLayout(modes);
  auto* outputs = new QHBoxLayout;
  outputs->addWidget(GroupSurGardTcp, 1);
  outputs->addWidget(GroupSurGardCom, 1);
  layout->addLayout(outputs);
  layout->addStretch();

  connect(CheckBoxEditingSurgard, &QCheckBox::toggled, this, [this](bool on) { EditingRule(!on); });
  connect(SurGard_Com_En, &QRadioButton::toggled, this, [this](bool) { EditingRule(false); });
  connect(ButtonSaveSurGard, &QPushButton::clicked, this,
          [this] { CheckBoxEditingSurgard->setChecked(false); });
  EditingRule(false);
}

// Starts nothing itself: it shows the result the core already holds, including any defaults that
// have to appear in the fields.
void TSurGardTab::FormShow() { ShowOutcome(host_.Core().SurGardStartOutcomeAtStart()); }

void TSurGardTab::Leave() { CheckBoxEditingSurgard->setChecked(false); }

void TSurGardTab::EditingRule(bool apply) {
  const bool editing = CheckBoxEditingSurgard->isChecked();
  const bool on = SurGardEn->isChecked();
  const bool serial = SurGard_Com_En->isChecked();
  ButtonSaveSurGard->setEnabled(editing);
  SurGard_Tcp_En->setEnabled(editing);
  SurGard_Com_En->setEnabled(editing);
  // While SurGardEn is clear, unlocking frees only the mode buttons and the apply button. With
  // editing on, SurGardEn set and Com chosen, the common fields and the COM group are enabled and
  // the TCP group is not.
  const bool fields = editing && on;
  SurGard_channel_Edit->setEnabled(fields);
  SurGard_line_Edit->setEnabled(fields);
  SurGard_timeout_Edit->setEnabled(fields);
  GroupSurGardTcp->setEnabled(fields && !serial);
  GroupSurGardCom->setEnabled(fields && serial);
  // Until the core has started, closing the lock only disables the controls; what was typed stays
  // in the widgets and does not reach the model.
  if (!apply || !host_.Core().Started()) return;
  TSettingsForm1& f = host_.Model();
  // Both groups are copied whichever mode is chosen, so the settings of the unused mode are kept
  // as well. The copy comes before SurGardApply, so the model is already up to date when the
  // converter is applied.
  f.SurGard_Com_En = serial;
  f.ComboBoxSurGard_IP = ComboBoxSurGard_IP->currentText().toStdString();
  f.SurGard_Port_TCP = SurGard_Port_TCP->text().toStdString();
  f.SurGard_COM_PortName = SurGard_COM_PortName->currentIndex();
  f.SurGard_COM_BaudRate = SurGard_COM_BaudRate->text().toStdString();
  f.SurGard_channel_Edit = SurGard_channel_Edit->text().toStdString();
  f.SurGard_line_Edit = SurGard_line_Edit->text().toStdString();
  f.SurGard_timeout_Edit = SurGard_timeout_Edit->text().toStdString();
  ShowOutcome(host_.Core().SurGardApply());
}

// The label is replaced on every call, so a message from an earlier attempt does not linger.
void TSurGardTab::ShowOutcome(const TSurGardStartOutcome& outcome) {
  SurGard_LabelBag->setText(QString::fromStdString(outcome.labelBag));
  // Fields that did not convert get their defaults back.
  TSettingsForm1& f = host_.Model();
  // Each default goes to both places: the field, because the next apply copies it over the model,
  // and the model, so that it agrees at once. With only lineDefaulted set, the line becomes "1" in
  // both and the other two fields keep their text.
  if (outcome.receiverDefaulted) {
    SurGard_channel_Edit->setText("99");
    f.SurGard_channel_Edit = "99";
  }
  if (outcome.lineDefaulted) {
    SurGard_line_Edit->setText("1");
    f.SurGard_line_Edit = "1";
  }
  if (outcome.timeoutDefaulted) {
    SurGard_timeout_Edit->setText("3000");
    f.SurGard_timeout_Edit = "3000";
  }
}

}  // namespace lorvex
