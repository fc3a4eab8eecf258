#include "listediting.h"

#include "editor.h"
#include "keycodes.h"
#include "modstr.h"

namespace tavrin::modStr {

namespace {

constexpr QChar CR = QChar(13);

// The edits look back to the CR before a line and at most this far past the caret (the "、"
// that ends a list number may stand at the start of the next line).
constexpr qsizetype LookAhead = 5;

// A copy of the characters [from, to) of the editor's text.
struct Window
{
    qsizetype from = 0;
    QString text;
};

// The few characters an edit needs, so that a long note is never copied whole: from the CR that
// ends the line before `lineStart` to a little past the caret. `scanPos` is the position the
// edit's backward scan starts from; the window must hold the CR that scan stops at. Should the
// editor's idea of lines differ from CR LF, it falls back to everything before the caret.
Window ReadWindow(const Editor &editor, qsizetype lineStart, qsizetype caret, qsizetype scanPos)
{
    const qsizetype to = caret + LookAhead;
    const qsizetype from = qMax<qsizetype>(0, lineStart - 2);
    if (from > 0) {
        QString text = editor.textRange(from, to);
        if (from <= scanPos - 2 && text.startsWith(CR))
            return { from, std::move(text) };
    }
    return { 0, editor.textRange(0, to) };
}

void Apply(Editor &editor, const Window &window, const Edit &edit)
{
    editor.insertText(window.from + edit.pos, edit.insert);
    editor.setCaret(window.from + edit.caret);
}

} // namespace

void OnEditorKeyUp(Editor &editor, int keyCode)
{
    if (keyCode != KeyCode::Enter)
        return;
    const qsizetype s = editor.caret();
    if (s < 2 || editor.textRange(s - 2, s - 1) != QString(CR))
        return;
    const Window window = ReadWindow(editor, editor.lineStartAbove(s, 1), s, s - 1);
    if (const auto edit = enterEdit(window.text, s - window.from))
        Apply(editor, window, *edit);
}

void ListCommand(Editor &editor)
{
    const qsizetype s = editor.caret();
    const Window window = ReadWindow(editor, editor.lineStartAbove(s, 0), s, s);
    if (const auto edit = listCommandEdit(window.text, s - window.from))
        Apply(editor, window, *edit);
}

} // namespace tavrin::modStr
