#pragma once
// The editor widget Text1: a plain-text edit that speaks the editor interface of the core (CR LF
// line breaks, a caret counted in them) and reports Ctrl+S and Enter's key-up. A very long line is
// held as several paragraphs; LinePieces maps between them and the text, and this widget only
// hands it the document, the keys and the clipboard.

#include "linepieces.h"
#include "textops/editor.h"
#include "wordcounter.h"

#include <QPlainTextEdit>

namespace tavrin {

class TextEditor : public QPlainTextEdit, public Editor
{
    Q_OBJECT
public:
    // Lines of splitChars or more are held in pieces; tests make it small.
    explicit TextEditor(QWidget *parent = nullptr, qsizetype splitChars = LinePieces::SplitChars);

    QString text() const override;
    void followChanges(std::function<void(const TextChange &)> follow) override
    {
        m_pieces.followChanges(std::move(follow));
    }
    std::function<QString()> textLater() const override;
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

    // What a screen reader reads: the text as the pieces give it.
    const LinePieces &pieces() const { return m_pieces; }
    // 字数 of the text, kept as it changes.
    const WordCounter &words() const { return m_words; }

signals:
    // A character key, before it reaches the text; Ctrl+S comes as 19 and puts nothing in.
    void keyPressed(int charCode);
    // A key let go, as its key code (Enter is 13).
    void keyReleased(int keyCode);
    // setText put a whole new text in.
    void textReplaced();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Wraps anywhere once a line reaches AnywhereChars; with anywhere true the document is
    // emptied first, silently, so that its old text is never laid out again in the new mode.
    void wrapFor(qsizetype longestLine, bool replacingText);

    LinePieces m_pieces;
    WordCounter m_words;
};

} // namespace tavrin
