#include "keptitemsmodel.h"

#include <QDateTime>

namespace tavrin {

namespace {

const auto TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const auto DraftTag = QStringLiteral("草稿");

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
    return 3;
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
    if (m_kind == Kind::Trash)
        return index.column() == 1 ? row.title : (row.draft ? DraftTag : QString());
    learn(index.row());
    if (index.column() == 1)
        return QStringLiteral("%1 字符").arg(row.size);
    if (row.toNewer == LineChange {})
        return QStringLiteral("无改动");
    return QStringLiteral("+%1 行 −%2 行").arg(row.toNewer.added).arg(row.toNewer.removed);
}

QVariant KeptItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QString Trash[]
        = { QStringLiteral("删除时间"), QStringLiteral("标题"), QStringLiteral("标记") };
    static const QString History[]
        = { QStringLiteral("保存时间"), QStringLiteral("大小"), QStringLiteral("之后的改动") };
    if (section < 0 || section >= 3)
        return {};
    return m_kind == Kind::Trash ? Trash[section] : History[section];
}

void KeptItemsModel::setTrash(const std::vector<TrashItem> &items)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(items.size());
    for (const TrashItem &i : items)
        m_rows.push_back({ i.id, i.deletedAtMs, i.draft, i.title, i.key, 0, {} });
    endResetModel();
}

void KeptItemsModel::setVersions(const std::vector<NoteVersion> &versions, const QString &current,
                                 VersionText text)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(versions.size());
    for (const NoteVersion &v : versions)
        m_rows.push_back({ v.id, v.savedAtMs, false, {}, {}, -1, {} });
    m_current = current;
    m_text = std::move(text);
    endResetModel();
}

void KeptItemsModel::learn(int row) const
{
    const Row &r = m_rows[size_t(row)];
    if (r.size >= 0)
        return;
    const QString older = m_text ? m_text(r.id) : QString();
    const QString newer
        = row == 0 ? m_current : (m_text ? m_text(m_rows[size_t(row) - 1].id) : QString());
    r.size = older.size();
    r.toNewer = lineChange(older, newer);
}

QString KeptItemsModel::key(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].key : QString();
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
