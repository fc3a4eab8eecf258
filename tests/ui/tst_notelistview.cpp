// The note list view works out the places of its flat rows itself (QTreeView looks them up one by
// one); what it works out must be what QTreeView gives.

#include "notelist/notelistmodel.h"
#include "ui/notelistview.h"

#include <QHeaderView>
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

QTEST_MAIN(TestNoteListView)
#include "tst_notelistview.moc"
