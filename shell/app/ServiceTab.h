// Page "Обслуживание": the grid of registered devices and the commands that
// act on one device.
#pragma once

#include <QLabel>
#include <QObject>
#include <QTableWidget>

#include "engine/Reports.h"
#include "shell/app/FormHost.h"

namespace lorvex {

class TServiceTab : public QObject {
  Q_OBJECT

 public:
  TServiceTab(IFormHost& host, QWidget* page);

  // First showing: titles, heading of the standard edition, first fill.
  void FormShow();
  // Rebuilds the grid from the table (takes Lock briefly).
  void RefreshGrid();
  // A device row changed: rewrites the row whose "N стр." holds the cell,
  // or schedules a rebuild when no row does.
  void ApplyDeviceRow(uint16_t cell, const DeviceRow& row);

  QLabel* LabelObsl = nullptr;
  QTableWidget* StringGridIpAdr = nullptr;

 private:
  void WriteGridRow(int row, const DeviceRow& content);

  IFormHost& host_;
  QWidget* page_;
  bool gridRebuildScheduled_ = false;
};

}  // namespace lorvex
