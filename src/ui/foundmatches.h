#pragma once
// What find found, shown in the note it opened: every match highlighted in the editor, one of
// them the current match with the caret at its start, stepped through with wrapping. The
// highlights ride on text cursors, so they follow edits; a new text in the editor ends them.

#include "find/matchranges.h"

#include <QObject>
#include <QTextCursor>
#include <vector>

namespace tavrin {

class TextEditor;

class FoundMatches : public QObject
{
    Q_OBJECT
public:
    explicit FoundMatches(TextEditor &editor);

    // Highlights ranges (text positions of the editor's text), the caret on the first.
    void show(const std::vector<TextRange> &ranges);
    // Every match of query in the editor's text, as find matches it.
    void find(const QString &query);
    void clear();
    bool active() const { return !m_matches.empty(); }
    int count() const { return int(m_matches.size()); }
    // 0-based.
    int current() const { return m_current; }
    // To the next (+1) or previous (-1) match, wrapping.
    void step(int by);

signals:
    // The current match or the count changed; none when cleared.
    void placeChanged();

private:
    void apply();
    void toCurrent();

    TextEditor &m_editor;
    std::vector<QTextCursor> m_matches;
    int m_current = 0;
};

} // namespace tavrin
