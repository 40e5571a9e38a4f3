// The radio pages' detector tables and the small windows of the radio-network
// operations: binding (Rielta) or registration (Astra), removal, and the
// network parameters of either extension. The logic is TRadioExtension's;
// these only draw it and pass the operator's choices on.
#pragma once

#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include "configurator/RadioExtension.h"

namespace lorvex::configurator {

// Questions and warnings of the radio windows go through this hook, so tests
// can answer them. Yes is true. Without a hook: real boxes, and on the
// offscreen platform No.
using TRadioAskHook = std::function<bool(const QString& caption, const QString& text)>;
void SetRadioAskHook(TRadioAskHook hook);

// The detector table of one radio page with its in-place list, owner fields,
// state reading and popup menus ("Удалить этот извещ.", "Зарегистрировать
// извещ.", "Удалить все извещатели"; "Параметры сети" on the captions).
class TRadioPage : public QWidget {
  Q_OBJECT

 public:
  TRadioPage(TRadioExtension& radio, TRadioKind kind, QWidget* parent = nullptr);

  // Redraws the table and captions from the extension.
  void Refresh();
  // The operator's actions, also reached through the popup menus.
  void RemoveSelected();
  void RemoveAll();
  void Register();
  void NetworkParameters();
  // Closes the binding or registration window (the configurator closes).
  void CloseOperationWindows();
  // Enables ButtonRead and ButtonWrite of the configurator ("Завершить").
  std::function<void()> enableReadWrite;
  // The configuration shows the Astra extension ("Удалить все извещатели").
  std::function<bool()> astraShown;

  QTableWidget* Grid;      // StringGrid_TypeRielta or StringGrid_Astra
  QComboBox* List;         // ComboBox2 or ComboBox1
  QLabel* StateCaption;    // Label47 or Label53
  QPushButton* ButtonState;  // "Чт.Сост."
  QCheckBox* CheckCycle;     // "Цикл Чт.Сост."
  QMenu* Popup;
  QMenu* NetPopup;
  // Rielta: N_Net_BRHS, N_Litera, RieltProtIzv; Astra: Litera_Astra, Par_Sviaz_Astra.
  QLabel* NetCaption1;
  QLabel* NetCaption2;
  QLabel* NetCaption3 = nullptr;

  QDialog* OperationWindow() const { return window_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CellClicked(int row, int column);
  void ListChosen(int item);
  void ShowWindow(QDialog* w);

  TRadioExtension& radio_;
  TRadioKind kind_;
  int listRow_ = -1, listColumn_ = -1, lastListColumn_ = -1;
  std::unique_ptr<QDialog> window_;
};

// TToConectRieltIzv, "Зарегистрировать извещатели ("Риелта")."; with
// `astra` it is TToConectAstraIzv, the registration window.
class TToConectRieltIzv : public QDialog {
  Q_OBJECT

 public:
  TToConectRieltIzv(TRadioExtension& radio, bool astra, std::function<void()> enableReadWrite,
                    QWidget* parent = nullptr);
  QPushButton* Connect_1;
  QPushButton* Connect_2;
  QPushButton* Button4;  // "Завершить"
  QLabel* LabelHint;
  QLabel* LabelCounter;
  QProgressBar* ProgressBar1;
  QTimer* Timer1;
  void OneSecond();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Bind(uint8_t mode);
  void Finish();
  TRadioExtension& radio_;
  TBindingRun run_;
  std::function<void()> enableReadWrite_;
};

// TFormDelIzv, "Удаление устройства.".
class TFormDelIzv : public QDialog {
  Q_OBJECT

 public:
  TFormDelIzv(TRadioExtension& radio, std::function<void()> enableReadWrite, QWidget* parent = nullptr);
  QPushButton* Button1;  // "Завершить"
  QLabel* LabelCounter;
  QProgressBar* ProgressBar1;
  QTimer* Timer1;
  void OneSecond();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TRadioExtension& radio_;
  TOperationCounter counter_{64};
};

// TFormLitera_Nnet (Rielta) and TFormLitera_NnetAstra: network parameters.
class TFormLitera_Nnet : public QDialog {
  Q_OBJECT

 public:
  TFormLitera_Nnet(TRadioExtension& radio, TRadioKind kind, std::function<void()> enableReadWrite,
                   QWidget* parent = nullptr);
  QSpinBox* EditNet = nullptr;       // "Номер сети:" (Rielta)
  QSpinBox* EditLitera;              // "Литера:"
  QComboBox* ComboSeans = nullptr;   // "Сеанс связи:" (Rielta)
  QSpinBox* EditMissed = nullptr;    // missed check-ins (Rielta)
  QSpinBox* EditPeriod = nullptr;    // "Период контроля (*10 сек) :" (Astra)
  QLabel* LabelPeriod = nullptr;     // the computed control period (Rielta)
  QCheckBox* RieltaProtokolizvech = nullptr;
  QPushButton* ButtonSet;     // "Установить"
  QPushButton* ButtonFinish;  // "Завершить"
  QProgressBar* ProgressBar1;
  QLabel* LabelCounter;
  QLabel* Label2;
  QTimer* Timer1;
  void OneSecond();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void UpdatePeriod();
  void Set();
  TRadioExtension& radio_;
  TRadioKind kind_;
  TOperationCounter counter_;
};

}  // namespace lorvex::configurator
