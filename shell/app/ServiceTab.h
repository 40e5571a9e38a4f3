// Page "Обслуживание": the grid of registered devices and the commands that
// act on one device.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QObject>
#include <QTableWidget>

#include "engine/DopFunc.h"
#include "engine/Reports.h"
#include "shell/app/FormHost.h"

namespace lorvex {

class TEngine;
class TRegistrationTab;
class TfrmMain;

class TServiceTab : public QObject {
  Q_OBJECT

 public:
  TServiceTab(IFormHost& host, QWidget* page);
  ~TServiceTab() override;

  // First showing: titles, heading of the standard edition, first fill
  // (sorted, as after loading the table).
  void FormShow();
  // Rebuilds the grid from the table (through the engine's operations).
  void RefreshGrid();
  // Rebuilds the grid and sorts it with the current sort state.
  void RefreshAndSort();
  // Sorts the grid's rows with the current sort state.
  void SortGrid();
  // A device row changed: rewrites the row whose "N стр." holds the cell,
  // or schedules a rebuild when no row does.
  void ApplyDeviceRow(uint16_t cell, const DeviceRow& row);

  // The grid's "Пультовой N" texts, row by row as currently shown.
  std::vector<std::string> ConsoleTexts() const;

  // The page "Регистрация" holds the permissions for one deletion and one
  // substitution; the window connects the two pages.
  void SetRegistrationPage(TRegistrationTab* page) { registration_ = page; }

  // "Удаленное обслуживание" is open; the remote-service window clears it
  // when it closes.
  bool RemoteServiceOpen() const { return remoteServiceOpen; }
  // Closing gives the service session back for lorvex-ctl.
  void SetRemoteServiceOpen(bool open);
  // The remote-service window, made on its first opening.
  TfrmMain* RemoteServiceWindow() const { return frmMain_.get(); }
  bool remoteServiceOpen = false;

  // Sort state: the column (2 or 3) and the kind (bit 0 descending, bit 1
  // numeric), also kept in the data of the two sort items.
  int SortColumn() const { return sortColumn_; }
  int SortKind() const { return sortKind_; }

  QLabel* LabelObsl = nullptr;
  QPushButton* Button5 = nullptr;  // "Обновить таблицу": the grid rebuilt from the table
  QTableWidget* StringGridIpAdr = nullptr;

  // Device menu.
  QMenu* PopupMenu2 = nullptr;
  QAction* N5 = nullptr;           // "Открыть окно "Обслуживание""
  QAction* PIC18F46201 = nullptr;  // "Начальная загрузка"
  QAction* N7 = nullptr;           // "Удалить регистрацию"
  QAction* YesPodmen = nullptr;    // " Разрешить Подмену прибора"
  QAction* LANGSM1 = nullptr;
  QAction* SIM11 = nullptr;
  QAction* SIM21 = nullptr;
  QAction* SIM12 = nullptr;
  QAction* SIM22 = nullptr;
  QAction* N4 = nullptr;  // "Выключить УОО за неуплату"
  QAction* N6 = nullptr;  // "Включить УОО"
  QAction* SetFiltr = nullptr;

  // Header menu.
  QMenu* PopupMenu3 = nullptr;
  QAction* MenuItemVozrast = nullptr;
  QAction* MenuItemUbivan = nullptr;

 public slots:
  // " Доп. Функции": shows or hides the seven additional-function items.
  void SetDopFuncVisible(bool on);
  // The permission switches of the registration page.
  void SetDeleteOneVisible(bool on);
  void SetSubstitutionVisible(bool on);

 signals:
  // "Установить фильтр трафика": the traffic filter's cell and console number.
  void FilterChosen(quint16 cell, quint8 n1, quint8 n2, quint8 n3);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QAction* AddItem(QMenu* menu, const char* name, const char* caption);
  void WriteGridRow(int row, const DeviceRow& content);
  QString CellText(int row, int column) const;
  // The current row holds a device: columns 0 and 2 are not empty.
  bool CurrentIsDeviceRow() const;
  // Column 3 of the current row as a cell index; on failure the given text
  // goes to the event pane (debug mode) and nothing is returned.
  bool CurrentCell(uint16_t& cell, const char* errorText) const;
  // The one service session, shared with lorvex-ctl; refused with a box.
  bool AcquireSession();
  void ShowRemoteService();
  // "Выкл." of the device: the table, the device's request and the grid's
  // column on `row`.
  void SetCurrentDisabled(int row, bool disabled);
  void PrepareDeviceMenu();
  void SortBy(bool descending);

  void OpenService();
  void InitialLoading();
  void DeleteRegistration();
  void PermitSubstitution();
  void DopRequestOnCurrent(DopRequestKind kind);
  void SwitchOff();
  void SwitchOn();
  void ChooseFilter();

  IFormHost& host_;
  QWidget* page_;
  TRegistrationTab* registration_ = nullptr;
  bool gridRebuildScheduled_ = false;
  int sortColumn_ = 2;
  int sortKind_ = 0;
  int headerColumn_ = -1;
  std::unique_ptr<TfrmMain> frmMain_;
};

}  // namespace lorvex
