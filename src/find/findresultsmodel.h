#pragma once
// The find window's rows as an item model: each found note's date, title and snippet, with where
// the match lies in the snippet for the delegate to set it in bold.

#include "findresults.h"

#include <QAbstractListModel>

namespace tavrin {

class FindResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        DateRole,
        TitleRole,
        SnippetRole,
        MatchFromRole,
        MatchLengthRole,
    };

    explicit FindResultsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Replaces every row in one reset.
    void setResults(std::vector<FindRow> rows);
    QString key(int row) const;

private:
    std::vector<FindRow> m_rows;
};

} // namespace tavrin
