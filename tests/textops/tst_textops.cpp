// The text functions of modStr and the two list handlers, the handlers through a fake editor.

#include "fakeeditor.h"
#include "textops/keycodes.h"
#include "textops/linechange.h"
#include "textops/listediting.h"
#include "textops/modstr.h"
#include "textops/wordcount.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tavrin;
using namespace tavrin::modStr;
using tavrin::test::FakeEditor;

namespace {

// Tables write a line break as ¶ and the caret as |.
struct Marked
{
    QString text;
    // Counts UTF-16 units of the expanded text, so a ¶ before it counts two: "x¶|" has its caret
    // at 3.
    qsizetype caret = 0;
};

// The caret mark is not copied; it records the length reached so far. In "x¶1、|" that is 1 + 2 + 1
// + 1 = 5. Without a mark the caret stays 0, and of several marks the last one counts.
Marked Parse(QStringView marked)
{
    Marked m;
    for (const QChar c : marked) {
        if (c == u'|')
            m.caret = m.text.size();
        else if (c == u'¶')
            m.text.append(u"\r\n");
        else
            m.text.append(c);
    }
    return m;
}

// The caret goes in first, while its index still fits the text; the replacements change lengths.
// CR LF is replaced before a lone CR or LF, else pairs would fall apart. A caret between CR and LF
// splits the pair and shows as <CR>|<LF>, so a failure message tells the two apart.
QString Render(QString text, qsizetype caret)
{
    text.insert(caret, u'|');
    text.replace(u"\r\n"_s, u"¶"_s);
    text.replace(u'\r', u"<CR>"_s);
    text.replace(u'\n', u"<LF>"_s);
    return text;
}

QString Render(const Marked &m)
{
    return Render(m.text, m.caret);
}

QString Plain(QStringView marked)
{
    return Parse(marked).text;
}

enum class Action { Enter, OtherKey, List };

// What the pure functions make of the whole text.
Marked Expected(Action action, const Marked &before)
{
    // Stays empty for OtherKey, and when the function finds nothing to do; both mean that the text
    // comes back unchanged.
    std::optional<Edit> edit;
    if (action == Action::Enter)
        edit = enterEdit(before.text, before.caret);
    else if (action == Action::List)
        edit = listCommandEdit(before.text, before.caret);
    if (!edit)
        return before;
    Marked after = before;
    // An edit only inserts. Its pos refers to the old text and its caret to the new one: for
    // "x¶1、abc¶|" the "2、" goes in at 10 and the caret ends at 12.
    after.text.insert(edit->pos, edit->insert);
    after.caret = edit->caret;
    return after;
}

// The Enter handler runs on key up, when the editor has already broken the line. That is why the
// Enter rows have the line break before the caret in their starting text.
void Run(Action action, Editor &editor)
{
    switch (action) {
    case Action::Enter:
        OnEditorKeyUp(editor, KeyCode::Enter);
        break;
    case Action::OtherKey:
        OnEditorKeyUp(editor, 'A');
        break;
    case Action::List:
        ListCommand(editor);
        break;
    }
}

// An editor whose idea of line starts is wrong; the handlers must not rely on it.
class WrongLinesEditor : public FakeEditor
{
public:
    using FakeEditor::FakeEditor;
    qsizetype lineStartAbove(qsizetype pos, int linesUp) const override
    {
        // Lands zero to four characters before pos and not below 0: pos 10 with one line up gives
        // 10 - 71 % 5 = 9. The answer depends only on the arguments, so a failure can be repeated.
        return std::max<qsizetype>(0, pos - (pos * 7 + linesUp) % 5);
    }
};

} // namespace

// Lets Action be a column type in a test table. It has to stand outside the namespace and before
// the first use in addColumn or QFETCH.
Q_DECLARE_METATYPE(Action)

class TestTextops : public QObject
{
    Q_OBJECT

private slots:
    void firstLineOf_data();
    void firstLineOf();
    void lineStartPos_data();
    void lineStartPos();
    void toListNumber_data();
    void toListNumber();
    void listNumberAt_data();
    void listNumberAt();
    void numberedList_data();
    void numberedList();
    void windowMatchesWholeText_data();
    void windowMatchesWholeText();
    void longTextReadsOnlyAWindow();
    void wordCount_data();
    void wordCount();
    void wordCountAddsUpOverPieces();
    void lineChanges_data();
    void lineChanges();
};

void TestTextops::firstLineOf_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    QTest::newRow("first line") << Plain(u"Shopping¶milk") << u"Shopping"_s;
    QTest::newRow("CR at 3") << Plain(u"ab¶c") << u"ab"_s;
    QTest::newRow("CR at 2: whole text") << Plain(u"a¶bc") << Plain(u"a¶bc");
    QTest::newRow("CR at 1: whole text") << Plain(u"¶abc") << Plain(u"¶abc");
    QTest::newRow("no CR") << u"abc"_s << u"abc"_s;
    QTest::newRow("empty") << QString() << QString();
    // The first CR is the second character, too early to end a title, and the search does not go
    // on to the next CR.
    QTest::newRow("only the first CR counts") << Plain(u"a¶bcd¶e") << Plain(u"a¶bcd¶e");
    QTest::newRow("a lone CR ends the line") << u"ab\rc"_s << u"ab"_s;
    QTest::newRow("a lone LF does not") << u"ab\ncd"_s << u"ab\ncd"_s;
    QTest::newRow("long first line")
        << QString(u"x"_s.repeated(100000) + u"\r\ny"_s) << u"x"_s.repeated(100000);
}

void TestTextops::firstLineOf()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QCOMPARE(FirstLineOf(text), title);
}

void TestTextops::lineStartPos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("lineStart");
    QTest::addColumn<int>("prevLineStart");

    // "x¶ab¶c": CR at 2 and 6, so the second line's break position is 3, the third's 7.
    const QString three = Plain(u"x¶ab¶c");
    QTest::newRow("pos 0") << three << 0 << 0 << 0;
    QTest::newRow("pos 1") << three << 1 << 0 << 0;
    QTest::newRow("first line") << three << 2 << 0 << 0;
    // Only at a line start do the two functions differ: here position 3 starts the second line,
    // and the previous start is 0. Anywhere else, as at position 5 in the next row, both give the
    // start of the current line.
    QTest::newRow("right after CR LF") << three << 3 << 3 << 0;
    QTest::newRow("inside second line") << three << 5 << 3 << 3;
    QTest::newRow("after the second CR LF") << three << 7 << 7 << 3;
    QTest::newRow("end of text") << three << 8 << 7 << 7;
    QTest::newRow("beyond the end") << three << 50 << 7 << 7;
    // A break is found by its CR and counted as two characters long even where no LF follows: the
    // CR is at index 2, so the next line starts at 4, which here is the end of the text.
    QTest::newRow("after a lone CR") << u"ab\rc"_s << 4 << 4 << 0;
    QTest::newRow("a lone LF is no break") << u"ab\ncd"_s << 5 << 0 << 0;
}

void TestTextops::lineStartPos()
{
    QFETCH(QString, text);
    QFETCH(int, pos);
    QFETCH(int, lineStart);
    QFETCH(int, prevLineStart);
    QCOMPARE(LineStartPos(text, pos), lineStart);
    QCOMPARE(PrevLineStartPos(text, pos), prevLineStart);
}

// Blanks around the number are dropped, a single sign is allowed, and a fraction needs digits on
// both sides of its point. Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The
// result must fit 16 bits with sign. Whatever breaks these rules gives -1, which a span of "-1"
// cannot be told from.
void TestTextops::toListNumber_data()
{
    QTest::addColumn<QString>("span");
    QTest::addColumn<int>("number");

    QTest::newRow("digit") << u"7"_s << 7;
    QTest::newRow("after the LF") << u"\n12"_s << 12;
    QTest::newRow("blanks around") << u" \t\r\n3 \r\n\t"_s << 3;
    QTest::newRow("plus") << u"+5"_s << 5;
    QTest::newRow("minus") << u"-4"_s << -4;
    QTest::newRow("zero") << u"0"_s << 0;
    QTest::newRow("leading zeros") << u"007"_s << 7;
    QTest::newRow("fraction down") << u"2.4"_s << 2;
    QTest::newRow("fraction up") << u"2.6"_s << 3;
    QTest::newRow("half to even, down") << u"2.5"_s << 2;
    QTest::newRow("half to even, up") << u"3.5"_s << 4;
    QTest::newRow("half of zero") << u"0.5"_s << 0;
    QTest::newRow("negative half") << u"-2.5"_s << -2;
    QTest::newRow("negative half up") << u"-3.5"_s << -4;
    QTest::newRow("just over half") << u"2.5001"_s << 3;
    QTest::newRow("just under half") << u"2.4999"_s << 2;
    QTest::newRow("zero fraction") << u"4.0"_s << 4;
    QTest::newRow("16-bit top") << u"32767"_s << 32767;
    QTest::newRow("16-bit bottom") << u"-32768"_s << -32768;
    QTest::newRow("too big") << u"32768"_s << -1;
    // The range applies after rounding: the even neighbour of this half is 32768, one past the
    // top.
    QTest::newRow("rounds past the top") << u"32767.5"_s << -1;
    QTest::newRow("too small") << u"-32769"_s << -1;
    QTest::newRow("very long") << u"1"_s.repeated(40) << -1;
    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("blanks only") << u" \n"_s << -1;
    QTest::newRow("letters") << u"ab"_s << -1;
    QTest::newRow("digit then letter") << u"1a"_s << -1;
    QTest::newRow("blank inside") << u"1 2"_s << -1;
    QTest::newRow("blank after sign") << u"- 1"_s << -1;
    QTest::newRow("sign alone") << u"-"_s << -1;
    QTest::newRow("two signs") << u"+-1"_s << -1;
    QTest::newRow("point without fraction") << u"1."_s << -1;
    QTest::newRow("fraction without digits before") << u".5"_s << -1;
    QTest::newRow("two points") << u"1.2.3"_s << -1;
    QTest::newRow("thousands separator") << u"1,000"_s << -1;
    QTest::newRow("exponent") << u"1e2"_s << -1;
    QTest::newRow("hexadecimal") << u"0x1"_s << -1;
    QTest::newRow("full-width digit") << u"\uff11"_s << -1;
    QTest::newRow("no-break space is not blank") << u"\u00a01"_s << -1;
}

void TestTextops::toListNumber()
{
    QFETCH(QString, span);
    QFETCH(int, number);
    QCOMPARE(ToListNumber(span), number);
}

void TestTextops::listNumberAt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("number");

    QTest::newRow("p 0 is no line break") << Plain(u"1、a") << 0 << -1;
    QTest::newRow("after the break") << Plain(u"x¶12、a") << 3 << 12;
    QTest::newRow("three characters") << Plain(u"x¶123、a") << 3 << 123;
    QTest::newRow("four characters are too many") << Plain(u"x¶1234、a") << 3 << -1;
    QTest::newRow("comma at p") << u"x\r、a"_s << 3 << -1;
    QTest::newRow("only the first comma") << Plain(u"x¶1、2、") << 3 << 1;
    // The search for the comma does not stop at the line's end. It takes in the digit, CR and LF,
    // which is within three characters, and the blanks then drop off to leave 1.
    QTest::newRow("comma on the next line") << Plain(u"x¶1¶、") << 3 << 1;
    QTest::newRow("fraction") << Plain(u"x¶2.5、") << 3 << 2;
    QTest::newRow("no comma") << Plain(u"x¶12") << 3 << -1;
    // Reading starts one character before p. After CR LF that character is the LF, which drops off
    // as a blank; after a lone CR it is already the digit. Here index 2 holds the 5 and index 3
    // the comma.
    QTest::newRow("after a lone CR") << u"x\r5、"_s << 3 << 5;
    QTest::newRow("p past the end") << Plain(u"x¶1、") << 9 << -1;
}

void TestTextops::listNumberAt()
{
    QFETCH(QString, text);
    QFETCH(int, p);
    QFETCH(int, number);
    QCOMPARE(ListNumberAt(text, p), number);
}

void TestTextops::numberedList_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    const auto enter = [](const char *name, const char16_t *before, const char16_t *after) {
        QTest::newRow(name) << Action::Enter << QString::fromUtf16(before)
                            << QString::fromUtf16(after);
    };
    const auto list = [](const char *name, const char16_t *before, const char16_t *after) {
        QTest::newRow(name) << Action::List << QString::fromUtf16(before)
                            << QString::fromUtf16(after);
    };

    enter("continues", u"x¶1、abc¶|", u"x¶1、abc¶2、|");
    enter("first line is never continued", u"1、abc¶|", u"1、abc¶|");
    enter("12 -> 13", u"x¶12、x¶|", u"x¶12、x¶13、|");
    // The last number that can be continued has three digits, so the line made here, numbered
    // 1000, is not itself followed by a next one.
    enter("999 -> 1000", u"x¶999、x¶|", u"x¶999、x¶1000、|");
    enter("123 -> 124", u"x¶123、x¶|", u"x¶123、x¶124、|");
    enter("1234 is too long", u"x¶1234、x¶|", u"x¶1234、x¶|");
    enter("space before the digit", u"x¶ 7、x¶|", u"x¶ 7、x¶8、|");
    enter("tab before the digit", u"x¶\t7、x¶|", u"x¶\t7、x¶8、|");
    enter("plus sign", u"x¶+3、x¶|", u"x¶+3、x¶4、|");
    // 2.5 reads as 2, so the next number is 3; rounding halves up would give 4.
    enter("fraction rounds half to even", u"x¶2.5、x¶|", u"x¶2.5、x¶3、|");
    enter("zero", u"x¶0、x¶|", u"x¶0、x¶|");
    enter("negative", u"x¶-1、x¶|", u"x¶-1、x¶|");
    enter("letters", u"x¶ab、x¶|", u"x¶ab、x¶|");
    enter("bare comma", u"x¶、x¶|", u"x¶、x¶|");
    enter("empty previous line ends the list", u"x¶1、a¶¶|", u"x¶1、a¶¶|");
    // The comma belongs to the line after the caret, but the search from the previous line's start
    // reaches it across the break. The line "1" therefore counts as numbered, and "2、" goes in
    // before that comma.
    enter("comma on the following line", u"x¶1¶|、abc", u"x¶1¶2、|、abc");
    enter("Enter inside a list item", u"x¶1、ab¶|cd", u"x¶1、ab¶2、|cd");
    enter("third item", u"x¶1、a¶2、b¶|", u"x¶1、a¶2、b¶3、|");
    enter("caret not after a line break", u"x¶1、abc|", u"x¶1、abc|");
    enter("caret at 0", u"|¶1、a", u"|¶1、a");
    enter("caret at 1", u"x|¶1、a", u"x|¶1、a");
    enter("empty first line", u"¶|1、a", u"¶|1、a");
    QTest::newRow("another key") << Action::OtherKey << u"x¶1、abc¶|"_s << u"x¶1、abc¶|"_s;

    list("later line", u"x¶ab|c", u"x¶1、ab|c");
    list("caret at the line start", u"x¶|abc", u"x¶1、|abc");
    list("middle line", u"a¶b|c¶d", u"a¶1、b|c¶d");
    list("line already numbered", u"x¶3、a|bc", u"x¶3、a|bc");
    // Zero is a number for the list command, which leaves the line alone, though Enter does not
    // continue it. The next row differs because -1 is also the answer for no number, so that line
    // gets its "1、".
    list("line numbered 0", u"x¶0、a|", u"x¶0、a|");
    list("-1 reads as no number", u"x¶-1、a|", u"x¶1、-1、a|");
    list("letters before the comma", u"x¶ab、x|", u"x¶1、ab、x|");
    list("first line is not tested", u"1、a|bc", u"1、1、a|bc");
    list("empty last line", u"x¶|", u"x¶1、|");
    list("very start", u"|abc", u"1、|abc");
    list("empty text", u"|", u"1、|");
}

void TestTextops::numberedList()
{
    QFETCH(Action, action);
    QFETCH(QString, before);
    QFETCH(QString, after);

    const Marked start = Parse(before);
    const QString want = Render(Parse(after));
    if (action != Action::OtherKey)
        QCOMPARE(Render(Expected(action, start)), want);

    // The pure functions gave the wanted text above; now the handler has to reach the same text
    // and caret through an editor, with one change for an edit and none otherwise.
    FakeEditor editor(start.text, start.caret);
    QString seenAtChange;
    editor.onChange = [&] { seenAtChange = editor.peek(); };
    Run(action, editor);
    QCOMPARE(Render(editor.peek(), editor.caret()), want);
    const bool edited = before != after;
    QCOMPARE(editor.changes, edited ? 1 : 0);
    if (edited)
        QCOMPARE(seenAtChange, editor.peek()); // one change, already the whole edit
}

void TestTextops::windowMatchesWholeText_data()
{
    QTest::addColumn<bool>("wrongLines");
    QTest::newRow("editor lines") << false;
    QTest::newRow("wrong line starts") << true;
}

// Random short texts of list-like pieces, every caret position, both handlers.
void TestTextops::windowMatchesWholeText()
{
    QFETCH(bool, wrongLines);
    // The line break is listed three times, so that texts often have the several lines the
    // handlers need to act on.
    static const QStringList pieces
        = { u"1"_s, u"2"_s,  u"0"_s,  u"9"_s, u"-"_s,    u"+"_s,    u"."_s,
            u" "_s, u"\t"_s, u"、"_s, u"a"_s, u"\r\n"_s, u"\r\n"_s, u"\r\n"_s };
    QRandomGenerator random(20090621);
    int edits = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int count = random.bounded(1, 20);
        for (int i = 0; i < count; ++i)
            text += pieces[random.bounded(int(pieces.size()))];
        // The caret also takes the position at the end of the text and those between a CR and its
        // LF. A new editor is made for each case because the handler changes it.
        for (qsizetype caret = 0; caret <= text.size(); ++caret) {
            for (const Action action : { Action::Enter, Action::List }) {
                const Marked start { text, caret };
                const Marked want = Expected(action, start);
                std::unique_ptr<FakeEditor> editor = wrongLines
                    ? std::make_unique<WrongLinesEditor>(text, caret)
                    : std::make_unique<FakeEditor>(text, caret);
                Run(action, *editor);
                const QString got = Render(editor->peek(), editor->caret());
                QVERIFY2(
                    got == Render(want),
                    qPrintable(u"%1 -> %2, expected %3"_s.arg(Render(start), got, Render(want))));
                edits += editor->changes;
            }
        }
    }
    QVERIFY2(edits > 1000, "the random texts hardly ever make an edit");
}

// A note of about 1 MB: the handlers read a few lines, never the whole text, and edit it as the
// pure functions do on the whole text.
void TestTextops::longTextReadsOnlyAWindow()
{
    QString text;
    for (int n = 1; text.size() < 1'000'000; ++n) {
        // Numbers of up to three digits: longer ones are no list numbers.
        text += n % 10 ? QString::number(n % 900 + 1) + u"、"_s + u"item "_s.repeated(8)
                       : u"plain words"_s;
        text += u"\r\n"_s;
    }

    // Enter at the end of a line in the middle: the editor has inserted CR LF.
    const qsizetype lineEnd = text.indexOf(u"item \r\n"_s, text.size() / 2) + 5;
    FakeEditor editor(text, lineEnd);
    editor.insertText(lineEnd, u"\r\n"_s);
    const Marked afterBreak { editor.peek(), editor.caret() };
    // The line break above was a change as well, so the counters start again from zero before the
    // handler runs.
    editor.changes = 0;
    editor.rangeCharsRead = 0;
    OnEditorKeyUp(editor, KeyCode::Enter);
    QCOMPARE(editor.changes, 1);
    QCOMPARE(editor.wholeTextReads, 0);
    // A numbered line is at most 4 + 40 + 2 = 46 characters long, so the limit allows a little
    // over four lines out of the million characters.
    QVERIFY2(editor.rangeCharsRead < 200, qPrintable(QString::number(editor.rangeCharsRead)));
    const Marked wantEnter = Expected(Action::Enter, afterBreak);
    // Makes sure that the case calls for an edit at all; otherwise the comparisons below would
    // hold for a handler that did nothing.
    QVERIFY(wantEnter.text != afterBreak.text);
    QCOMPARE(editor.peek(), wantEnter.text);
    QCOMPARE(editor.caret(), wantEnter.caret);

    // The list command on a line in the middle that has no number yet.
    const qsizetype plainLine = editor.peek().indexOf(u"plain"_s, editor.peek().size() / 3);
    editor.setCaret(plainLine + 2);
    const Marked beforeList { editor.peek(), editor.caret() };
    editor.rangeCharsRead = 0;
    ListCommand(editor);
    QCOMPARE(editor.wholeTextReads, 0);
    QVERIFY2(editor.rangeCharsRead < 200, qPrintable(QString::number(editor.rangeCharsRead)));
    const Marked wantList = Expected(Action::List, beforeList);
    QVERIFY(wantList.text != beforeList.text);
    QCOMPARE(editor.peek(), wantList.text);
    QCOMPARE(editor.caret(), wantList.caret);
}

void TestTextops::wordCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("count");
    QTest::newRow("empty") << QString() << qint64(0);
    QTest::newRow("Han, each one") << u"今天天气很好"_s << qint64(6);
    QTest::newRow("a Latin run is one word") << u"hello world"_s << qint64(2);
    QTest::newRow("digits too, beside Han") << u"第3章共12页"_s << qint64(6);
    QTest::newRow("mixed, punctuation counted") << u"Qt 6 很快。"_s << qint64(5);
    QTest::newRow("ASCII punctuation splits a word") << u"don't"_s << qint64(3);
    QTest::newRow("full-width punctuation") << u"“好”，（是）！"_s << qint64(8);
    QTest::newRow("spaces and line ends count nothing")
        << u" \t a\r\n\r\nb\u3000c\u2029 "_s << qint64(3);
    QTest::newRow("kana and Hangul") << u"ひらがなカタ한국"_s << qint64(8);
    QTest::newRow("extension B is one character") << u"\U00020000\U0002A6D6"_s << qint64(2);
    QTest::newRow("an emoji is one") << u"好😀好"_s << qint64(3);
    QTest::newRow("a combining mark stays in its word") << u"cafe\u0301 au lait"_s << qint64(3);
    QTest::newRow("Cyrillic and Greek words") << u"привет мир αβγ"_s << qint64(3);
    // The zero-width space counts nothing itself but ends the word, so a and b are two; joining
    // them would give 1.
    QTest::newRow("invisible format characters") << u"a\u200Bb\uFEFF"_s << qint64(2);
}

void TestTextops::wordCount()
{
    QFETCH(QString, text);
    QFETCH(qint64, count);
    // Before :: the compiler looks only for namespaces and types, so the test slot of the same
    // name does not hide this wordCount.
    QCOMPARE(wordCount::count(text), count);
}

void TestTextops::wordCountAddsUpOverPieces()
{
    // Texts from characters of every kind, cut anywhere but inside a surrogate pair: the pieces'
    // counts, less one per cut inside a word, are the whole's.
    const QStringList alphabet { u"a"_s,      u"Z"_s,          u"7"_s,      u"é"_s,
                                 u"\u0301"_s, u"字"_s,         u"の"_s,     u"，"_s,
                                 u"."_s,      u" "_s,          u"\r\n"_s,   u"\t"_s,
                                 u"😀"_s,      u"\U00020000"_s, u"\u3000"_s, u"-"_s };
    QRandomGenerator random(20270104);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = int(random.bounded(40));
        for (int i = 0; i < length; ++i)
            text += alphabet[random.bounded(alphabet.size())];
        // The first and last cuts are the ends of the text. An empty text has both at 0, which
        // makes one empty piece that counts nothing.
        std::vector<qsizetype> cuts { 0 };
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (!text[i].isLowSurrogate() && random.bounded(4) == 0)
                cuts.push_back(i);
        }
        cuts.push_back(text.size());
        qint64 sum = 0;
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const QStringView piece = QStringView(text).sliced(cuts[c], cuts[c + 1] - cuts[c]);
            sum += wordCount::count(piece);
            // The first piece has no cut before it. At a later cut the characters on either side
            // decide: "ab" cut in the middle counts 1 + 1, and one is taken off because the word
            // runs across.
            if (c > 0)
                sum -= wordCount::wordAcross(
                    wordCount::lastCodePoint(QStringView(text).first(cuts[c])),
                    wordCount::firstCodePoint(piece));
        }
        QVERIFY2(sum == wordCount::count(text), qPrintable(text));
    }
}

// Lines are matched by content wherever they stand, and one line matches one other. So two swapped
// lines count nothing, two "x" against one leave one removed, and a changed line counts once as
// added and once as removed.
void TestTextops::lineChanges_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("removed");
    QTest::newRow("same") << Plain(u"a¶b") << Plain(u"a¶b") << 0 << 0;
    QTest::newRow("a line added") << Plain(u"a¶b") << Plain(u"a¶x¶b") << 1 << 0;
    QTest::newRow("a line changed") << Plain(u"a¶b¶c") << Plain(u"a¶B¶c") << 1 << 1;
    QTest::newRow("lines removed") << Plain(u"a¶b¶c") << u"c"_s << 0 << 2;
    QTest::newRow("moved counts nothing") << Plain(u"a¶b") << Plain(u"b¶a") << 0 << 0;
    QTest::newRow("repeats matched once") << Plain(u"x¶x") << u"x"_s << 0 << 1;
    QTest::newRow("line ends alike") << u"a\rb\nc"_s << Plain(u"a¶b¶c") << 0 << 0;
    // An empty text has no lines rather than one empty line, so nothing is removed here.
    QTest::newRow("from nothing") << QString() << Plain(u"a¶b") << 2 << 0;
    QTest::newRow("a trailing break adds no line") << u"a"_s << Plain(u"a¶") << 0 << 0;
    QTest::newRow("an empty line is a line") << Plain(u"a¶b") << Plain(u"a¶¶b") << 1 << 0;
}

void TestTextops::lineChanges()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(int, added);
    QFETCH(int, removed);
    // The parentheses around LineChange are needed: the preprocessor does not treat braces as
    // grouping and would split the macro's arguments at the comma inside them.
    QCOMPARE(lineChange(older, newer), (LineChange { added, removed }));
}

QTEST_GUILESS_MAIN(TestTextops)
#include "tst_textops.moc"
