#pragma once
// Paints one find result in two lines: the date and title, then the snippet with the match in
// bold.

#include <QStyledItemDelegate>

namespace tavrin {

class FindResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tavrin
