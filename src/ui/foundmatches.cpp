/*
 * Turns text ranges into selecting cursors on the editor's document and paints them as extra
 * selections, which leave the text and its undo history alone. find() works out the ranges and
 * hands them to show(), which rebuilds the list; step() only moves the index. Both repaint, put
 * the caret on the current match if there is one, and then report the new place. While there are
 * matches the index stays within them, and clear() resets both together.
 */
#include "foundmatches.h"

#include "texteditor.h"

#include <QTextEdit>

namespace tavrin {

namespace {

// Text colours of their own, so that the highlight stays readable on a dark theme too.
QTextCharFormat MatchFormat(bool current)
{
    QTextCharFormat f;
    f.setBackground(current ? QColor(0xff, 0x96, 0x32) : QColor(0xff, 0xe0, 0x66));
    f.setForeground(Qt::black);
    return f;
}

} // namespace

FoundMatches::FoundMatches(TextEditor &editor)
    : QObject(&editor)
    , m_editor(editor)
{
    connect(&editor, &TextEditor::textReplaced, this, &FoundMatches::clear);
}

void FoundMatches::find(const QString &query)
{
    show(matchRanges(m_editor.text(), query));
}

// The ranges count a line break as two characters and a join as none, so each end goes through the
// pieces to become a document position. An empty list removes the old highlights and still emits
// placeChanged().
void FoundMatches::show(const std::vector<TextRange> &ranges)
{
    m_matches.clear();
    m_matches.reserve(ranges.size());
    const LinePieces &pieces = m_editor.pieces();
    QTextDocument *doc = m_editor.document();
    for (const TextRange &r : ranges) {
        QTextCursor c(doc);
        c.setPosition(pieces.documentPosition(r.from));
        c.setPosition(pieces.documentPosition(r.to), QTextCursor::KeepAnchor);
        m_matches.push_back(c);
    }
    m_current = 0;
    apply();
    if (active())
        toCurrent();
    emit placeChanged();
}

void FoundMatches::clear()
{
    if (!active())
        return;
    m_matches.clear();
    m_current = 0;
    m_editor.setExtraSelections({});
    emit placeChanged();
}

void FoundMatches::step(int by)
{
    if (!active())
        return;
    const int n = count();
    // A C++ remainder keeps the sign of its left side, hence the added n: from match 0 of 3, a
    // step of -1 gives -1, then 2.
    m_current = ((m_current + by) % n + n) % n;
    apply();
    toCurrent();
    emit placeChanged();
}

void FoundMatches::apply()
{
    QList<QTextEdit::ExtraSelection> shown;
    shown.reserve(qsizetype(m_matches.size()));
    const QTextCharFormat plain = MatchFormat(false);
    for (const QTextCursor &c : m_matches)
        shown.append({ c, plain });
    if (active())
        shown[m_current].format = MatchFormat(true);
    m_editor.setExtraSelections(shown);
}

void FoundMatches::toCurrent()
{
    QTextCursor caret = m_editor.textCursor();
    caret.setPosition(m_matches[size_t(m_current)].selectionStart());
    m_editor.setTextCursor(caret);
    m_editor.ensureCursorVisible();
}

} // namespace tavrin
