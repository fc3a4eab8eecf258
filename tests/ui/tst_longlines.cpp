// Notes whose one line is very long: the busy pointer while the editor lays such a line out,
// wrapping at any character, and a line held in pieces reading and editing as one.

#include "textops/wordcount.h"
#include "ui/accessibility.h"
#include "ui/countlabel.h"
#include "ui/texteditor.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace tavrin;

namespace {

// Whether the busy pointer was up while the editor reported its change.
class BusyWatch : public QObject
{
public:
    explicit BusyWatch(TextEditor &editor)
    {
        connect(&editor, &QPlainTextEdit::textChanged, this, [this] {
            const QCursor *c = QGuiApplication::overrideCursor();
            busy << (c && c->shape() == Qt::BusyCursor);
        });
    }
    QList<bool> busy;
};

// Caret positions where the editor's line goes on in its next paragraph.
QList<qsizetype> JoinCarets(TextEditor &editor)
{
    const QTextCursor kept = editor.textCursor();
    QList<qsizetype> out;
    for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
        if (LinePieces::continuesLine(b)) {
            editor.setTextCursor(QTextCursor(b));
            out << editor.caret();
        }
    }
    editor.setTextCursor(kept);
    return out;
}

void Key(QWidget &w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
         const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&w, &release);
}

} // namespace

class TestLongLines : public QObject
{
    Q_OBJECT

private slots:
    void busyPointer();
    void wrapsAnywhereOnLongLines();
    void piecesEditAsOneLine_data();
    void piecesEditAsOneLine();
    void enterAtAJoinBreaksThere();
    void longTextCountedAfterItIsShown();
    void wordKeysSeeOneLine_data();
    void wordKeysSeeOneLine();
    void screenReaderReadsOneLine();
};

void TestLongLines::busyPointer()
{
    TextEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    BusyWatch watch(editor);

    editor.setText(QStringLiteral("short\r\nnote"));
    const QString line(TextEditor::BusyChars, u'x');
    editor.setText(line);
    QCOMPARE(watch.busy, (QList<bool> { false, true }));
    QVERIFY(!QGuiApplication::overrideCursor());

    // The line is held in pieces, so typing in it lays out only one: not busy.
    QVERIFY(editor.document()->blockCount() > 1);
    editor.setFocus();
    editor.setCaret(5);
    QTest::keyClick(&editor, Qt::Key_A);
    QCOMPARE(editor.textRange(4, 7), QStringLiteral("xax"));

    QCOMPARE(watch.busy, (QList<bool> { false, true, false }));

    // A line as long that is one paragraph (typed or pasted) is still busy to edit.
    TextEditor whole(nullptr, 2 * TextEditor::BusyChars);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    BusyWatch wholeWatch(whole);
    whole.setText(QStringLiteral("ab\r\n") + line);
    QCOMPARE(whole.document()->blockCount(), 2);
    whole.setFocus();
    whole.setCaret(7);
    QTest::keyClick(&whole, Qt::Key_C);
    whole.setCaret(1);
    QTest::keyClick(&whole, Qt::Key_B);
    QCOMPARE(wholeWatch.busy, (QList<bool> { true, true, false }));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(whole.textRange(0, 9), QStringLiteral("abb\r\nxxxc"));
}

void TestLongLines::wrapsAnywhereOnLongLines()
{
    TextEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QSignalSpy changes(&editor, &QPlainTextEdit::textChanged);
    const auto words = QTextOption::WrapAtWordBoundaryOrAnywhere;
    QCOMPARE(editor.wordWrapMode(), words);

    // A line with no break opportunity at all: laid out at word ends it would take minutes.
    const QString blob(2 * TextEditor::BusyChars, u'x');
    editor.setText(QStringLiteral("title\r\n") + blob);
    QCOMPARE(editor.wordWrapMode(), QTextOption::WrapAnywhere);
    QCOMPARE(editor.length(), 7 + blob.size());
    QCOMPARE(changes.count(), 1);

    // Each text sets the mode afresh, and the switch itself is no change of the text.
    const QString justShort = QString(TextEditor::AnywhereChars - 1, u'y');
    editor.setText(justShort + QStringLiteral("\r\nz"));
    QCOMPARE(editor.wordWrapMode(), words);
    QCOMPARE(editor.text(), justShort + QStringLiteral("\r\nz"));
    QCOMPARE(changes.count(), 2);

    // Typing the line up to the limit.
    editor.setFocus();
    editor.setCaret(3);
    QTest::keyClick(&editor, Qt::Key_A);
    QCOMPARE(editor.wordWrapMode(), words);
    QTest::keyClick(&editor, Qt::Key_A);
    QCOMPARE(editor.wordWrapMode(), QTextOption::WrapAnywhere);
    QCOMPARE(editor.textRange(0, 6), QStringLiteral("yyyaay"));

    // Pasting a long line into a short one.
    editor.setText(QStringLiteral("ab"));
    QCOMPARE(editor.wordWrapMode(), words);
    auto *pasted = new QMimeData; // the clipboard's from here
    pasted->setText(blob.left(TextEditor::AnywhereChars));
    editor.setCaret(1);
    QApplication::clipboard()->setMimeData(pasted);
    editor.paste();
    QCOMPARE(editor.wordWrapMode(), QTextOption::WrapAnywhere);
    QCOMPARE(editor.length(), 2 + TextEditor::AnywhereChars);
    QCOMPARE(editor.textRange(0, 2), QStringLiteral("ax"));
}

void TestLongLines::piecesEditAsOneLine_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : { 1u, 2u, 3u, 4u, 5u })
        QTest::addRow("seed %u", seed) << seed;
}

// The same keys on an editor holding its long line in pieces of eight and on one holding it
// whole, at and around the joins: both read the same after each, and undo and redo all of it.
void TestLongLines::piecesEditAsOneLine()
{
    QFETCH(quint32, seed);
    QRandomGenerator rnd(seed);
    QString line;
    while (line.size() < 160)
        line += QStringLiteral("abc de 中文，再");
    const QString start = QStringLiteral("首行\r\n") + line + QStringLiteral("\r\n末行");
    TextEditor pieces(nullptr, 16);
    TextEditor whole;
    for (TextEditor *e : { &pieces, &whole })
        e->setText(start);
    QCOMPARE(pieces.text(), start);
    QVERIFY(JoinCarets(pieces).size() >= 10);

    int atJoins = 0;
    for (int step = 0; step < 300; ++step) {
        const QList<qsizetype> joins = JoinCarets(pieces);
        const bool atJoin = !joins.isEmpty() && rnd.bounded(2);
        qsizetype pos = atJoin ? joins.at(rnd.bounded(int(joins.size())))
                               : rnd.bounded(int(whole.length() + 1));
        if (whole.textRange(pos - 1, pos) == QStringLiteral("\r"))
            --pos; // no caret between a CR and its LF
        for (TextEditor *e : { &pieces, &whole })
            e->setCaret(pos);
        if (atJoin) {
            ++atJoins;
            // Either side of the join is the same place in the line.
            if (rnd.bounded(2)) {
                QTextCursor c = pieces.textCursor();
                c.setPosition(c.position() - 1);
                pieces.setTextCursor(c);
            }
        }
        QCOMPARE(pieces.caret(), pos);

        const int op = rnd.bounded(11);
        const int span = 1 + rnd.bounded(4);
        const bool deleting = rnd.bounded(2);
        QString copied[2];
        int which = 0;
        for (TextEditor *e : { &pieces, &whole }) {
            switch (op) {
            case 0:
                Key(*e, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                break;
            case 1:
                Key(*e, 0, Qt::NoModifier, QStringLiteral("中"));
                break;
            case 2:
                Key(*e, Qt::Key_Return);
                break;
            case 3:
                Key(*e, Qt::Key_Backspace);
                break;
            case 4:
                Key(*e, Qt::Key_Delete);
                break;
            case 5:
                Key(*e, Qt::Key_Right);
                Key(*e, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
                break;
            case 6:
                Key(*e, Qt::Key_Left);
                Key(*e, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
                break;
            case 7:
                for (int i = 0; i < span; ++i)
                    Key(*e, Qt::Key_Right, Qt::ShiftModifier);
                Key(*e, deleting ? Qt::Key_Delete : Qt::Key_Return);
                break;
            case 8:
                for (int i = 0; i < span; ++i)
                    Key(*e, Qt::Key_Left, Qt::ShiftModifier);
                Key(*e, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
                break;
            case 9:
                // With a line long enough to go in as pieces.
                QApplication::clipboard()->setText(
                    QStringLiteral("甲\n%1\r\n丙").arg(QString(20, u'乙')));
                Key(*e, Qt::Key_V, Qt::ControlModifier);
                break;
            default:
                // Copied across the joins, pasted a little further on.
                for (int i = 0; i < span; ++i)
                    Key(*e, Qt::Key_Right, Qt::ShiftModifier);
                Key(*e, Qt::Key_C, Qt::ControlModifier);
                copied[which] = QApplication::clipboard()->text();
                Key(*e, Qt::Key_Right);
                Key(*e, Qt::Key_V, Qt::ControlModifier);
                break;
            }
            ++which;
        }
        if (pieces.text() != whole.text())
            qWarning() << "DBG step" << step << "op" << op << "pos" << pos << "atJoin" << atJoin
                       << "span" << span << whole.text().mid(pos - 12, 24)
                       << pieces.text().mid(pos - 12, 24);
        QCOMPARE(copied[0], copied[1]);
        QCOMPARE(pieces.text(), whole.text());
        QCOMPARE(pieces.length(), whole.length());
        QCOMPARE(pieces.caret(), whole.caret());
        // 字数 kept paragraph by paragraph is the whole text's, a word across a join once.
        QCOMPARE(pieces.words().count(), wordCount::count(whole.text()));
        QCOMPARE(whole.words().count(), wordCount::count(whole.text()));
        QTextCursor selection = pieces.textCursor();
        const int ends[2] = { int(rnd.bounded(pieces.document()->characterCount())),
                              int(rnd.bounded(pieces.document()->characterCount())) };
        selection.setPosition(ends[0]);
        selection.setPosition(ends[1], QTextCursor::KeepAnchor);
        const LinePieces &p = pieces.pieces();
        QCOMPARE(pieces.words().selectedCount(selection),
                 wordCount::count(p.textRange(p.textPosition(selection.selectionStart()),
                                              p.textPosition(selection.selectionEnd()))));
    }
    QVERIFY(atJoins > 50);

    const QString edited = whole.text();
    while (pieces.document()->isUndoAvailable())
        pieces.undo();
    QCOMPARE(pieces.text(), start);
    QCOMPARE(pieces.words().count(), wordCount::count(start));
    while (pieces.document()->isRedoAvailable())
        pieces.redo();
    QCOMPARE(pieces.text(), edited);
    QCOMPARE(pieces.words().count(), wordCount::count(edited));
}

// A long text is counted in slices after it is put in: 字数 shows once every paragraph is
// counted, and is then the text's, edits while it counted (before, inside and after what was
// counted so far, another long paste) and a long line's joins included.
void TestLongLines::longTextCountedAfterItIsShown()
{
    TextEditor editor(nullptr, 64);
    CountLabel label(editor, nullptr);
    QString lines;
    while (lines.size() < WordCounter::SlicedChars)
        lines += QStringLiteral("第 12 行 some words, 中文。\r\n");
    const QString text = lines + lines + QStringLiteral("长 line").repeated(200) + lines;
    editor.setText(text);
    QCOMPARE(editor.text(), text);
    QVERIFY(editor.words().counting());
    label.refresh();
    QCOMPARE(label.text(), QStringLiteral("字数 …"));
    for (int round = 0; round < 4; ++round) {
        editor.insertText(0, QStringLiteral("ab "));
        editor.insertText(editor.length() / 2, QStringLiteral("中x"));
        editor.insertText(editor.length() - 3, QStringLiteral(" end"));
        if (round == 1)
            editor.insertText(editor.length() / 3, lines);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(!editor.words().counting());
    QCOMPARE(editor.words().count(), wordCount::count(editor.text()));
    QTRY_COMPARE(label.text(), QStringLiteral("字数 %1").arg(wordCount::count(editor.text())));
}

// Enter where a line goes on in its next paragraph breaks it there, instead of beside the join,
// where the join would show an empty line that the text does not have.
void TestLongLines::enterAtAJoinBreaksThere()
{
    TextEditor editor(nullptr, 8);
    editor.setText(QString(10, u'a'));
    QCOMPARE(editor.document()->blockCount(), 2);
    const qsizetype join = JoinCarets(editor).value(0);
    QCOMPARE(join, 4);
    for (const bool before : { false, true }) {
        editor.setCaret(join);
        if (before) {
            QTextCursor c = editor.textCursor();
            c.setPosition(c.position() - 1);
            editor.setTextCursor(c);
        }
        Key(editor, Qt::Key_Return);
        QCOMPARE(editor.text(), QStringLiteral("aaaa\r\naaaaaa"));
        QCOMPARE(editor.document()->blockCount(), 2);
        QVERIFY(!editor.pieces().hasJoins());
        QCOMPARE(editor.caret(), 6);
        editor.undo();
        QCOMPARE(editor.text(), QString(10, u'a'));
        QCOMPARE(JoinCarets(editor).size(), 1);
    }

    // A piece emptied, then typed in and broken: what is typed there takes the mark of the
    // join before it, the line break must not.
    QTextCursor emptied(editor.document());
    emptied.setPosition(5);
    emptied.setPosition(11, QTextCursor::KeepAnchor);
    emptied.removeSelectedText();
    QCOMPARE(editor.document()->blockCount(), 2);
    editor.setTextCursor(QTextCursor(editor.document()->lastBlock()));
    Key(editor, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    QApplication::clipboard()->setText(QStringLiteral("1\n2"));
    Key(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor.text(), QStringLiteral("aaaaz1\r\n2"));
    editor.setCaret(5);
    Key(editor, Qt::Key_Return);
    QCOMPARE(editor.text(), QStringLiteral("aaaaz\r\n1\r\n2"));
}

namespace {

// A line cut into pieces of eight between and inside words, Latin, Han and punctuation.
const QString WordLine = QStringLiteral("首行\r\nalpha beta,gamma  中文，再说 deltaepsilonzeta "
                                        "x.y 末尾\r\n末行");

} // namespace

void TestLongLines::wordKeysSeeOneLine_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Ctrl+Right") << int(Qt::Key_Right) << ctrl;
    QTest::newRow("Ctrl+Left") << int(Qt::Key_Left) << ctrl;
    QTest::newRow("Ctrl+Shift+Right") << int(Qt::Key_Right) << shift;
    QTest::newRow("Ctrl+Shift+Left") << int(Qt::Key_Left) << shift;
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl;
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl;
}

// From every place in the text, on either side of a join: the word keys land, select and delete
// as on the line held whole; then a walk of Ctrl+Right presses makes progress at each.
void TestLongLines::wordKeysSeeOneLine()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    TextEditor pieces(nullptr, 8);
    TextEditor whole;
    for (TextEditor *e : { &pieces, &whole })
        e->setText(WordLine);
    const QList<qsizetype> joins = JoinCarets(pieces);
    QVERIFY(joins.size() >= 5);
    for (qsizetype pos = 0; pos <= WordLine.size(); ++pos) {
        if (pos > 0 && WordLine.at(pos - 1) == u'\r')
            continue;
        for (const bool beforeJoin : { false, true }) {
            if (beforeJoin && !joins.contains(pos))
                continue;
            for (TextEditor *e : { &pieces, &whole }) {
                e->setText(WordLine);
                e->setCaret(pos);
            }
            if (beforeJoin) {
                QTextCursor c = pieces.textCursor();
                c.setPosition(c.position() - 1);
                pieces.setTextCursor(c);
                QCOMPARE(pieces.caret(), pos);
            }
            for (TextEditor *e : { &pieces, &whole })
                Key(*e, key, modifiers);
            QCOMPARE(pieces.text(), whole.text());
            QCOMPARE(pieces.caret(), whole.caret());
            QCOMPARE(pieces.textCursor().selectedText().remove(QChar::ParagraphSeparator),
                     whole.textCursor().selectedText().remove(QChar::ParagraphSeparator));
        }
    }

    // Held down, Ctrl+Right never stands still inside the line.
    if (key == Qt::Key_Right && modifiers == Qt::ControlModifier) {
        pieces.setText(WordLine);
        pieces.setCaret(0);
        while (pieces.caret() < pieces.length()) {
            const qsizetype was = pieces.caret();
            Key(pieces, Qt::Key_Right, Qt::ControlModifier);
            QVERIFY2(pieces.caret() > was, qPrintable(QString::number(was)));
        }
    }
}

// A screen reader gets the same text, offsets, words and edits from the pieces as from the line
// held whole: no join shows as a line break or counts as a character.
void TestLongLines::screenReaderReadsOneLine()
{
    installAccessibility();
    TextEditor pieces(nullptr, 8);
    TextEditor whole;
    for (TextEditor *e : { &pieces, &whole })
        e->setText(WordLine);
    QVERIFY(JoinCarets(pieces).size() >= 5);
    QAccessibleInterface *ours = QAccessible::queryAccessibleInterface(&pieces);
    QAccessibleInterface *theirs = QAccessible::queryAccessibleInterface(&whole);
    QVERIFY(ours && theirs);
    QAccessibleTextInterface *a = ours->textInterface();
    QAccessibleTextInterface *b = theirs->textInterface();
    QVERIFY(a && b && ours->editableTextInterface());

    QString expected = WordLine;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(a->characterCount(), int(expected.size()));
    QCOMPARE(a->text(0, a->characterCount()), expected);
    QCOMPARE(b->text(0, b->characterCount()), expected);
    QCOMPARE(ours->text(QAccessible::Value), expected);
    for (int offset = 0; offset <= a->characterCount(); ++offset) {
        QCOMPARE(a->text(offset, offset + 3), expected.mid(offset, 3));
        for (const auto boundary : { QAccessible::CharBoundary, QAccessible::WordBoundary }) {
            int s1 = -1, e1 = -1, s2 = -1, e2 = -1;
            const QString word = a->textAtOffset(offset, boundary, &s1, &e1);
            QCOMPARE(word, b->textAtOffset(offset, boundary, &s2, &e2));
            QCOMPARE(s1, s2);
            QCOMPARE(e1, e2);
        }
        a->setCursorPosition(offset);
        b->setCursorPosition(offset);
        QCOMPARE(pieces.caret(), whole.caret());
        QCOMPARE(a->cursorPosition(), offset);
    }

    // Selecting and replacing through the reader, across the joins.
    a->setSelection(0, 5, 20);
    int from = 0, to = 0;
    a->selection(0, &from, &to);
    QCOMPARE(from, 5);
    QCOMPARE(to, 20);
    ours->editableTextInterface()->replaceText(5, 20, QStringLiteral("新"));
    theirs->editableTextInterface()->replaceText(5, 20, QStringLiteral("新"));
    QCOMPARE(pieces.text(), whole.text());
    QCOMPARE(a->text(0, a->characterCount()), expected.left(5) + u'新' + expected.mid(20));
}

QTEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
