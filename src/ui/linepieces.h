#pragma once
// A document whose very long lines are held in pieces: Qt lays out a whole paragraph again at
// every edit in it, so a line of a million characters is kept as paragraphs a few thousand long.
// The separator before each further piece (a join) carries a mark in its character format that
// says "no line break here"; being a character's format, it is deleted, undone and redone with
// that character and nothing else.
//
// This type is all that knows of joins. It maps document positions to text positions and back,
// reads and inserts text, and holds the rules for keys, copying and word moves where they meet a
// join. Text positions count the text without joins, a line break as CR LF; reader positions
// count it as a screen reader gets it, a line break as one LF.

#include "textops/editor.h"

#include <QObject>
#include <QTextCharFormat>
#include <functional>
#include <optional>
#include <vector>

class QKeyEvent;
class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace tavrin {

class LinePieces : public QObject
{
public:
    // A line this long or longer is inserted in pieces of about half of it.
    static constexpr qsizetype SplitChars = 65536;

    // Follows the document's changes from here on; the document must outlive this.
    explicit LinePieces(QTextDocument *document, qsizetype splitChars = SplitChars);

    // Told of each change of the document as a change of text(), once the joins are up to date.
    void followChanges(std::function<void(const TextChange &)> follow)
    {
        m_follow = std::move(follow);
    }

    // Whether the paragraph continues the line of the one before it.
    static bool continuesLine(const QTextBlock &block);
    bool hasJoins() const { return !m_starts.empty(); }

    // The whole text, every line break as CR LF.
    QString text() const;
    // text() as it is now, built when the function runs, on any thread; cheap to take here.
    std::function<QString()> textLater() const;
    qsizetype length() const;
    // The characters [from, to) of text(), clipped to it; cheap for a short span of a long text.
    QString textRange(qsizetype from, qsizetype to) const;
    // Text position of the start of the line `linesUp` lines above the one holding pos (0 = that
    // line itself); 0 when there are not that many lines above.
    qsizetype lineStartAbove(qsizetype pos, int linesUp) const;
    qsizetype textPosition(int documentPosition) const;
    // Clipped to the text; a position between a CR and its LF goes to the end of that line.
    int documentPosition(qsizetype textPosition) const;

    qsizetype readerLength() const;
    qsizetype readerPosition(int documentPosition) const;
    int documentPositionOfReader(qsizetype readerPosition) const;
    QString readerRange(qsizetype from, qsizetype to) const;

    // Whether a line this long is held in pieces.
    bool splits(qsizetype lineLength) const { return lineLength >= m_splitChars; }
    // Inserts plain text at the cursor in one step: each CR LF, CR, LF or U+2029 breaks the
    // line, and a line of splitChars or more goes in as pieces joined again.
    void insert(QTextCursor &cursor, QStringView text) const;
    // Whether pasting at the cursor, making a line `line` characters long, must go through
    // insert: Qt's own paste would keep a long line whole, or copy a join's mark onto a break.
    bool pastesItself(const QTextCursor &cursor, qsizetype line) const;

    // What a key does where it meets a join.
    enum class KeyRule {
        QtGoesOn, // the key is Qt's to handle, from the cursor as it was
        Moved, // the cursor was moved past the join; Qt's handling goes on from there
        Done, // the key did its work on the cursor
    };
    // Arrows step over a join, Backspace and Delete delete the character beyond it, Enter
    // breaks the line in its place, typing over a selection takes a join at its start along, and
    // word moves and deletes see the line as one.
    KeyRule key(QTextCursor &cursor, const QKeyEvent *event) const;
    // The selection as copying puts it on the clipboard (LF line breaks), when Qt's own copy
    // would take a join along; nothing when Qt's is right.
    std::optional<QString> copiedText(const QTextCursor &cursor) const;

private:
    void changed(int from, int removed, int added);
    // Tells the follower of a change of [from, from + added) in the document.
    void follow(int from, int added, bool whole);
    // textRange of the document's [from, to), read character by character: for a typed key,
    // cheaper than finding its block.
    QString shortRange(int from, int to) const;
    static constexpr int ShortChange = 64;
    void rescan();
    // Joins before a document position.
    qsizetype before(int position) const;
    // The block holding a text position, a position between a CR and its LF counting to the
    // block the CR ends.
    QTextBlock blockAt(qsizetype pos) const;
    qsizetype textStart(const QTextBlock &block) const;
    // The first block of the line a block is part of.
    QTextBlock lineStart(QTextBlock block) const;
    // Moves the cursor over the separators of joins it stands at, so that a key acts on the
    // character beyond them; true when it moved.
    bool crossJoins(QTextCursor &cursor, bool forward, bool select) const;
    // Where a word move from the cursor lands, as a document position; nothing when no join is
    // in its way and Qt's own move is right.
    std::optional<int> wordMove(const QTextCursor &cursor, bool forward) const;

    QTextDocument *m_document;
    qsizetype m_splitChars;
    // Document positions of the paragraphs that continue a line, in order.
    std::vector<int> m_starts;
    std::function<void(const TextChange &)> m_follow;
    qsizetype m_length = 0; // of text(), as the follower last saw it
};

} // namespace tavrin
