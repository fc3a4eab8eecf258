/*
 * Keeps a label in step with the editor through one queued update. A changed count or selection
 * calls refreshSoon(), which posts a single refresh() however many changes come before it runs.
 * refresh() takes a new size only when the text's shape differs, then sets the text, and
 * paintEvent() draws that from cached pieces. A font or style change empties the caches, so the
 * same path measures afresh.
 */
#include "countlabel.h"

#include "texteditor.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace tavrin {

CountLabel::CountLabel(const TextEditor &editor, QWidget *parent)
    : QLabel(parent)
    , m_editor(editor)
{
    setTextFormat(Qt::PlainText);
    connect(&editor.words(), &WordCounter::countChanged, this, &CountLabel::refreshSoon);
    connect(&editor, &QPlainTextEdit::selectionChanged, this, &CountLabel::refreshSoon);
    refresh();
}

QString CountLabel::countText() const
{
    // Shown once every paragraph is counted.
    if (m_editor.words().counting())
        return QStringLiteral("字数 …");
    const QString total = QString::number(m_editor.words().count());
    const QTextCursor cursor = m_editor.textCursor();
    if (!cursor.hasSelection())
        return QStringLiteral("字数 %1").arg(total);
    return QStringLiteral("字数 %1，已选 %2 字")
        .arg(total, QString::number(m_editor.words().selectedCount(cursor)));
}

void CountLabel::refresh()
{
    // Cleared before the early return too; left set, it would make refreshSoon() ignore each later
    // change.
    m_pending = false;
    const QString shown = countText();
    // An empty shape means the size is out of date, so even an unchanged text has to go on.
    if (shown == text() && !m_shape.isEmpty())
        return;
    if (m_widestDigit.isNull()) {
        const QFontMetrics metrics(font());
        m_widestDigit = u'0';
        for (char16_t d = u'1'; d <= u'9'; ++d) {
            if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(m_widestDigit))
                m_widestDigit = QChar(d);
        }
    }
    // If 8 is the widest digit, “字数 128” has the shape “字数 888”. Going to 129 keeps it, while
    // going from 99 to 100 changes it and takes a new size.
    QString shape = shown;
    for (QChar &c : shape) {
        if (c >= u'0' && c <= u'9')
            c = m_widestDigit;
    }
    if (shape != m_shape) {
        // The size the layout would give the widest text of this shape, taken once; the hint
        // is never below the minimum size.
        setMinimumSize(0, 0);
        // sizeHint() measures the text the label holds, so the shape stands in until the real text
        // is set below.
        setText(shape);
        setFixedSize(sizeHint());
        m_shape = std::move(shape);
    }
    setText(shown);
}

void CountLabel::refreshSoon()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &CountLabel::refresh, Qt::QueuedConnection);
}

void CountLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Measured again in the new font.
        m_shape.clear();
        m_widestDigit = QChar();
        m_pieces.clear();
        refreshSoon();
    }
    QLabel::changeEvent(event);
}

// The reference points into m_pieces and is good only until the next call, which may clear the
// hash or insert into it.
const QStaticText &CountLabel::piece(QStringView text)
{
    const QString key = text.toString();
    if (const auto found = m_pieces.constFind(key); found != m_pieces.cend())
        return *found;
    // A handful are in use (the digits, the words between); a stray one is not kept for good.
    if (m_pieces.size() >= 64)
        m_pieces.clear();
    QStaticText laidOut(key);
    laidOut.setTextFormat(Qt::PlainText);
    // Lays the text out now, for the same font that paintEvent() sets on its painter.
    laidOut.prepare(QTransform(), font());
    return *m_pieces.insert(key, laidOut);
}

void CountLabel::paintEvent(QPaintEvent *)
{
    const QString shown = text();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const qreal top = area.top() + (area.height() - QFontMetrics(font()).height()) / 2;
    qreal x = area.left();
    // A digit at a time, the words between whole.
    for (qsizetype i = 0; i < shown.size();) {
        // “字数 12” is drawn as three pieces: “字数 ”, “1” and “2”.
        qsizetype end = i + 1;
        if (!shown.at(i).isDigit()) {
            while (end < shown.size() && !shown.at(end).isDigit())
                ++end;
        }
        const QStaticText &laidOut = piece(QStringView(shown).mid(i, end - i));
        painter.drawStaticText(QPointF(x, top), laidOut);
        x += laidOut.size().width();
        i = end;
    }
}

} // namespace tavrin
