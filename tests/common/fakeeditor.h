#pragma once
// A stand-in for the editor widget: a string with CR LF line breaks and a caret, which counts its
// change notifications and reads, and runs an optional callback on every change, synchronously.

#include "textops/editor.h"

#include <QString>
#include <algorithm>
#include <functional>

namespace tavrin::test {

class FakeEditor : public Editor
{
public:
    FakeEditor() = default;
    explicit FakeEditor(const QString &text, qsizetype caret = 0)
        : m_text(Normalized(text))
    {
        setCaret(caret);
    }

    // Runs inside setText and insertText, after the text changed and before they return.
    std::function<void()> onChange;
    int changes = 0;
    // How often the whole text was read, and the characters read through textRange: a handler
    // that only needs a few lines must not read much of a long text.
    mutable int wholeTextReads = 0;
    mutable qsizetype rangeCharsRead = 0;

    QString text() const override
    {
        ++wholeTextReads;
        return m_text;
    }
    // Like the widget: the caret goes to the start.
    void setText(const QString &text) override
    {
        const qsizetype was = m_text.size();
        m_text = Normalized(text);
        m_caret = 0;
        if (m_follow)
            m_follow({ 0, was, m_text });
        changed();
    }
    void followChanges(std::function<void(const TextChange &)> follow) override
    {
        m_follow = std::move(follow);
    }
    qsizetype length() const override { return m_text.size(); }

    qsizetype caret() const override { return m_caret; }
    void setCaret(qsizetype pos) override
    {
        m_caret = std::clamp<qsizetype>(pos, 0, m_text.size());
    }

    // Like the widget, a caret at or after the insertion point moves with the inserted text.
    void insertText(qsizetype pos, const QString &text) override
    {
        if (text.isEmpty())
            return;
        pos = std::clamp<qsizetype>(pos, 0, m_text.size());
        const QString inserted = Normalized(text);
        m_text.insert(pos, inserted);
        if (m_caret >= pos)
            m_caret += inserted.size();
        if (m_follow)
            m_follow({ pos, 0, inserted });
        changed();
    }

    QString textRange(qsizetype from, qsizetype to) const override
    {
        from = std::clamp<qsizetype>(from, 0, m_text.size());
        to = std::clamp<qsizetype>(to, from, m_text.size());
        rangeCharsRead += to - from;
        return m_text.sliced(from, to - from);
    }

    qsizetype lineStartAbove(qsizetype pos, int linesUp) const override
    {
        qsizetype start = lineStart(std::clamp<qsizetype>(pos, 0, m_text.size()));
        for (int i = 0; i < linesUp; ++i) {
            if (start == 0)
                return 0;
            start = lineStart(start - 1);
        }
        return start;
    }

    // The text without counting a read, for checks.
    const QString &peek() const { return m_text; }
    // The text itself, changed without a notification, for a benchmark that times it apart.
    QString &rawText() { return m_text; }

    // CR LF, lone CR and lone LF each become CR LF, as the widget's text comes out.
    static QString Normalized(const QString &text)
    {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\r' || c == u'\n') {
                out.append(u"\r\n");
                if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
            } else {
                out.append(c);
            }
        }
        return out;
    }

private:
    // Start of the line holding pos: just after the last LF before it.
    qsizetype lineStart(qsizetype pos) const
    {
        return pos == 0 ? 0 : m_text.lastIndexOf(u'\n', pos - 1) + 1;
    }

    void changed()
    {
        ++changes;
        if (onChange)
            onChange();
    }

    QString m_text;
    qsizetype m_caret = 0;
    std::function<void(const TextChange &)> m_follow;
};

} // namespace tavrin::test
