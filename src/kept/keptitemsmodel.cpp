#include "keptitemsmodel.h"

#include <QDateTime>

namespace tavrin {

namespace {

const auto TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const auto DraftMark = QStringLiteral("（未保存的文本）");

} // namespace

KeptItemsModel::KeptItemsModel(Kind kind, QObject *parent)
    : QAbstractTableModel(parent)
    , m_kind(kind)
{ }

int KeptItemsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KeptItemsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_kind == Kind::Trash ? 3 : 2;
}

QVariant KeptItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[size_t(index.row())];
    switch (role) {
    case IdRole:
        return row.id;
    case DraftRole:
        return row.draft;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        break;
    default:
        return {};
    }
    if (index.column() == 0)
        return QDateTime::fromMSecsSinceEpoch(row.atMs).toString(TimeFormat);
    if (m_kind == Kind::Trash && index.column() == 1)
        return row.draft ? DraftMark + row.title : row.title;
    return row.firstLine;
}

QVariant KeptItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return m_kind == Kind::Trash ? QStringLiteral("删除时间") : QStringLiteral("保存时间");
    if (m_kind == Kind::Trash && section == 1)
        return QStringLiteral("标题");
    return QStringLiteral("第一行");
}

void KeptItemsModel::setTrash(const std::vector<TrashItem> &items)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(items.size());
    for (const TrashItem &i : items)
        m_rows.push_back({ i.id, i.deletedAtMs, i.draft, i.title, i.start });
    endResetModel();
}

void KeptItemsModel::setVersions(const std::vector<NoteVersion> &versions)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(versions.size());
    for (const NoteVersion &v : versions)
        m_rows.push_back({ v.id, v.savedAtMs, false, {}, v.start });
    endResetModel();
}

qint64 KeptItemsModel::id(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].id : 0;
}

bool KeptItemsModel::draft(int row) const
{
    return row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].draft;
}

} // namespace tavrin
