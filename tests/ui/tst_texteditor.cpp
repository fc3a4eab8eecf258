// The editor widget behind the core's editor interface: CR LF text and caret over the widget's
// paragraphs (whole lines, or lines held in pieces), cheap ranges and line starts, the change
// notification, and the changes it reports in text positions.

#include "ui/texteditor.h"

#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

const QString Sample = QStringLiteral("first\r\n\r\n12、x\u00a0y\r\nlast line");

// Where the line holding caret position pos starts, straight from the CR LF text.
qsizetype LineStartIn(const QString &text, qsizetype pos)
{
    const qsizetype lf = pos == 0 ? -1 : text.lastIndexOf(u'\n', pos - 1);
    return lf + 1;
}

} // namespace

class TestTextEditor : public QObject
{
    Q_OBJECT

private slots:
    void textRoundTrip_data();
    void textRoundTrip();
    void caretCountsBreaksTwice_data() { pieces(); }
    void caretCountsBreaksTwice();
    void rangesAndLineStarts_data() { pieces(); }
    void rangesAndLineStarts();
    void insertTextKeepsUndo();
    void changeNotification();
    void inputMethod_data();
    void inputMethod();
    void followedChangesMakeTheText_data() { pieces(); }
    void followedChangesMakeTheText();
    void keys();

private:
    // Each line whole, or every line of four characters or more in pieces.
    static void pieces()
    {
        QTest::addColumn<qsizetype>("split");
        QTest::newRow("whole lines") << LinePieces::SplitChars;
        QTest::newRow("in pieces") << qsizetype(4);
    }
};

void TestTextEditor::textRoundTrip_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("lone LF and CR") << QStringLiteral("a\nb\rc") << QStringLiteral("a\r\nb\r\nc");
    QTest::newRow("breaks only") << QStringLiteral("\r\n\r\n") << QStringLiteral("\r\n\r\n");
    QTest::newRow("trailing break") << QStringLiteral("x\r\n") << QStringLiteral("x\r\n");
    QTest::newRow("non-breaking space kept")
        << QStringLiteral("a\u00a0b") << QStringLiteral("a\u00a0b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a\r\nb");
    QTest::newRow("tab and CJK") << QStringLiteral("\t当前、\r\n2、")
                                 << QStringLiteral("\t当前、\r\n2、");
    // Pieces of a long line, each cut kept out of a surrogate pair.
    const QString longLine = QString(LinePieces::SplitChars / 2 - 1, u'x') + QStringLiteral("😀")
        + QString(2 * LinePieces::SplitChars, QChar(0x4e2d));
    QTest::newRow("long line in pieces")
        << QStringLiteral("a\r\n") + longLine + QStringLiteral("\r\nb")
        << QStringLiteral("a\r\n") + longLine + QStringLiteral("\r\nb");
}

void TestTextEditor::textRoundTrip()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    TextEditor editor;
    editor.setText(in);
    QCOMPARE(editor.text(), out);
    QCOMPARE(editor.length(), out.size());
    QCOMPARE(editor.pieces().hasJoins(), QByteArray(QTest::currentDataTag()).contains("pieces"));
    QVERIFY(!editor.document()->isUndoAvailable());
    // The recovery copy's text, taken now and built later, is the same text.
    const std::function<QString()> later = editor.textLater();
    editor.setText(QStringLiteral("changed"));
    QCOMPARE(later(), out);
}

void TestTextEditor::caretCountsBreaksTwice()
{
    QFETCH(qsizetype, split);
    TextEditor editor(nullptr, split);
    editor.setText(Sample);
    for (qsizetype pos = 0; pos <= Sample.size(); ++pos) {
        // A caret between a CR and its LF cannot exist; it lands at the end of that line.
        const bool betweenPair = pos > 0 && Sample.at(pos - 1) == u'\r';
        editor.setCaret(pos);
        QCOMPARE(editor.caret(), betweenPair ? pos - 1 : pos);
        QVERIFY(!editor.textCursor().hasSelection());
    }
    editor.setCaret(-3);
    QCOMPARE(editor.caret(), 0);
    editor.setCaret(Sample.size() + 10);
    QCOMPARE(editor.caret(), Sample.size());

    // The widget's own cursor, moved as a user would, reads back in CR LF characters.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.document()->find(QStringLiteral("2")).selectionStart() + 1);
    editor.setTextCursor(cursor);
    QCOMPARE(editor.caret(), Sample.indexOf(u'2') + 1);
}

void TestTextEditor::rangesAndLineStarts()
{
    QFETCH(qsizetype, split);
    TextEditor editor(nullptr, split);
    editor.setText(Sample);
    QCOMPARE(editor.text(), Sample);
    for (qsizetype from = -1; from <= Sample.size() + 1; ++from) {
        for (qsizetype to = from; to <= Sample.size() + 2; ++to) {
            const qsizetype a = qBound<qsizetype>(0, from, Sample.size());
            const qsizetype b = qBound<qsizetype>(a, to, Sample.size());
            QCOMPARE(editor.textRange(from, to), Sample.mid(a, b - a));
        }
    }
    for (qsizetype pos = 0; pos <= Sample.size(); ++pos) {
        if (pos > 0 && Sample.at(pos - 1) == u'\r')
            continue;
        const qsizetype own = LineStartIn(Sample, pos);
        QCOMPARE(editor.lineStartAbove(pos, 0), own);
        const qsizetype above = own == 0 ? 0 : LineStartIn(Sample, own - 2);
        QCOMPARE(editor.lineStartAbove(pos, 1), above);
    }
    QCOMPARE(editor.lineStartAbove(Sample.size(), 3), 0);
    QCOMPARE(editor.lineStartAbove(Sample.size(), 4), 0);
}

void TestTextEditor::insertTextKeepsUndo()
{
    TextEditor editor;
    editor.setText(QStringLiteral("ab\r\ncd"));
    editor.insertText(4, QStringLiteral("2、"));
    QCOMPARE(editor.text(), QStringLiteral("ab\r\n2、cd"));
    editor.insertText(2, QStringLiteral("x\r\ny"));
    QCOMPARE(editor.text(), QStringLiteral("abx\r\ny\r\n2、cd"));
    editor.undo();
    editor.undo();
    QCOMPARE(editor.text(), QStringLiteral("ab\r\ncd"));
}

void TestTextEditor::changeNotification()
{
    TextEditor editor;
    QSignalSpy changes(&editor, &QPlainTextEdit::textChanged);
    QStringList seen;
    // Synchronous: the new text is there while the notification runs.
    connect(&editor, &QPlainTextEdit::textChanged, this, [&] { seen << editor.text(); });

    editor.setText(QStringLiteral("a\r\nb"));
    QCOMPARE(seen, QStringList { QStringLiteral("a\r\nb") });
    editor.insertText(1, QStringLiteral("1、"));
    QCOMPARE(seen.last(), QStringLiteral("a1、\r\nb"));
    editor.setText(QString());
    QCOMPARE(changes.count(), 3);
    QTest::keyClicks(&editor, QStringLiteral("xy"));
    QCOMPARE(changes.count(), 5);
    QCOMPARE(editor.text(), QStringLiteral("xy"));
}

void TestTextEditor::inputMethod_data()
{
    QTest::addColumn<QString>("preedit"); // composed first, if any
    QTest::addColumn<QString>("commit");
    QTest::addColumn<int>("changes"); // textChanged seen for the last event
    QTest::addColumn<QString>("text");

    // What Wayland's text input sends as the window loses the keyboard or closes.
    QTest::newRow("nothing composed, nothing committed")
        << QString() << QString() << 0 << u"ab\r\ncd"_s;
    QTest::newRow("committed") << QString() << u"字"_s << 1 << u"ab\r\ncd字"_s;
    QTest::newRow("a composition ended without text") << u"zi"_s << QString() << 1 << u"ab\r\ncd"_s;
    QTest::newRow("a composition committed") << u"zi"_s << u"字"_s << 1 << u"ab\r\ncd字"_s;
}

// An input method's event changes the text only when it commits or composes something: one that
// only places its empty composition reports no change, so a stored note stays saved.
void TestTextEditor::inputMethod()
{
    QFETCH(QString, preedit);
    QFETCH(QString, commit);
    QFETCH(int, changes);
    QFETCH(QString, text);
    TextEditor editor;
    editor.setText(u"ab\r\ncd"_s);
    editor.setCaret(editor.length());
    const QList<QInputMethodEvent::Attribute> caret { { QInputMethodEvent::Cursor,
                                                        int(preedit.size()), 1, QVariant() } };
    if (!preedit.isEmpty()) {
        QInputMethodEvent composing(preedit, caret);
        QCoreApplication::sendEvent(&editor, &composing);
    }
    QSignalSpy changed(&editor, &QPlainTextEdit::textChanged);
    QInputMethodEvent last(QString(), { { QInputMethodEvent::Cursor, 0, 1, QVariant() } });
    last.setCommitString(commit);
    QCoreApplication::sendEvent(&editor, &last);
    QCOMPARE(changed.count(), changes);
    QCOMPARE(editor.text(), text);
}

// What the editor reports of each change, put on the text before it, gives the text after it:
// whatever the edit (keys, a paste, undo), wherever it falls (across line breaks and joins).
void TestTextEditor::followedChangesMakeTheText()
{
    QFETCH(qsizetype, split);
    TextEditor editor(nullptr, split);
    QString shadow;
    QString fault;
    editor.followChanges([&](const TextChange &c) {
        if (c.at < 0 || c.removed < 0 || c.at + c.removed > shadow.size())
            fault = u"out of the text"_qs;
        else
            shadow.replace(c.at, c.removed, c.insertedText());
    });
    QString done;
    const auto check = [&](const QString &what) {
        done += what + u' ';
        return fault.isEmpty() && shadow == editor.text();
    };
    editor.setText(Sample + u"\r\na long line of some length\r\n"_qs);
    QVERIFY(check(u"set"_qs));

    QRandomGenerator random(20240305);
    for (int step = 0; step < 400; ++step) {
        editor.setCaret(random.bounded(int(editor.length()) + 1));
        QString what;
        switch (random.bounded(10)) {
        case 0:
            what = u"type"_qs;
            QTest::keyClicks(&editor, u"ab c"_qs);
            break;
        case 1:
            what = u"Enter"_qs;
            QTest::keyClick(&editor, Qt::Key_Return);
            break;
        case 2:
            what = u"Backspace"_qs;
            QTest::keyClick(&editor, Qt::Key_Backspace);
            break;
        case 3:
            what = u"Delete"_qs;
            QTest::keyClick(&editor, Qt::Key_Delete);
            break;
        case 4:
            what = u"select and delete"_qs;
            for (int i = random.bounded(12); i >= 0; --i)
                QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
            QTest::keyClick(&editor, Qt::Key_Delete);
            break;
        case 5:
            what = u"select and type"_qs;
            for (int i = random.bounded(12); i >= 0; --i)
                QTest::keyClick(&editor, Qt::Key_Left, Qt::ShiftModifier);
            {
                QKeyEvent han(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, u"中"_qs);
                QApplication::sendEvent(&editor, &han);
            }
            break;
        case 6:
            what = u"insert"_qs;
            editor.insertText(editor.caret(), u"p\r\nq\nr\rs\u2029long piece 😀 of text"_qs);
            break;
        case 7:
            what = u"undo"_qs;
            editor.undo();
            break;
        case 8:
            what = u"redo"_qs;
            editor.redo();
            break;
        default:
            what = u"word delete"_qs;
            QTest::keyClick(&editor, Qt::Key_Backspace, Qt::ControlModifier);
            break;
        }
        QVERIFY2(check(what), qPrintable(u"after "_qs + done + u": "_qs + fault));
    }
    editor.setText(QString());
    QVERIFY(check(u"emptied"_qs));
}

void TestTextEditor::keys()
{
    TextEditor editor;
    QSignalSpy pressed(&editor, &TextEditor::keyPressed);
    QSignalSpy released(&editor, &TextEditor::keyReleased);

    QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).toInt(), 19);
    QCOMPARE(editor.text(), QString());
    // The text a real X server sends with Ctrl+S.
    QKeyEvent x11(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QStringLiteral("\x13"));
    QApplication::sendEvent(&editor, &x11);
    QCOMPARE(pressed.last().at(0).toInt(), 19);
    QCOMPARE(editor.text(), QString());

    QTest::keyClick(&editor, Qt::Key_A);
    QCOMPARE(pressed.last().at(0).toInt(), int(u'a'));
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_B);
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(editor.text(), QStringLiteral("a\r\nb\r\n"));
    QCOMPARE(released.count(), 2);
    QCOMPARE(released.at(0).at(0).toInt(), 13);
    QCOMPARE(editor.caret(), editor.length());
}

QTEST_MAIN(TestTextEditor)
#include "tst_texteditor.moc"
