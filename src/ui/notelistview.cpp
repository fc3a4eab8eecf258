#include "notelistview.h"

#include "layout/twips.h"
#include "notelist/notelistmodel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tavrin {

NoteListView::NoteListView(QWidget *parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    // Every row is one line of one font, so the view need not measure 100,000 of them.
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The date column is just wide enough for "MM.dd" in common fonts: clip, never "06...".
    setTextElideMode(Qt::ElideNone);
    // A click on a wide title must not scroll the date column out of sight.
    setAutoScroll(false);
    header()->setStretchLastSection(false);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setMinimumSectionSize(0);
}

void NoteListView::setModel(QAbstractItemModel *model)
{
    QTreeView::setModel(model);
    if (!model)
        return;
    // New sections take the design widths. A reload replaces only the rows, so it keeps the
    // widths the user has set since.
    connect(model, &QAbstractItemModel::columnsInserted, this, &NoteListView::applyColumnWidths);
    // Rows replaced in place lose their selection, as a reset's do.
    if (auto *list = qobject_cast<NoteListModel *>(model))
        connect(list, &NoteListModel::rowsReplaced, this, &NoteListView::dropSelection);
    applyColumnWidths();
}

void NoteListView::applyColumnWidths()
{
    QHeaderView *h = header();
    for (int i = 0; i < NoteListModel::ColumnCount && i < h->count(); ++i) {
        const int width = pixelsOf(NoteListModel::ColumnWidthsTwips[size_t(i)]);
        if (h->sectionSize(i) != width)
            h->resizeSection(i, width);
    }
}

void NoteListView::dropSelection()
{
    if (selectionModel())
        selectionModel()->clear();
}

void NoteListView::focusInEvent(QFocusEvent *event)
{
    // Tab into the list puts the cursor on its top row, so that the keys work at once. Qt does
    // this itself only until a row was current once; rows replaced in place come after that.
    if (event->reason() != Qt::MouseFocusReason && selectionModel() && model()
        && !currentIndex().isValid() && model()->rowCount() > 0) {
        QModelIndex top = indexAt(viewport()->rect().topLeft());
        if (!top.isValid())
            top = model()->index(0, 0);
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(top, QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    QTreeView::focusInEvent(event);
}

QRect NoteListView::visualRect(const QModelIndex &index) const
{
    // QTreeView looks a row up among the laid-out rows from the one it found last, and its search
    // near that one never reaches the first row: it goes through all the others first, a million
    // at a million notes, at every click, mark and repaint of the newest note. The rows are flat
    // and of one height, so the first sits one row above the second.
    if (index.isValid() && index.row() == 0 && !index.parent().isValid() && uniformRowHeights()
        && model() && model()->rowCount() > 1) {
        const QRect below = QTreeView::visualRect(index.sibling(1, index.column()));
        if (below.isValid())
            return below.translated(0, -below.height());
    }
    return QTreeView::visualRect(index);
}

void NoteListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                               const QList<int> &roles)
{
    // QTreeView's own first looks the row up (see visualRect) to refresh heights and child marks
    // that flat rows of one height do not have; repainting the cells is all that is left. For a
    // range (every row, in a reload) Qt would place each of its rows only to clip them to the
    // viewport: the viewport is repainted instead.
    if (topLeft.row() != bottomRight.row()) {
        viewport()->update();
        return;
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void NoteListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    // The rows under the rectangle, as QTreeView finds them, but selected as one range of flat
    // rows instead of walking the laid-out rows from each end (see visualRect).
    if (!selectionModel() || !model() || rect.isNull())
        return;
    const QRect r = rect.normalized();
    const QModelIndex top = indexAt(r.topLeft());
    const QModelIndex bottom = indexAt(r.bottomRight());
    if (!top.isValid() && !bottom.isValid()) {
        if (command & QItemSelectionModel::Clear)
            selectionModel()->clear();
        return;
    }
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : model()->rowCount() - 1;
    const QModelIndex from = model()->index(std::min(first, last), 0);
    const QModelIndex to = model()->index(std::max(first, last), model()->columnCount() - 1);
    selectionModel()->select(QItemSelection(from, to), command);
}

QRegion NoteListView::visualRegionForSelection(const QItemSelection &selection) const
{
    // Whole rows, the width of all columns, placed through visualRect.
    QRegion region;
    const int left = columnViewportPosition(header()->logicalIndex(0));
    const int width = header()->length();
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid())
            continue;
        const QRect top = visualRect(range.model()->index(range.top(), 0, range.parent()));
        const QRect bottom = visualRect(range.model()->index(range.bottom(), 0, range.parent()));
        if (top.height() > 0 && bottom.height() > 0)
            region += QRect(left, top.top(), width, bottom.bottom() - top.top() + 1);
    }
    return region;
}

int NoteListView::selectedRow() const
{
    const QItemSelection selection
        = selectionModel() ? selectionModel()->selection() : QItemSelection();
    return selection.isEmpty() ? 0 : selection.first().top() + 1;
}

void NoteListView::selectRow(int row)
{
    QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return;
    const QModelIndex index = model()->index(row - 1, 0);
    if (!index.isValid()) {
        selection->clear();
        return;
    }
    selection->setCurrentIndex(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Scrolling lays out every row, which a closed pane leaves for when it opens.
    if (isVisible())
        scrollTo(index);
    else
        m_scrollPending = true;
}

void NoteListView::repaintNow()
{
    // A closed pane has nothing to show; it lays the rows out when it opens.
    if (!isVisible())
        return;
    // The layout a reload left pending runs now, so it does not paint the list a second time.
    executeDelayedItemsLayout();
    viewport()->repaint();
}

void NoteListView::updateGeometries()
{
    // The window starts with the list pane closed. Fitting the scroll bars lays out every row,
    // which a closed pane does not need; it happens when the pane opens.
    if (!isVisible()) {
        m_geometriesPending = true;
        return;
    }
    m_geometriesPending = false;
    QTreeView::updateGeometries();
}

void NoteListView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    if (m_geometriesPending)
        updateGeometries();
    if (m_scrollPending) {
        m_scrollPending = false;
        if (currentIndex().isValid())
            scrollTo(currentIndex());
    }
}

void NoteListView::mousePressEvent(QMouseEvent *event)
{
    QTreeView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // A click below the last row selects nothing, as in the list controls users know.
    if (!indexAt(event->position().toPoint()).isValid() && selectionModel()) {
        selectionModel()->clear();
    }
}

void NoteListView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    emit listClicked();
}

} // namespace tavrin

namespace tavrin {

void NoteListView::keyPressEvent(QKeyEvent *event)
{
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!opens || mods != Qt::NoModifier) {
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
    // The highlighted row is opened, also after Ctrl+arrows moved it without selecting it.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel())
        return;
    selectionModel()->select(current,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit listClicked();
}

} // namespace tavrin
