#pragma once
// The note list ListView1: a report view over the note-list model that tells the list logic
// which row is selected and reports each click, also one on its empty part, and Return, Enter
// or Space on the highlighted row as a click on it.

#include "notelist/listselection.h"

#include <QTreeView>

namespace tavrin {

class NoteListView : public QTreeView, public ListSelection
{
    Q_OBJECT
public:
    explicit NoteListView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;

    int selectedRow() const override;
    void selectRow(int row) override;
    void repaintNow() override;

signals:
    // A click, after the clicked row (or none) has been selected; also Return, Enter or Space.
    void listClicked();

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = {}) override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void showEvent(QShowEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyColumnWidths();
    void dropSelection();
    bool m_pressed = false;
    bool m_geometriesPending = false;
    bool m_scrollPending = false;
};

} // namespace tavrin
