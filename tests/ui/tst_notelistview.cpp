// The note list view works out the places of its flat rows itself (QTreeView looks them up one by
// one); what it works out must be what QTreeView gives.

#include "notelist/notelistmodel.h"
#include "ui/notelistview.h"

#include <QApplication>
#include <QHeaderView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>

using namespace tavrin;

namespace {

// A plain QTreeView set up as the note list view sets itself up.
class PlainView : public QTreeView
{
public:
    explicit PlainView(QAbstractItemModel *model)
    {
        setRootIsDecorated(false);
        setUniformRowHeights(true);
        setAllColumnsShowFocus(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        header()->setStretchLastSection(false);
        setModel(model);
    }
    using QTreeView::visualRegionForSelection;
};

class OpenListView : public NoteListView
{
public:
    using NoteListView::visualRegionForSelection;
};

} // namespace

class TestNoteListView : public QObject
{
    Q_OBJECT

private slots:
    void rowsWhereQTreeViewPutsThem_data();
    void rowsWhereQTreeViewPutsThem();
    void reloadAsAReset_data();
    void reloadAsAReset();
};

void TestNoteListView::rowsWhereQTreeViewPutsThem_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("scrolledTo"); // the row scrolled to the top, 0-based
    QTest::newRow("two rows") << 2 << 0;
    QTest::newRow("many rows") << 500 << 0;
    QTest::newRow("scrolled") << 500 << 40;
}

void TestNoteListView::rowsWhereQTreeViewPutsThem()
{
    QFETCH(int, rows);
    QFETCH(int, scrolledTo);
    NoteListModel model;
    model.addColumns();
    std::vector<NoteRow> list;
    for (int i = 0; i < rows; ++i)
        list.push_back({ QStringLiteral("2009-06-%1-12-00-00.txt").arg(i), QString::number(i) });
    model.setRows(list);

    OpenListView ours;
    ours.setModel(&model);
    PlainView plain(&model);
    for (QTreeView *view : { static_cast<QTreeView *>(&ours), static_cast<QTreeView *>(&plain) }) {
        view->resize(300, 200);
        for (int c = 0; c < NoteListModel::ColumnCount; ++c)
            view->header()->resizeSection(c, ours.header()->sectionSize(c));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->verticalScrollBar()->setValue(scrolledTo);
    }

    for (int row : { 0, 1, rows - 1, scrolledTo }) {
        for (int column = 0; column < NoteListModel::ColumnCount; ++column)
            QCOMPARE(ours.visualRect(model.index(row, column)),
                     plain.visualRect(model.index(row, column)));
    }

    // A click selects the whole row under it, and only that row, and repaints it.
    const QRect second = ours.visualRect(model.index(scrolledTo + 1, NoteListModel::TitleColumn));
    QTest::mouseClick(ours.viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(ours.selectedRow(), scrolledTo + 2);
    QCOMPARE(ours.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(ours.selectionModel()->selectedIndexes().size(), int(NoteListModel::ColumnCount));
    const QItemSelection selection = ours.selectionModel()->selection();
    QCOMPARE(ours.visualRegionForSelection(selection), plain.visualRegionForSelection(selection));
    // A click below the last row selects nothing.
    if (rows == 2) {
        QTest::mouseClick(ours.viewport(), Qt::LeftButton, {}, QPoint(10, 190));
        QCOMPARE(ours.selectedRow(), 0);
    }
}

namespace {

std::vector<NoteRow> Rows(int n, const QString &tag)
{
    std::vector<NoteRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back(
            { QStringLiteral("2009-06-21-12-00-%1.txt").arg(i), tag + QString::number(i) });
    return rows;
}

// What of the viewport has been painted.
class PaintedRegion : public QObject
{
public:
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

void TestNoteListView::reloadAsAReset_data()
{
    QTest::addColumn<int>("after"); // rows after the reload, of 500 before
    QTest::newRow("as many rows, in place") << 500;
    QTest::newRow("fewer rows, a reset") << 499;
}

// A reload shows the new rows, with nothing selected and the scroll position kept, whether the
// rows change in place or in a reset.
void TestNoteListView::reloadAsAReset()
{
    QFETCH(int, after);
    NoteListModel model;
    model.addColumns();
    model.setRows(Rows(500, QStringLiteral("old ")));
    NoteListView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.verticalScrollBar()->setValue(40);
    const QRect row = view.visualRect(model.index(41, NoteListModel::TitleColumn));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(view.selectedRow(), 42);
    model.setBold(42, true);
    QApplication::processEvents();

    PaintedRegion region;
    view.viewport()->installEventFilter(&region);
    model.setRows(Rows(after, QStringLiteral("new ")));
    // Every row on screen shows its new title, not only the one that was selected.
    const QRect top = view.visualRect(model.index(40, NoteListModel::TitleColumn));
    QTRY_VERIFY(region.painted.contains(top));
    QCOMPARE(view.selectedRow(), 0);
    QVERIFY(!view.currentIndex().isValid());
    QVERIFY(!model.bold(42));
    QCOMPARE(view.verticalScrollBar()->value(), 40);
    QCOMPARE(view.visualRect(model.index(41, NoteListModel::TitleColumn)), row);
    QCOMPARE(view.indexAt(row.center()).data().toString(), QStringLiteral("new 41"));

    // Tab into the list again puts the cursor on the top row shown, selecting nothing.
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.clearFocus();
    view.setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(view.hasFocus());
    QCOMPARE(view.currentIndex().row(), 40);
    QCOMPARE(view.selectedRow(), 0);
    QCOMPARE(view.verticalScrollBar()->value(), 40);
}

QTEST_MAIN(TestNoteListView)
#include "tst_notelistview.moc"
