#pragma once
// The rows of the trash window (deletion time, title, a draft's tag) or of the history window
// (time, size, lines added and removed against the next newer version), newest first, as a table
// model. Times are turned into text only for rows shown.

#include "store/notestore.h"
#include "textops/linechange.h"

#include <QAbstractTableModel>

namespace tavrin {

class KeptItemsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Kind { Trash, History };
    enum Role { IdRole = Qt::UserRole + 1, DraftRole };
    // A version with what it holds: its length and how the next newer text differs from it.
    struct Version
    {
        NoteVersion version;
        qsizetype size = 0;
        LineChange toNewer;
    };

    explicit KeptItemsModel(Kind kind, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Each replaces every row in one reset.
    void setTrash(const std::vector<TrashItem> &items);
    void setVersions(const std::vector<Version> &versions);
    // 0 for a row out of range.
    qint64 id(int row) const;
    bool draft(int row) const;
    // A trash row's key (for a draft, the note it was a change of); empty out of range.
    QString key(int row) const;

private:
    struct Row
    {
        qint64 id;
        qint64 atMs;
        bool draft;
        QString title;
        QString key;
        qsizetype size = 0;
        LineChange toNewer;
    };

    Kind m_kind;
    std::vector<Row> m_rows;
};

} // namespace tavrin
