// The main window at its stored default size (985 x 375): every page of
// every edition shows all its controls whole, without a long scroll, and no
// label is left standing beside a box the edition hides.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/app/Form1.h"
#include "shell/app/MessageBoxes.h"
#include "tests/shell/qt/WindowFixture.h"

using namespace lorvex;
using namespace lorvex::test;

namespace {

constexpr int kDefaultHeight = 375;
// A page may scroll by at most this share of what its scroll area shows.
constexpr double kShortScroll = 0.25;

QString Describe(const QWidget* w) {
  QString name = w->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
  if (auto* label = qobject_cast<const QLabel*>(w)) name += " \"" + label->text() + "\"";
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) name += " \"" + button->text() + "\"";
  if (auto* box = qobject_cast<const QGroupBox*>(w)) name += " \"" + box->title() + "\"";
  return name;
}

QString Rect(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Widgets whose children are controls of the page (not the inner parts of a
// control such as a list's line edit).
bool HoldsControls(const QWidget* w) {
  const QMetaObject* m = w->metaObject();
  return m == &QWidget::staticMetaObject || m == &QGroupBox::staticMetaObject ||
         m == &QFrame::staticMetaObject;
}

// What is wrong with the visible controls under `parent`: cut by their
// parent, squeezed below the size they need, lying over a sibling, or
// outside `area` (in page coordinates: the page itself, or the whole of the
// content of its scroll area).
void Inspect(QWidget* parent, QWidget* page, const QRect& area, QStringList& faults) {
  const QList<QWidget*> children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  QList<QWidget*> shown;
  for (QWidget* w : children) {
    if (w->isWindow() || !w->isVisible()) continue;
    const QString name = Describe(w);
    const QRect g = w->geometry();
    if (!parent->rect().contains(g))
      faults << name + ": " + Rect(g) + " cut by its parent " + Describe(parent) + " " +
                    Rect(parent->rect());
    const QSize need = w->minimumSizeHint();
    const QSizePolicy policy = w->sizePolicy();
    if (need.isValid() && policy.horizontalPolicy() != QSizePolicy::Ignored &&
        policy.verticalPolicy() != QSizePolicy::Ignored &&
        (g.width() < need.width() || g.height() < need.height()))
      faults << name + QString(": %1x%2, needs %3x%4")
                           .arg(g.width())
                           .arg(g.height())
                           .arg(need.width())
                           .arg(need.height());
    // An opaque panel raised over the others (a warning) covers them on purpose.
    const bool drawnOver = qobject_cast<QFrame*>(w) && w->autoFillBackground();
    for (QWidget* other : shown)
      if (!drawnOver && other->geometry().intersects(g))
        faults << name + " lies over " + Describe(other);
    shown << w;
    const QRect inPage(w->mapTo(page, QPoint(0, 0)), w->size());
    if (!area.contains(inPage))
      faults << name + ": " + Rect(inPage) + " outside the visible area " + Rect(area);
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
      QWidget* content = scroll->widget();
      const int viewport = scroll->viewport()->height();
      if (scroll->horizontalScrollBar()->maximum() > 0)
        faults << name + QString(": scrolls sideways by %1").arg(scroll->horizontalScrollBar()->maximum());
      if (scroll->verticalScrollBar()->maximum() > viewport * kShortScroll)
        faults << name + QString(": scrolls by %1 of %2 shown")
                             .arg(scroll->verticalScrollBar()->maximum())
                             .arg(viewport);
      if (content && content->isVisible())
        Inspect(content, page, QRect(content->mapTo(page, QPoint(0, 0)), content->size()), faults);
    } else if (HoldsControls(w)) {
      Inspect(w, page, area, faults);
    }
  }
}

// A label names the control it is the buddy of; it goes when that goes.
void FindOrphanLabels(QWidget* page, QStringList& faults) {
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (!label->isVisible() || !label->buddy()) continue;
    if (!label->buddy()->isVisible())
      faults << Describe(label) + " stays without " + Describe(label->buddy());
  }
}

// The control inside the part of its scroll area shown now.
bool ShownWithoutScrolling(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    auto* scroll = qobject_cast<QScrollArea*>(p);
    if (!scroll) continue;
    const QRect inViewport(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(inViewport);
  }
  return true;
}

template <class T>
T* Find(QWidget& form, const char* name) {
  T* w = form.findChild<T*>(QString::fromLatin1(name));
  if (!w) qWarning("no %s", name);
  return w;
}

void Tick(QWidget& form, const char* name) {
  // Boxes the edition hides stay as they are; those on other pages are ticked.
  if (auto* box = Find<QAbstractButton>(form, name); box && !box->isHidden() && !box->isChecked())
    box->click();
}

// Everything the operator can bring onto the pages: debug mode (the metric
// buttons, the table maintenance buttons), editing with interface management
// and all interfaces in use, the command repeat, the warning panel after
// saving with events after an alarm forbidden.
void ShowEverything(TForm1& form) {
  QWidget* current = form.PageControl1->currentWidget();
  form.PageControl1->setCurrentWidget(form.TabNastr);
  for (const char* name : {"Otladka", "VklRedParam", "CheckBoxMetric", "SetKarta_11", "SetKarta_22",
                           "GSM_Modem", "CheckPOVTORTLG", "CheckSostAvar", "CheckBoxEditingSurgard"})
    Tick(form, name);
  if (auto* save = Find<QAbstractButton>(form, "SpeedButton9")) save->click();
  form.PageControl1->blockSignals(true);  // leaving the page would lock it again
  form.PageControl1->setCurrentWidget(current);
  form.PageControl1->blockSignals(false);
}

}  // namespace

class WindowFitTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    TMessageBoxes::SetHook([](const QString&, const QString&) { return true; });
    TForm1::SetTrayAvailable([] { return false; });  // the window stays on screen
  }
  void cleanup() {
    TMessageBoxes::SetHook({});
    TForm1::SetTrayAvailable({});
  }

  void everyPageFitsTheDefaultSize_data() {
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("page");
    const char* editions[] = {"standard", "factory", "installer", "surgard"};
    const char* pages[] = {"TabTrafic", "TabObsl",  "TabOtladka",
                           "TabRegistr", "TabNastr", "TabSurGard"};
    for (int e = 0; e < 4; ++e)
      for (const char* page : pages) {
        // The SurGard page belongs to the SurGard edition only.
        if (QString(page) == "TabSurGard" && e != 3) continue;
        QTest::newRow(QString("%1 %2").arg(editions[e], page).toLatin1().constData())
            << e << QString(page);
      }
  }

  void everyPageFitsTheDefaultSize() {
    QFETCH(int, edition);
    QFETCH(QString, page);
    const TEdition* editions[] = {&kStandard, &kFactory, &kInstaller, &kSurGard};
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(*editions[edition], PathsIn(dir));
    std::vector<std::string> commands;
    RecordCommands(form, commands);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The stored default size holds: nothing forces the window larger.
    QVERIFY2(form.minimumSizeHint().height() <= kDefaultHeight,
             qPrintable(QString("needs %1").arg(form.minimumSizeHint().height())));
    QVERIFY(form.minimumSizeHint().width() <= TForm1::kFixedWidth);
    QCOMPARE(form.size(), QSize(TForm1::kFixedWidth, kDefaultHeight));

    auto* tab = form.findChild<QWidget*>(page);
    QVERIFY(tab);
    form.PageControl1->setCurrentWidget(tab);
    QVERIFY(form.PageControl1->isTabVisible(form.PageControl1->indexOf(tab)));

    // A control each page shows only in the second state, to be sure it was reached.
    const QMap<QString, QString> shownThen = {
        {"TabNastr", "Panel2"}, {"TabRegistr", "OpenFF"}, {"TabOtladka", "Metrika1"}};
    for (const char* state : {"as started", "with everything shown"}) {
      if (QString(state) != "as started") ShowEverything(form);
      QApplication::processEvents();
      if (QString(state) != "as started" && shownThen.contains(page))
        QVERIFY(form.findChild<QWidget*>(shownThen[page])->isVisible());
      QCOMPARE(form.size(), QSize(TForm1::kFixedWidth, kDefaultHeight));
      QStringList faults;
      Inspect(tab, tab, tab->rect(), faults);
      FindOrphanLabels(tab, faults);
      for (QWidget* w : tab->findChildren<QWidget*>())
        if (w->isVisible() && (w->objectName() == "SpeedButton9" || w->objectName() == "Panel2") &&
            !ShownWithoutScrolling(w))
          faults << Describe(w) + " is below the fold";
      QVERIFY2(faults.isEmpty(), qPrintable(QString(state) + ":\n  " + faults.join("\n  ")));
    }
    MaybeScreenshot(form, QString("fit-") + QTest::currentDataTag());
    form.close();
  }

  // The other editions hide the SurGard page; it must not make the window
  // taller than the pages that are shown.
  void hiddenSurGardPageDoesNotSetTheHeight() {
    QTemporaryDir dir;
    WriteLoopbackIni(dir.path());
    TForm1 form(kInstaller, PathsIn(dir));
    form.show();
    QVERIFY(!form.PageControl1->isTabVisible(form.PageControl1->indexOf(form.TabSurGard)));
    // Even a page far taller than the window does not count while hidden.
    auto* tall = new QWidget(form.TabSurGard);
    tall->setMinimumHeight(2000);
    form.TabSurGard->layout()->addWidget(tall);
    QApplication::processEvents();
    QVERIFY(form.minimumSizeHint().height() <= kDefaultHeight);
    form.resize(TForm1::kFixedWidth, kDefaultHeight);
    QCOMPARE(form.height(), kDefaultHeight);
    form.close();
  }
};

QTEST_MAIN(WindowFitTest)
#include "window_fit_test.moc"
