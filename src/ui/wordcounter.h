#pragma once
// The editor's 字数 (textops/wordcount.h), kept as the text changes: each paragraph holds its own
// count, and a change counts again only the paragraphs it touched, so a key costs one paragraph
// (a long line's piece at most), not the whole note. A paragraph that continues a long line
// (LinePieces' join) counts one less when a word runs across the join; the join's separator
// counts nothing, as a line break does not. A change that brings many characters (a note
// opened) counts its new paragraphs in slices on the event loop after it, so that the text is
// shown first; the count is right once counting() is false.

#include <QObject>
#include <QTimer>

class QTextBlock;
class QTextCursor;
class QTextDocument;

namespace tavrin {

class WordCounter : public QObject
{
    Q_OBJECT
public:
    // Counts the document's text at once and follows it; the document must outlive this.
    explicit WordCounter(QTextDocument *document, QObject *parent = nullptr);
    ~WordCounter() override;

    // Changes that bring at least this many characters are counted in slices.
    static constexpr int SlicedChars = 100000;

    qint64 count() const { return m_total; }
    // Paragraphs are still to be counted: count() is not yet the text's.
    bool counting() const { return m_unseenFrom >= 0; }
    // The count of the cursor's selection, from the paragraphs' counts where it spans them.
    qint64 selectedCount(const QTextCursor &cursor) const;

signals:
    // Also once the slices are done.
    void countChanged(qint64 count);

private:
    friend class ParagraphCount;
    void changed(int position, int removed, int added);
    void recount(const QTextBlock &block);
    void countSlice();
    void tell();

    QTextDocument *m_document;
    qint64 m_total = 0;
    qint64 m_told = 0; // the count countChanged last gave
    bool m_toldCounting = false;
    // Paragraphs from here on that have no count of their own yet are to be counted; -1: none.
    int m_unseenFrom = -1;
    QTimer m_slices;
};

} // namespace tavrin
