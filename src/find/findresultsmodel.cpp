#include "findresultsmodel.h"

#include "notelist/notelistmodel.h"

namespace tavrin {

FindResultsModel::FindResultsModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int FindResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FindResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FindRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // What a screen reader says: date, title and the snippet.
        return NoteListModel::rowText(row.key) + u' ' + row.title + u' ' + row.snippet;
    case Qt::ToolTipRole:
        return row.title;
    case KeyRole:
        return row.key;
    case DateRole:
        return NoteListModel::rowText(row.key);
    case TitleRole:
        return row.title;
    case SnippetRole:
        return row.snippet;
    case MatchFromRole:
        return qlonglong(row.matchFrom);
    case MatchLengthRole:
        return qlonglong(row.matchLength);
    default:
        return {};
    }
}

void FindResultsModel::setResults(std::vector<FindRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QString FindResultsModel::key(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].key : QString();
}

} // namespace tavrin
