#pragma once
// The note list's rows as an item model a QTreeView shows as it is: date, title (bold when
// marked), key, and an empty fourth column. Rows are kept compactly (NoteRows), replaced whole by a
// reload or edited one at a time after a save.

#include "store/notestore.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <array>
#include <vector>

namespace tavrin {

class NoteListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { DateColumn, TitleColumn, KeyColumn, FileNameColumn, ColumnCount };
    static constexpr std::array<int, ColumnCount> ColumnWidthsTwips { 600, 5600, 0, 0 };

    explicit NoteListModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The header texts become visible once the columns are added (construction of CLV).
    void addColumns();
    // Replaces every row; no row bold. As many rows as before change in place (dataChanged on
    // every cell, then rowsReplaced), otherwise in one reset.
    // Gives back the rows it held, whose memory a next read can fill.
    NoteRows setRows(NoteRows rows);
    void setRows(const std::vector<NoteRow> &rows);
    const NoteRows &rows() const { return m_rows; }
    // What a save changed, without a reset: a row inserted before row (count()+1
    // appends), and a row's title.
    void insertRow(int row, const QString &key, const QString &title);
    void setTitle(int row, const QString &title);
    // No row bold, as after a reload.
    void clearBold();

    // Rows here are 1-based ints, as the list logic counts (0 = none); only Qt's own model
    // functions above (index, data) take Qt's 0-based QModelIndex.
    int count() const;
    QString key(int row) const;
    QString title(int row) const;
    qint64 rowid(int row) const;
    bool bold(int row) const;
    // Pinned rows come first; each shows the pin picture beside its title.
    bool pinned(int row) const;
    void setPinIcon(const QIcon &icon) { m_pinIcon = icon; }
    void setBold(int row, bool bold);
    // The first row whose key equals key exactly; 0 when none does.
    int findKey(const QString &key) const;
    // The row with that rowid and key, or else the first with the key.
    int findRow(const QString &key, qint64 rowid) const;

    // "MM.dd" from characters 6-7 and 9-10 of the key, or what of them exists.
    static QString rowText(QStringView key);

    // The list shows this many UTF-16 units of a title at most, then "…"; title() stays whole.
    static constexpr qsizetype ShownTitleUnits = 300;
    // A row's title as the list shows it.
    QString shownTitle(int row) const;

signals:
    // Every row replaced in place: what was selected is another note now.
    void rowsReplaced();

private:
    NoteRows m_rows;
    std::vector<int> m_boldRows; // 1-based, few: the loaded note's, and one the new command left
    bool m_columns = false;
    QIcon m_pinIcon;
};

} // namespace tavrin
