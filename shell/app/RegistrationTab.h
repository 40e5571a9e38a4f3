// Page "Регистрация": opening and closing registration, the permissions for one deletion and one substitution, and table maintenance.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "shell/app/FormHost.h"

namespace lorvex {

class TServiceTab;

// The registration number field "N1/N2/N3": digits, "/" and Backspace only;
// "/" not first and at most two of them; at most two digits per part.
// Navigation keys move the cursor; every other key is refused.
class TRegNumberEdit : public QLineEdit {
  Q_OBJECT

 public:
  TRegNumberEdit(QWidget* parent, const char* objectName);

  // Whether the key's text would be taken by the rules above.
  static bool Accepts(const QString& current, QChar key);

 signals:
  // An accepted key changed the field (Backspace included).
  void keyAccepted();
  void pressed();
  void left();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
};

class TRegistrationTab : public QObject {
  Q_OBJECT

 public:
  TRegistrationTab(IFormHost& host, QWidget* page);

  // The grid page, for the listing in its current order and for a reload.
  void SetServicePage(TServiceTab* page) { service_ = page; }

  // First showing: this page's part of the edition rules.
  void ApplyEdition();
  // AvtStop ran out: untick CheckBox3 when registration was closed; the
  // permission to delete one registration lapses in every case.
  void OnAvtStopExpired(const TAvtStopOutcome& outcome);
  // TimerWriteFile saved the table: untick CheckBox3 unless registration is
  // open again.
  void OnTableSavedByTimer();

  // "Разрешить удаление одной зарег." / "Разрешить замену одного прибора."
  bool DeleteOneAllowed() const { return DelOneZareg->isChecked(); }
  bool SubstitutionAllowed() const { return CheckBoxEnPodm->isChecked(); }
  void ClearDeleteOne() { DelOneZareg->setChecked(false); }
  void ClearSubstitution() { CheckBoxEnPodm->setChecked(false); }

  QCheckBox* CheckBox3 = nullptr;
  QCheckBox* CheckBox5 = nullptr;
  QLabel* Label14 = nullptr;
  QRadioButton* RegOne = nullptr;
  QRadioButton* RegOll = nullptr;
  TRegNumberEdit* EditRegOne = nullptr;
  QCheckBox* DelOneZareg = nullptr;
  QCheckBox* CheckBoxEnPodm = nullptr;
  QLabel* Label18 = nullptr;
  QLabel* Label19 = nullptr;
  QCheckBox* CheckBoxIgnoryPodm = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* ButtonClient_ClearMusor = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* OpenFF = nullptr;

 public slots:
  // Debug mode on or off: BitBtn1 and the table maintenance buttons follow
  // it; "Автоматич. разрешать подмену" shows in debug mode (always in the
  // manufacturer edition).
  void SetDebugMode(bool on);

 signals:
  void deleteOneAllowedChanged(bool on);
  void substitutionAllowedChanged(bool on);

 private:
  void BuildUi(QWidget* page);
  void CheckBox3Toggled(bool on);
  void OpenRegistration();
  // Clearing CheckBox3: `save` is false when the caller has just saved.
  void CloseRegistration(bool save);
  void UntickWithoutSave();
  void ModeClicked();
  void CloseByEdit();
  void EditRegOneLeft();
  void ShowRegistrationNumber();
  // Takes the state the engine was started with (command line) into the
  // controls without running their rules.
  void TakeEngineState();

  void ExportList();
  void DeleteAll();
  void ClearUnused();
  void SaveTable();
  void CompareFile();
  void LoadTable();

  IFormHost& host_;
  TServiceTab* service_ = nullptr;
  bool startUp_ = false;   // the edition is being applied: no questions
  bool skipSave_ = false;  // the table has just been saved by a timer
};

}  // namespace lorvex
