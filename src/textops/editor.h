#pragma once
// The text box the program edits through: its whole text with CR LF line breaks, and a caret
// counted in those characters. The window binds a real widget to it; tests use a fake.

#include <QString>
#include <functional>

namespace tavrin {

// One change of text(): [at, at + removed) of the text before it replaced by inserted.
struct TextChange
{
    qsizetype at = 0;
    qsizetype removed = 0;
    QString inserted;
    // A long insertion (a note loaded, a paste) is built only when asked for, during the call:
    // inserted is then empty. Most followers of a loaded note do not need its text.
    std::function<QString()> insertedLater = {};
    QString insertedText() const { return insertedLater ? insertedLater() : inserted; }
};

class Editor
{
public:
    virtual ~Editor() = default;

    // Told of every change of text() as it happens, before the change notification; one
    // listener, none when empty.
    virtual void followChanges(std::function<void(const TextChange &)> follow) = 0;

    // Whole text, every line break as CR LF.
    virtual QString text() const = 0;
    // Replaces the whole text; CR LF, lone CR and lone LF all become line breaks. The change
    // notification runs before this returns.
    virtual void setText(const QString &text) = 0;
    // text() as it is now, built when the function runs, on any thread: an editor may take it
    // here in a cheaper form, as a long note's line breaks cost more to build than its
    // characters.
    virtual std::function<QString()> textLater() const
    {
        return [t = text()] { return t; };
    }
    // Length of text(), without building it.
    virtual qsizetype length() const = 0;

    // Characters before the caret, a line break counting two.
    virtual qsizetype caret() const = 0;
    virtual void setCaret(qsizetype pos) = 0;

    // Inserts at a caret position; one change notification, undo kept.
    virtual void insertText(qsizetype pos, const QString &text) = 0;
    // The characters [from, to) of text(), clipped to it; cheap for a short span of a long text.
    virtual QString textRange(qsizetype from, qsizetype to) const = 0;
    // Caret position of the start of the line `linesUp` lines above the one holding pos
    // (0 = that line itself); 0 when there are not that many lines above.
    virtual qsizetype lineStartAbove(qsizetype pos, int linesUp) const = 0;
};

} // namespace tavrin
