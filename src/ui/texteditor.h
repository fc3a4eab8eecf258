#pragma once
// The editor widget Text1: a plain-text edit that speaks the editor interface of the core (CR LF
// line breaks, a caret counted in them) and reports Ctrl+S and Enter's key-up. A very long line is
// held as several paragraphs (see LineJoins) that every reading of the text joins again.

#include "linejoins.h"
#include "textops/editor.h"

#include <QPlainTextEdit>

class QTextBlock;
class QTextCursor;

namespace tavrin {

class TextEditor : public QPlainTextEdit, public Editor
{
    Q_OBJECT
public:
    explicit TextEditor(QWidget *parent = nullptr);

    QString text() const override;
    QString snapshot() const override;
    void setText(const QString &text) override;
    qsizetype length() const override;
    qsizetype caret() const override;
    void setCaret(qsizetype pos) override;
    void insertText(qsizetype pos, const QString &text) override;
    QString textRange(qsizetype from, qsizetype to) const override;
    qsizetype lineStartAbove(qsizetype pos, int linesUp) const override;

    // A text or a line of this many characters or more shows the busy pointer while it is set
    // or edited: Qt's layout takes about a second or more for it.
    static constexpr qsizetype BusyChars = 1000000;
    // A line this long wraps at any character: Qt looks for a word's end afresh for each screen
    // line, so a long line without a break opportunity costs the square of its length.
    static constexpr qsizetype AnywhereChars = 20000;

    // The families tried in turn for the editor's text: the Song face first, then free ones.
    static QFont editorFont();

    // Lines this long or longer are held in pieces; tests make it small.
    void setSplitChars(qsizetype chars) { m_splitChars = chars; }
    const LineJoins &joins() const { return m_joins; }

signals:
    // A character key, before it reaches the text; Ctrl+S comes as 19 and puts nothing in.
    void keyPressed(int charCode);
    // A key let go, as its key code (Enter is 13).
    void keyReleased(int keyCode);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Wraps anywhere once a line reaches AnywhereChars; with anywhere true the document is
    // emptied first, silently, so that its old text is never laid out again in the new mode.
    void wrapFor(qsizetype longestLine, bool replacingText);
    // The block holding a caret position, a position between a CR and its LF counting to the
    // block the CR ends.
    QTextBlock blockAt(qsizetype pos) const;
    int documentPosition(qsizetype pos) const;
    // A block's first character, and a document position, as caret positions.
    qsizetype caretStart(const QTextBlock &block) const;
    qsizetype caretOf(int documentPosition) const;
    // The first block of the line a block is part of.
    QTextBlock lineStart(QTextBlock block) const;
    // Moves the cursor over the separators of joins it stands at, so that a key acts on the
    // character beyond them; true when it moved.
    bool crossJoins(QTextCursor &cursor, bool forward, bool select) const;
    // Keys that would otherwise see a join: moves past it, deletes at it, Enter on it.
    bool joinKey(QKeyEvent *event);

    LineJoins m_joins;
    qsizetype m_splitChars = LineJoins::SplitChars;
};

} // namespace tavrin
