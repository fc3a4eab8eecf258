#pragma once
// Where the editor keeps one long line as several paragraphs: Qt lays out a whole paragraph again
// at every edit in it, so a line of a million characters is held in pieces a few thousand long.
// The separator before each further piece carries a mark that says "no line break here"; being a
// character's format, it is deleted, undone and redone with that character and nothing else.

#include <QObject>
#include <QTextCharFormat>
#include <vector>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace tavrin {

class LineJoins : public QObject
{
public:
    // Follows the document's changes from here on; the document must outlive this.
    explicit LineJoins(QTextDocument *document);

    // A line this long or longer is inserted in pieces of about half of it.
    static constexpr qsizetype SplitChars = 65536;

    bool empty() const { return m_starts.empty(); }
    qsizetype count() const { return qsizetype(m_starts.size()); }
    // Whether the paragraph continues the line of the one before it.
    bool continuesLine(const QTextBlock &block) const;
    // Joins before a document position.
    qsizetype before(int position) const;
    // The document's raw text without the separators of the joins.
    QString withoutJoins(const QString &raw) const;

    // Inserts plain text at the cursor in one step: each CR LF, CR, LF or U+2029 breaks the
    // line, and a line of `splitChars` or more goes in as pieces joined again.
    static void insert(QTextCursor &cursor, QStringView text, qsizetype splitChars = SplitChars);
    // The cursor's character format without the mark, for text and line breaks it inserts.
    static QTextCharFormat plainFormat(QTextCharFormat format);
    static bool isJoin(const QTextCharFormat &format);

private:
    void changed(int from, int removed, int added);
    void rescan();

    QTextDocument *m_document;
    // Document positions of the paragraphs that continue a line, in order.
    std::vector<int> m_starts;
};

} // namespace tavrin
