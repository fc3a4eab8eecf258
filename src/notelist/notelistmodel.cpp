#include "notelistmodel.h"

#include <QFont>

#include <algorithm>

namespace tavrin {

namespace {

const QString Headers[NoteListModel::ColumnCount]
    = { QStringLiteral("时间"), QStringLiteral("标题"), QStringLiteral("内容"),
        QStringLiteral("文件名") };

// Up to n characters of s from the 0-based position from; none when s is shorter.
QStringView Slice(QStringView s, qsizetype from, qsizetype n)
{
    if (from >= s.size())
        return {};
    return s.sliced(from, std::min(n, s.size() - from));
}

} // namespace

NoteListModel::NoteListModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

int NoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

int NoteListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_columns ? 0 : int(ColumnCount);
}

QModelIndex NoteListModel::index(int row, int column, const QModelIndex &parent) const
{
    // The view asks for every row at each layout: bounds without the virtual round trips.
    const int columns = m_columns ? int(ColumnCount) : 0;
    if (parent.isValid() || row < 0 || column < 0 || row >= count() || column >= columns)
        return {};
    return createIndex(row, column);
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const size_t row = size_t(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case DateColumn:
            return rowText(m_rows.key(qsizetype(row)));
        case TitleColumn:
            return shownTitle(index.row() + 1);
        case KeyColumn:
            return m_rows.key(qsizetype(row));
        default:
            return {};
        }
    case Qt::FontRole:
        if (index.column() == TitleColumn && bold(index.row() + 1)) {
            // Only the weight is set, so the view's own font supplies the rest.
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == TitleColumn && m_rows.isPinned(qsizetype(row)))
            return m_pinIcon;
        return {};
    case Qt::AccessibleDescriptionRole:
        if (index.column() == TitleColumn && m_rows.isPinned(qsizetype(row)))
            return QStringLiteral("已置顶");
        return {};
    default:
        return {};
    }
}

QVariant NoteListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_columns || section < 0
        || section >= ColumnCount)
        return {};
    return Headers[section];
}

void NoteListModel::addColumns()
{
    if (m_columns)
        return;
    beginInsertColumns({}, 0, ColumnCount - 1);
    m_columns = true;
    endInsertColumns();
}

NoteRows NoteListModel::setRows(NoteRows rows)
{
    // A reset makes a view lay out every row again, most of a reload at 100,000 rows; rows as
    // many as before, flat and of one height, keep their places and need only a repaint.
    if (m_columns && !m_rows.empty() && rows.size() == m_rows.size()) {
        std::swap(m_rows, rows);
        m_boldRows.clear();
        emit dataChanged(index(0, 0), index(count() - 1, ColumnCount - 1),
                         { Qt::DisplayRole, Qt::FontRole, Qt::DecorationRole });
        emit rowsReplaced();
        return rows;
    }
    beginResetModel();
    std::swap(m_rows, rows);
    m_boldRows.clear();
    endResetModel();
    return rows;
}

void NoteListModel::insertRow(int row, const QString &key, const QString &title)
{
    row = std::clamp(row, 1, count() + 1);
    beginInsertRows({}, row - 1, row - 1);
    m_rows.insert(row - 1, key, title);
    for (int &b : m_boldRows)
        b += b >= row ? 1 : 0;
    endInsertRows();
}

void NoteListModel::setTitle(int row, const QString &title)
{
    if (row < 1 || row > count())
        return;
    m_rows.setTitle(row - 1, title);
    if (!m_columns)
        return;
    const QModelIndex cell = index(row - 1, TitleColumn);
    emit dataChanged(cell, cell, { Qt::DisplayRole });
}

void NoteListModel::clearBold()
{
    const std::vector<int> was = std::move(m_boldRows);
    m_boldRows.clear();
    if (!m_columns)
        return;
    for (int row : was) {
        const QModelIndex cell = index(row - 1, TitleColumn);
        emit dataChanged(cell, cell, { Qt::FontRole });
    }
}

void NoteListModel::setRows(const std::vector<NoteRow> &rows)
{
    NoteRows compact;
    for (const NoteRow &row : rows)
        compact.append(row.key, row.title);
    setRows(std::move(compact));
}

int NoteListModel::count() const
{
    return int(m_rows.size());
}

QString NoteListModel::key(int row) const
{
    return row >= 1 && row <= count() ? m_rows.key(row - 1) : QString();
}

qint64 NoteListModel::rowid(int row) const
{
    return row >= 1 && row <= count() ? m_rows.rowid(row - 1) : 0;
}

QString NoteListModel::title(int row) const
{
    return row >= 1 && row <= count() ? m_rows.title(row - 1) : QString();
}

bool NoteListModel::pinned(int row) const
{
    return row >= 1 && row <= count() && m_rows.isPinned(row - 1);
}

bool NoteListModel::bold(int row) const
{
    return std::find(m_boldRows.begin(), m_boldRows.end(), row) != m_boldRows.end();
}

void NoteListModel::setBold(int row, bool bold)
{
    if (row < 1 || row > count() || this->bold(row) == bold)
        return;
    if (bold)
        m_boldRows.push_back(row);
    else
        m_boldRows.erase(std::find(m_boldRows.begin(), m_boldRows.end(), row));
    if (!m_columns)
        return;
    const QModelIndex cell = index(row - 1, TitleColumn);
    emit dataChanged(cell, cell, { Qt::FontRole });
}

int NoteListModel::findKey(const QString &key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.keyEquals(i, key))
            return int(i) + 1;
    }
    return 0;
}

QString NoteListModel::shownTitle(int row) const
{
    if (row < 1 || row > count())
        return QString();
    const qsizetype at = qsizetype(row) - 1;
    // Every paint asks for the title: a long one is cut before it is copied, measured or laid
    // out, and the view would show no more than the first few hundred characters anyway.
    if (m_rows.titleLength(at) <= ShownTitleUnits)
        return m_rows.title(at);
    QString shown = m_rows.titleLeft(at, ShownTitleUnits);
    if (shown.back().isHighSurrogate())
        shown.chop(1);
    shown += u'…';
    return shown;
}

int NoteListModel::findRow(const QString &key, qint64 rowid) const
{
    // Without rowids every key is one row's: the first match is it, found without a full pass.
    if (!m_rows.hasRowids())
        return findKey(key);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.rowid(i) == rowid && m_rows.keyEquals(i, key))
            return int(i) + 1;
    }
    return findKey(key);
}

QString NoteListModel::rowText(QStringView key)
{
    QString text;
    text.reserve(5);
    text += Slice(key, 5, 2);
    text += u'.';
    text += Slice(key, 8, 2);
    return text;
}

} // namespace tavrin
