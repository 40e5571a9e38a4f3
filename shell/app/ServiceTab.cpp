#include "shell/app/ServiceTab.h"

#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

namespace lorvex {

namespace {
const char* const kGridTitles[] = {"IP Адрес", "Порт прибора", "Пультовой N", "N стр.", "Выкл."};
constexpr int kGridWidths[] = {151, 114, 101, 73, 42};
const char* const kGridHeading = "Зарегистрированные приборы";
}  // namespace

TServiceTab::TServiceTab(IFormHost& host, QWidget* page) : QObject(page), host_(host), page_(page) {
  auto* obsl = new QVBoxLayout(page);
  LabelObsl = new QLabel(page);
  LabelObsl->setObjectName("LabelObsl");
  obsl->addWidget(LabelObsl);
  StringGridIpAdr = new QTableWidget(0, 5, page);
  StringGridIpAdr->setObjectName("StringGridIpAdr");
  StringGridIpAdr->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridIpAdr->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGridIpAdr->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridIpAdr->verticalHeader()->setVisible(false);
  StringGridIpAdr->verticalHeader()->setDefaultSectionSize(20);
  for (int c = 0; c < 5; ++c) StringGridIpAdr->setColumnWidth(c, kGridWidths[c]);
  obsl->addWidget(StringGridIpAdr);
}

void TServiceTab::FormShow() {
  QStringList titles;
  for (const char* t : kGridTitles) titles << QString::fromUtf8(t);
  StringGridIpAdr->setHorizontalHeaderLabels(titles);
  RefreshGrid();
  if (host_.Core().Edition().Standard()) LabelObsl->setText(QString::fromUtf8(kGridHeading));
}

void TServiceTab::WriteGridRow(int row, const DeviceRow& content) {
  for (int c = 0; c < 5; ++c) {
    QString text = content.inUse ? QString::fromStdString(content.cols[c]) : QString();
    auto* item = StringGridIpAdr->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      StringGridIpAdr->setItem(row, c, item);
    }
    item->setText(text);
  }
}

void TServiceTab::RefreshGrid() {
  gridRebuildScheduled_ = false;
  std::vector<DeviceRow> rows;
  std::size_t cells = 0;
  {
    std::lock_guard<std::mutex> g(host_.Core().Engine().Lock);
    rows = host_.Core().Engine().Table().Rows();
    cells = host_.Core().Engine().Table().Count();
  }
  // One grid row per cell: the cells in use first, then empty rows.
  StringGridIpAdr->setRowCount(static_cast<int>(cells));
  DeviceRow empty;
  for (std::size_t r = 0; r < cells; ++r)
    WriteGridRow(static_cast<int>(r), r < rows.size() ? rows[r] : empty);
}

void TServiceTab::ApplyDeviceRow(uint16_t cell, const DeviceRow& row) {
  const QString index = QString::number(cell);
  auto matches = [&](int r) {
    auto* item = StringGridIpAdr->item(r, 3);
    return item && item->text() == index;
  };
  int found = -1;
  if (cell < StringGridIpAdr->rowCount() && matches(cell)) {
    found = cell;
  } else {
    for (int r = 0; r < StringGridIpAdr->rowCount() && found < 0; ++r)
      if (matches(r)) found = r;
  }
  if (found >= 0 && row.inUse) {
    WriteGridRow(found, row);
    return;
  }
  // The table changed shape: rebuild once the queued reports are shown,
  // outside the report handling.
  if (!gridRebuildScheduled_) {
    gridRebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] { RefreshGrid(); });
  }
}

}  // namespace lorvex
