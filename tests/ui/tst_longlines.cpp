// Notes whose one line is very long: the busy pointer while the editor lays such a line out, and
// wrapping at any character.

#include "ui/texteditor.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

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

} // namespace

class TestLongLines : public QObject
{
    Q_OBJECT

private slots:
    void busyPointer();
    void wrapsAnywhereOnLongLines();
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

    // Typing in the long line is busy, typing in a short line of a long text is not.
    editor.setFocus();
    editor.setCaret(5);
    QTest::keyClick(&editor, Qt::Key_A);
    editor.setText(QStringLiteral("ab\r\n") + line.left(TextEditor::BusyChars - 10));
    editor.setCaret(1);
    QTest::keyClick(&editor, Qt::Key_B);
    QCOMPARE(watch.busy, (QList<bool> { false, true, true, false, false }));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(editor.textRange(0, 4), QStringLiteral("abb\r"));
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

QTEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
