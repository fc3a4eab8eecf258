#pragma once
// The rows of the trash window (deletion time, title, a draft's tag) or of the history window
// (time, size, lines added and removed against the next newer version), newest first, as a table
// model. Times are turned into text only for rows shown.

#include "store/notestore.h"
#include "textops/linechange.h"

#include <QAbstractTableModel>
#include <functional>

namespace tavrin {

class KeptItemsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Kind { Trash, History };
    enum Role { IdRole = Qt::UserRole + 1, DraftRole };
    // A version's text by its id, read when its row is first shown.
    using VersionText = std::function<QString(qint64 id)>;

    explicit KeptItemsModel(Kind kind, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Each replaces every row in one reset.
    void setTrash(const std::vector<TrashItem> &items);
    // current: the note's stored text, which the newest version is compared with.
    void setVersions(const std::vector<NoteVersion> &versions, const QString &current = {},
                     VersionText text = {});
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
        // A version's size and its change to the next newer text, once a view asked (size -1
        // until then): a note may have thousands of versions and only a screenful is shown.
        mutable qsizetype size = -1;
        mutable LineChange toNewer;
    };
    void learn(int row) const;

    Kind m_kind;
    std::vector<Row> m_rows;
    QString m_current;
    VersionText m_text;
};

} // namespace tavrin
