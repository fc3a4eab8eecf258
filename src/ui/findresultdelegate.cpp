#include "findresultdelegate.h"

#include "find/findresultsmodel.h"

#include <QApplication>
#include <QPainter>

namespace tavrin {

namespace {

constexpr int Margin = 4;

// Draws text from x on the baseline, cut with "…" at right; returns where it ends.
int DrawPiece(QPainter *p, const QFont &font, int x, int right, int baseline, const QString &text)
{
    if (text.isEmpty() || x >= right)
        return x;
    p->setFont(font);
    const QFontMetrics fm(font);
    const QString shown = fm.horizontalAdvance(text) <= right - x
        ? text
        : fm.elidedText(text, Qt::ElideRight, right - x);
    p->drawText(x, baseline, shown);
    return x + fm.horizontalAdvance(shown);
}

} // namespace

void FindResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The background and selection as the style draws them, without its text.
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group
        = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor ink
        = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor dim = selected ? ink : option.palette.color(group, QPalette::PlaceholderText);

    const QRect r = option.rect.adjusted(Margin, Margin / 2, -Margin, -Margin / 2);
    const QFont font = option.font;
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(font);
    const int line1 = r.top() + fm.ascent();
    const int line2 = line1 + fm.height();

    painter->setPen(dim);
    int x = DrawPiece(painter, font, r.left(), r.right(), line1,
                      index.data(FindResultsModel::DateRole).toString());
    painter->setPen(ink);
    DrawPiece(painter, font, x + fm.horizontalAdvance(u' ') * 2, r.right(), line1,
              index.data(FindResultsModel::TitleRole).toString());

    const QString snippet = index.data(FindResultsModel::SnippetRole).toString();
    const qsizetype from = index.data(FindResultsModel::MatchFromRole).toLongLong();
    const qsizetype length = index.data(FindResultsModel::MatchLengthRole).toLongLong();
    painter->setPen(dim);
    x = DrawPiece(painter, font, r.left(), r.right(), line2, snippet.left(from));
    painter->setPen(ink);
    x = DrawPiece(painter, bold, x, r.right(), line2, snippet.mid(from, length));
    painter->setPen(dim);
    DrawPiece(painter, font, x, r.right(), line2, snippet.mid(from + length));
    painter->restore();
}

QSize FindResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // No width of its own: the list gives each row its full width, and the texts are cut to it.
    const QFontMetrics fm(option.font);
    return { 0, fm.height() * 2 + Margin };
}

} // namespace tavrin
