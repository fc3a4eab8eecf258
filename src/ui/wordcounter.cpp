#include "wordcounter.h"

#include "linepieces.h"
#include "textops/wordcount.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tavrin {

// A paragraph's part of the total, taken off again when Qt deletes the paragraph.
class ParagraphCount : public QTextBlockUserData
{
public:
    ParagraphCount(WordCounter *owner, qint64 count, bool joinedBefore)
        : counter(owner)
        , n(count)
        , joined(joinedBefore)
    {
        counter->m_total += n;
    }
    ~ParagraphCount() override
    {
        if (counter)
            counter->m_total -= n;
    }
    WordCounter *counter;
    qint64 n;
    bool joined; // one was taken off for a word across the join before it
};

namespace {

ParagraphCount *CountOf(const QTextBlock &block)
{
    return static_cast<ParagraphCount *>(block.userData());
}

// The code point that ends the document before position, 0 at the start.
char32_t CodePointBefore(const QTextDocument *doc, int position)
{
    if (position <= 0)
        return 0;
    const QChar last = doc->characterAt(position - 1);
    if (last.isLowSurrogate() && position >= 2) {
        const QChar high = doc->characterAt(position - 2);
        if (high.isHighSurrogate())
            return QChar::surrogateToUcs4(high, last);
    }
    return last.unicode();
}

// Whether a word runs across the join before block, whose text starts with first.
bool WordAcrossJoin(const QTextDocument *doc, const QTextBlock &block, char32_t first)
{
    // The character before the block's start is the join's separator; the one before that ends
    // the piece before (or is the separator of an empty one, which counts nothing).
    return LinePieces::continuesLine(block)
        && wordCount::wordAcross(CodePointBefore(doc, block.position() - 1), first);
}

} // namespace

WordCounter::WordCounter(QTextDocument *document, QObject *parent)
    : QObject(parent)
    , m_document(document)
{
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        recount(b);
    m_told = m_total;
    m_slices.setSingleShot(true);
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &WordCounter::countSlice);
    connect(document, &QTextDocument::contentsChange, this, &WordCounter::changed);
}

WordCounter::~WordCounter()
{
    // The paragraphs outlive this when the document does.
    for (QTextBlock b = m_document->begin(); b.isValid(); b = b.next()) {
        if (ParagraphCount *c = CountOf(b))
            c->counter = nullptr;
    }
}

void WordCounter::recount(const QTextBlock &block)
{
    const QString text = block.text();
    qint64 n = wordCount::count(text);
    const bool joined = WordAcrossJoin(m_document, block, wordCount::firstCodePoint(text));
    n -= joined ? 1 : 0;
    ParagraphCount *c = CountOf(block);
    if (!c) {
        // QTextBlock hands out its user data through const handles.
        QTextBlock(block).setUserData(new ParagraphCount(this, n, joined));
        return;
    }
    c->counter = this;
    m_total += n - c->n;
    c->n = n;
    c->joined = joined;
}

void WordCounter::changed(int position, int removed, int added)
{
    // Removed paragraphs took their counts along; what is left of the change is in these.
    QTextBlock b = m_document->findBlock(position);
    QTextBlock last = m_document->findBlock(position + added);
    if (!last.isValid())
        last = m_document->lastBlock();
    if (!b.isValid())
        b = last;
    if (m_unseenFrom > position)
        m_unseenFrom = std::max(position, m_unseenFrom + added - removed);
    if (added >= SlicedChars && b != last) {
        // The first and last paragraphs may hold a count of what they were; the ones between are
        // new, and wait for the slices.
        recount(b);
        m_unseenFrom = m_unseenFrom < 0 ? b.position() : std::min(m_unseenFrom, b.position());
        m_slices.start();
        b = last;
    }
    while (b.isValid()) {
        recount(b);
        if (b == last)
            break;
        b = b.next();
    }
    // The piece after may now meet a word across its join, or no longer.
    if (const QTextBlock after = last.next(); after.isValid() && LinePieces::continuesLine(after))
        recount(after);
    tell();
}

void WordCounter::countSlice()
{
    QElapsedTimer spent;
    spent.start();
    QTextBlock b = m_document->findBlock(m_unseenFrom);
    for (int n = 1; b.isValid(); b = b.next(), ++n) {
        if (!CountOf(b))
            recount(b);
        // A few milliseconds at a time, so that keys and paints come between.
        if (n % 512 == 0 && spent.elapsed() >= 4 && b.next().isValid()) {
            m_unseenFrom = b.next().position();
            m_slices.start();
            return;
        }
    }
    m_unseenFrom = -1;
    tell();
}

void WordCounter::tell()
{
    // Against what was last told: removed paragraphs took theirs off before this ran.
    if (m_total == m_told && counting() == m_toldCounting)
        return;
    m_told = m_total;
    m_toldCounting = counting();
    emit countChanged(m_total);
}

qint64 WordCounter::selectedCount(const QTextCursor &cursor) const
{
    if (!cursor.hasSelection())
        return 0;
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    const QTextBlock first = m_document->findBlock(from);
    const QTextBlock last = m_document->findBlock(to);
    if (first == last)
        return wordCount::count(first.text().mid(from - first.position(), to - from));
    const QString head = first.text().mid(from - first.position());
    qint64 n = wordCount::count(head);
    // Paragraphs in between whole, each already knowing its join with the one before; where
    // nothing of the first was selected, the word across that join starts here.
    for (QTextBlock b = first.next(); b.isValid() && b != last; b = b.next()) {
        const ParagraphCount *c = CountOf(b);
        n += c ? c->n : wordCount::count(b.text());
        if (c && c->joined && head.isEmpty() && b.previous() == first)
            ++n;
    }
    const QString tail = last.text().left(to - last.position());
    n += wordCount::count(tail);
    const bool beforeEmpty = last.previous() == first && head.isEmpty();
    if (!tail.isEmpty() && !beforeEmpty
        && WordAcrossJoin(m_document, last, wordCount::firstCodePoint(tail)))
        --n;
    return n;
}

} // namespace tavrin
