// The folder import: reading files of any encoding, the rows it writes, and the two menu items,
// against a real store in a temporary program folder.

#include "store/folderimport.h"
#include "store/notestore.h"
#include "store/textdecode.h"
#include "tempstore.h"
#include "ui/messages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::TempStore;

namespace {

// Outcome text of an import without failures. When files failed, the message begins with this and
// a line break, so those tests check startsWith instead of equality.
const QString Done = QStringLiteral("完成！");

// "中文笔记：它's 好" CR LF "第二行" CR LF in GBK.
const QByteArray GbkText
    = QByteArray::fromHex("d6d0cec4b1cabcc7a3bacbfc277320bac30d0ab5dab6fed0d00d0a");
// The two lines of GbkText as one string: the import drops line ends and puts nothing in their
// place.
const QString ChineseJoined = QStringLiteral("中文笔记：它's 好第二行");

// Writes each UTF-16 code unit as two bytes: "a" (U+0061) becomes 61 00 in little-endian order and
// 00 61 in big-endian. No byte order mark is added, so callers put their own in front.
QByteArray Utf16(const QString &text, bool bigEndian)
{
    QByteArray out;
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    }
    return out;
}

// WriteOnly truncates an existing file, so a second call replaces the content. False means that
// the file did not open or that fewer bytes were accepted than given.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// ru_maxrss is the process's highest resident size so far, in KiB on Linux. It never falls, so the
// difference of two calls shows only growth beyond the earlier peak.
long PeakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// What the tests compare of a stored note; its key is the map key in Rows().
struct Row
{
    QString title;
    QString text;
};

// Every row as key → title and text.
QMap<QString, Row> Rows(NoteStore &store)
{
    // QMap keeps its keys sorted, so keys() can be compared with a sorted list whatever order the
    // store lists its rows in.
    QMap<QString, Row> rows;
    const auto list = test::ListNoteRows(store);
    // A failed listing is logged and yields an empty map.
    if (!list) {
        qWarning("%s", qPrintable(list.error().detail));
        return rows;
    }
    for (const NoteRow &r : *list) {
        const auto text = store.readNoteText(r.key);
        if (!text)
            qWarning("%s", qPrintable(text.error().detail));
        // A note without a text and a text that cannot be read get marker strings, so neither
        // passes for an empty text.
        rows.insert(r.key, { r.title, text ? text->value_or(u"<none>"_s) : u"<error>"_s });
    }
    return rows;
}

// The two menu items as the window words their outcome.
QString SyncDbClick(NoteStore &store, const QString &folder)
{
    return messages::importDone(modData::SyncDbClick(store, folder)).text;
}

// Unlike the sync, a rebuild can fail as a whole. It then has no report, and the error is worded
// in its place.
QString RebuildClick(NoteStore &store, const QString &folder)
{
    const auto report = modData::RebuildClick(store, folder);
    return (report ? messages::importDone(*report) : messages::error(report.error())).text;
}

// A program folder holding a fresh store.
class ProgramFolder
{
public:
    // A failed creation leaves store null and the reason in temp.lastError. Tests therefore call
    // REQUIRE_STORE before they touch the store.
    ProgramFolder()
    {
        store = temp.create();
        if (!store)
            qWarning("%s", qPrintable(temp.lastError));
    }
    QString path() const { return temp.dir.path(); }
    QString file(const QString &name) const { return temp.dir.filePath(name); }
    bool write(const QString &name, const QByteArray &bytes) const
    {
        return WriteFile(file(name), bytes);
    }

    TempStore temp;
    NoteStore *store = nullptr;
};

// A macro, not a function, because QVERIFY2 leaves the function it stands in when it fails. Inside
// a helper it would end only the helper, and the test would go on with a null store.
#define REQUIRE_STORE(folder) QVERIFY2((folder).store, qPrintable((folder).temp.lastError))

// Imports one file into a fresh store: it must make the one row under its name.
void ImportsAs(const QString &name, const QByteArray &bytes, const QString &title,
               const QString &text)
{
    // A failing check here returns from this helper only, so the tests call it as their last
    // statement.
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    QVERIFY(folder.write(name, bytes));
    QCOMPARE(SyncDbClick(*folder.store, folder.path()), Done);

    const QMap<QString, Row> rows = Rows(*folder.store);
    // Must come before the calls to first(), which need a map that is not empty.
    QCOMPARE(rows.keys(), QStringList { name });
    QCOMPARE(rows.first().title, title);
    QCOMPARE(rows.first().text, text);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a partner named
// _data runs once for each row that the partner adds.
class TestImport : public QObject
{
    Q_OBJECT
private slots:
    // Stands first because the peak it measures never falls: memory used by an earlier test could
    // hide the growth it looks for.
    void hugeFileCostsOnlyItsBeginning();
    void leadingLines_data();
    void leadingLines();
    void readErrorIsReported();
    void importedRow_data();
    void importedRow();
    void encodingsGiveSameRow_data();
    void encodingsGiveSameRow();
    void noMatchingFileStillSaysDone();
    void secondSyncAddsNothingAndKeysAreNeverOverwritten();
    void namesAreKeysExactly();
    void onlyOrdinaryFilesAreImported();
    void unreadableFileIsListedAndOthersGoOn();
    void refusedRowIsListedAndOthersGoOn();
    void nameNotUtf8IsListed();
    void longFailureListIsSummed();
    void directImportOfNoFileFails_data();
    void directImportOfNoFileFails();
    void rebuildKeepsOnlyNotesWithFiles();
    void rebuildThatCannotDeleteImportsNothing();
};

// Checks the reader alone on two 200 MiB files, then the import of both. The first file is done
// after five short lines, the second only when the read cap is reached.
void TestImport::hugeFileCostsOnlyItsBeginning()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    constexpr qint64 Size = 200LL * 1024 * 1024;

    // Seven short lines, then a sparse rest.
    const QString lines = dir.filePath(QStringLiteral("lines.txt"));
    {
        // The inner block closes the file, and so flushes it, before it is opened again for
        // reading.
        QFile f(lines);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        f.write("l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\n");
        // Growing the file adds zero bytes that need not take up disk space. The text before them
        // is just 28 bytes long.
        QVERIFY2(f.resize(Size), qPrintable(f.errorString()));
    }
    // One line far longer than the read cap.
    const QString longLine = dir.filePath(QStringLiteral("long.txt"));
    {
        QFile f(longLine);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        // One MiB more than the cap, so reading stops among the x characters and never reaches the
        // zero bytes.
        f.write(QByteArray(MaxLeadingBytes + 1024 * 1024, 'x'));
        QVERIFY2(f.resize(Size), qPrintable(f.errorString()));
    }

    {
        QFile f(lines);
        // Unbuffered keeps QFile from reading ahead on its own, which leaves the amount read to
        // readLeadingLines.
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const auto read = readLeadingLines(f, 5);
        QVERIFY2(read, qPrintable(read.error().detail));
        const LeadingLines &lead = *read;
        QCOMPARE(lead.lines, QStringList({ u"l1"_s, u"l2"_s, u"l3"_s, u"l4"_s, u"l5"_s }));
        // The five wanted lines end at byte 20, so one chunk of 64 KiB is enough.
        QVERIFY2(lead.bytesRead <= 64 * 1024, QByteArray::number(lead.bytesRead));
        // Stopping because enough lines were found does not count as a cut.
        QVERIFY(!lead.cut);
    }
    {
        QFile f(longLine);
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const auto read = readLeadingLines(f, 5);
        QVERIFY2(read, qPrintable(read.error().detail));
        const LeadingLines &lead = *read;
        QCOMPARE(lead.bytesRead, MaxLeadingBytes);
        QVERIFY(lead.cut);
        // The part read up to the cap still counts as a line although its end was never seen. Each
        // x is one byte and one character, so its length equals the cap.
        QCOMPARE(lead.lines.size(), 1);
        QCOMPARE(lead.lines.front().size(), MaxLeadingBytes);
    }

    // The whole import of both: memory grows by far less than one file (the sanitizers' own
    // bookkeeping takes some 80 MiB of it).
    TempStore temp;
    // Created before the first measurement, so that setting up the store does not count as growth.
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    const long before = PeakRssKiB();
    const modData::SyncReport report = modData::SyncFromFolder(*store, dir.path());
    // The difference is in KiB, so dividing by 1024 gives MiB. The limit of 150 stays below the
    // 200 MiB of a single file.
    const long grownMiB = (PeakRssKiB() - before) / 1024;
    QCOMPARE(report.imported, 2);
    QVERIFY2(grownMiB < 150, QByteArray::number(grownMiB));
    const QMap<QString, Row> rows = Rows(*store);
    QCOMPARE(rows.value(QStringLiteral("lines.txt")).text, QStringLiteral("l1l2l3l4l5"));
    // The text is shortened to 250 characters, while the title below keeps the whole line that was
    // read.
    QCOMPARE(rows.value(QStringLiteral("long.txt")).text, QString(250, u'x'));
    QCOMPARE(rows.value(QStringLiteral("long.txt")).title.size(), MaxLeadingBytes);
}

// Each row gives the raw bytes, the lines expected when five are asked for, and the encoding that
// must be detected, passed as an int.
void TestImport::leadingLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("encoding");

    const int u8 = int(TextEncoding::Utf8);
    const int gb = int(TextEncoding::Gb18030);
    const int le = int(TextEncoding::Utf16LE);
    const QChar bad = QChar::ReplacementCharacter;

    // No bytes make no line at all, whereas a lone line end makes one empty line. Both count as
    // UTF-8.
    QTest::newRow("empty") << QByteArray() << QStringList() << u8;
    QTest::newRow("only a line end") << QByteArray("\r\n") << QStringList({ u""_s }) << u8;
    QTest::newRow("last line end is no new line")
        << QByteArray("a\r\n\r\n") << QStringList({ u"a"_s, u""_s }) << u8;
    // CR LF is one line end, but LF CR is two, with an empty line between them. That empty line is
    // the fifth, so "e" is left out.
    QTest::newRow("CR LF, CR, LF, LF CR")
        << QByteArray("a\r\nb\rc\nd\n\re") << QStringList({ u"a"_s, u"b"_s, u"c"_s, u"d"_s, u""_s })
        << u8;
    QTest::newRow("LF only, seven lines")
        << QByteArray("a\nb\nc\nd\ne\nf\ng\n")
        << QStringList({ u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }) << u8;
    QTest::newRow("no end on the last line")
        << QByteArray("a\r\nb") << QStringList({ u"a"_s, u"b"_s }) << u8;
    // The literal is split after \x1A because the following b would otherwise be read as another
    // hex digit of the escape.
    QTest::newRow("control characters stay") << QByteArray("a\x1A"
                                                           "b\tc",
                                                           5)
                                             << QStringList({ u"a\x1A"
                                                              u"b\tc"_s })
                                             << u8;

    // These bytes are not valid UTF-8 and carry no mark, so they are read as GB18030, which
    // includes GBK.
    QTest::newRow("GBK") << GbkText << QStringList({ u"中文笔记：它's 好"_s, u"第二行"_s }) << gb;
    QTest::newRow("bad byte in GB18030 text")
        << QByteArray("\xD6\xD0\xFF\r\n") << QStringList({ u"中"_s + bad }) << gb;
    // 0x81 opens a two-byte character, but CR cannot be its second byte. The lead byte alone
    // becomes U+FFFD, and the line end must survive.
    QTest::newRow("GB18030 lead byte before a line end")
        << QByteArray("\x81\r\nb") << QStringList({ QString(bad), u"b"_s }) << gb;
    QTest::newRow("GB18030 cut at the end")
        << QByteArray("ab\xD6") << QStringList({ u"ab"_s + bad }) << gb;
    // E4 B8 are the first two of the three bytes of 中. An incomplete sequence at the end rules out
    // UTF-8, and as GB18030 the same two bytes are 涓.
    QTest::newRow("UTF-8 cut at the end is not UTF-8")
        << QByteArray("a\xE4\xB8") << QStringList({ u"a涓"_s }) << gb;
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. Read as GB18030, ED A0 is
    // one character and 80 is left over as a bad byte.
    QTest::newRow("UTF-8 surrogate is not UTF-8")
        << QByteArray("\xED\xA0\x80") << QStringList({ u"頎"_s + bad }) << gb;
    // C0 AF is a two-byte form of "/", which UTF-8 allows only as one byte.
    QTest::newRow("overlong UTF-8 is not UTF-8")
        << QByteArray("\xC0\xAF") << QStringList({ u"蜡"_s }) << gb;
    // The GBK bytes would rule out UTF-8 if they were looked at. Only what belongs to the five
    // lines may decide the encoding.
    QTest::newRow("bytes after the fifth line do not count")
        << (QByteArray("\xE4\xB8\xAD\nb\nc\nd\ne\n") + GbkText)
        << QStringList({ u"中"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }) << u8;
    // A mark settles the encoding: the bad byte becomes U+FFFD instead of turning the text into
    // GB18030. The mark itself is not part of the line.
    QTest::newRow("marked UTF-8 with a bad byte") << QByteArray("\xEF\xBB\xBF"
                                                                "a\xFF"
                                                                "b")
                                                  << QStringList({ u"a"_s + bad + u'b' }) << u8;
    QTest::newRow("mark alone") << QByteArray("\xFF\xFE") << QStringList() << le;
    // The length is given because the literal holds a zero byte, at which QByteArray would
    // otherwise stop. The single byte left after "a" becomes U+FFFD.
    QTest::newRow("UTF-16 odd last byte") << QByteArray("\xFF\xFE"
                                                        "a\0b",
                                                        5)
                                          << QStringList({ u"a"_s + bad }) << le;
    // Little-endian 00 D8 is the high surrogate D800 with no low one after it, and 00 DC is the
    // low surrogate DC00 with no high one before it. Each becomes one U+FFFD, and the "a" next to
    // the first is kept.
    QTest::newRow("UTF-16 lone surrogate")
        << QByteArray("\xFF\xFE"
                      "\x00\xD8"
                      "a\0\r\0\n\0\x00\xDC",
                      12)
        << QStringList({ QString(bad) + u'a', QString(bad) }) << le;
    // The units are D83D and DE00, which together form U+1F600.
    QTest::newRow("UTF-16 pair kept") << QByteArray("\xFF\xFE"
                                                    "\x3D\xD8\x00\xDE",
                                                    6)
                                      << QStringList({ u"😀"_s }) << le;
    QTest::newRow("UTF-16 line ends")
        << (QByteArray("\xFF\xFE") + Utf16(QStringLiteral("a\r\nb\rc\nd\ne\nf"), false))
        << QStringList({ u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }) << le;

    // Where the first read chunk ends: a character and a CR LF pair across it.
    const QByteArray fill(64 * 1024 - 1, 'a');
    // The fill is 65535 bytes long, so E4 is the last byte of the first 64 KiB chunk and B8 AD
    // open the next. Decoding each chunk by itself would break the character.
    QTest::newRow("UTF-8 character across a chunk")
        << (fill + "\xE4\xB8\xAD\n") << QStringList({ QString::fromLatin1(fill) + u'中' }) << u8;
    // CR ends the first chunk and LF starts the second. Taken as two line ends they would add an
    // empty line, and "e" would no longer be among the five.
    QTest::newRow("CR LF across a chunk")
        << (fill + "\r\nb\nc\nd\ne\nf\n")
        << QStringList({ QString::fromLatin1(fill), u"b"_s, u"c"_s, u"d"_s, u"e"_s }) << u8;
}

void TestImport::leadingLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(int, encoding);

    // QBuffer reads from the fetched array itself and keeps no copy, so bytes has to outlive it.
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const auto read = readLeadingLines(buffer, 5);
    QVERIFY2(read, qPrintable(read.error().detail));
    const LeadingLines &lead = *read;
    QCOMPARE(lead.lines, lines);
    QCOMPARE(int(lead.encoding), encoding);
}

void TestImport::readErrorIsReported()
{
    // The process's own memory file fails every read at offset 0.
    QFile f(QStringLiteral("/proc/self/mem"));
    // Opening succeeds here, so the error can only come from reading. That is why the kind below
    // is FileUnreadable and not FileUnopenable.
    QVERIFY2(f.open(QIODevice::ReadOnly | QIODevice::Unbuffered), qPrintable(f.errorString()));
    const auto lead = readLeadingLines(f, 5);
    QVERIFY(!lead);
    QCOMPARE(lead.error().kind, Error::Kind::FileUnreadable);
    QCOMPARE(lead.error().path, f.fileName());
    QVERIFY(!lead.error().detail.isEmpty());
}

// Each row gives a file's bytes and the title and text of its note. The title is the first five
// lines joined. The text is the same, cut to 250 characters with each apostrophe counted as two,
// as in a quoted SQL string.
void TestImport::importedRow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    const QString x250(250, u'x');
    QTest::newRow("seven lines") << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n")
                                 << QStringLiteral("abcde") << QStringLiteral("abcde");
    QTest::newRow("empty line counts")
        << QByteArray("a\r\n\r\nb\r\n") << QStringLiteral("ab") << QStringLiteral("ab");
    // The line ends are CR LF, CR LF, LF, CR and CR LF. They close five empty lines, so "z" is on
    // the sixth and is not read.
    QTest::newRow("five empty lines first")
        << QByteArray("\r\n\r\n\n\r\r\nz") << QString() << QString();
    QTest::newRow("empty file") << QByteArray() << QString() << QString();
    QTest::newRow("300 characters") << QByteArray(300, 'x') << QString(300, u'x') << x250;
    // 200 apostrophes count as 400 characters. The limit of 250 holds 125 pairs, while the title
    // keeps all 200.
    QTest::newRow("200 apostrophes")
        << QByteArray(200, '\'') << QString(200, u'\'') << QString(125, u'\'');
    // 249 x characters leave room for one more, which would be half of the doubled apostrophe.
    // Half a pair is dropped, so 249 characters remain.
    QTest::newRow("250th quoted is first of a pair")
        << (QByteArray(249, 'x') + "'y") << (QString(249, u'x') + u"'y"_s) << QString(249, u'x');
    // 248 x characters and the two of the doubled apostrophe make exactly 250, so the apostrophe
    // stays and "y" goes.
    QTest::newRow("250th quoted is second of a pair")
        << (QByteArray(248, 'x') + "'y") << (QString(248, u'x') + u"'y"_s)
        << (QString(248, u'x') + u'\'');
    // The limit applies to the joined lines, not to each one. 125 x characters and 62 apostrophes
    // counted twice make 249, and the 63rd pair no longer fits.
    QTest::newRow("pair across lines")
        << (QByteArray(125, 'x') + "\r\n" + QByteArray(63, '\'') + "\r\nz")
        << (QString(125, u'x') + QString(63, u'\'') + u'z')
        << (QString(125, u'x') + QString(62, u'\''));
    // The emoji takes two UTF-16 units, and only the first would fit as the 250th. The pair is not
    // split, so the text ends before it.
    QTest::newRow("surrogate pair at the cut")
        << (QByteArray(249, 'x') + "\xF0\x9F\x98\x80") << (QString(249, u'x') + QStringLiteral("😀"))
        << QString(249, u'x');
    QTest::newRow("invalid bytes") << QByteArray("a\xFF"
                                                 "b")
                                   << QStringLiteral("a\uFFFDb") << QStringLiteral("a\uFFFDb");
}

void TestImport::importedRow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QString, text);
    ImportsAs(u"n.txt"_s, bytes, title, text);
}

// The same two lines in six forms, which must all give one identical row. Utf16() writes no mark,
// so the UTF-16 rows put the fitting one in front.
void TestImport::encodingsGiveSameRow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QString text = QStringLiteral("中文笔记：它's 好\r\n第二行\r\n");
    QTest::newRow("GBK") << GbkText;
    QTest::newRow("UTF-8") << text.toUtf8();
    QTest::newRow("UTF-8 with mark") << (QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    QTest::newRow("UTF-16 LE with mark") << (QByteArray("\xFF\xFE") + Utf16(text, false));
    QTest::newRow("UTF-16 BE with mark") << (QByteArray("\xFE\xFF") + Utf16(text, true));
    QTest::newRow("UTF-8, LF only") << QStringLiteral("中文笔记：它's 好\n第二行\n").toUtf8();
}

void TestImport::encodingsGiveSameRow()
{
    QFETCH(QByteArray, bytes);
    // Title and text are equal because the joined lines have 14 characters, far below the limit.
    // The file name is Chinese as well.
    ImportsAs(u"笔记.txt"_s, bytes, ChineseJoined, ChineseJoined);
}

void TestImport::noMatchingFileStillSaysDone()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // A row without a file: a sync only adds rows, so this one has to survive.
    QVERIFY(folder.store->InsertNote(QStringLiteral("k.txt"), QStringLiteral("kept")));
    QVERIFY(folder.write(QStringLiteral("notes.md"), "x"));
    // The name has to end in .txt; having it in the middle is not enough.
    QVERIFY(folder.write(QStringLiteral("a.txt.bak"), "x"));

    QCOMPARE(SyncDbClick(*folder.store, folder.path()), Done);
    const QMap<QString, Row> rows = Rows(*folder.store);
    QCOMPARE(rows.keys(), QStringList({ u"k.txt"_s }));
    QCOMPARE(rows.first().text, QStringLiteral("kept"));
}

void TestImport::secondSyncAddsNothingAndKeysAreNeverOverwritten()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // The row and the file share a key but differ in text, which shows which of the two wins.
    QVERIFY(folder.store->InsertNote(QStringLiteral("old.txt"), QStringLiteral("row text")));
    QVERIFY(folder.write(QStringLiteral("old.txt"), "file text"));
    QVERIFY(folder.write(QStringLiteral("a.txt"), "one"));
    QVERIFY(folder.write(QStringLiteral("b.txt"), "two"));

    modData::SyncReport first = modData::SyncFromFolder(*folder.store, folder.path());
    QCOMPARE(first.imported, 2);
    // The skipped file is old.txt, whose key is already in the store.
    QCOMPARE(first.skipped, 1);
    const QMap<QString, Row> afterFirst = Rows(*folder.store);
    QCOMPARE(afterFirst.value(QStringLiteral("old.txt")).text, QStringLiteral("row text"));

    // Changed files are not read again either.
    QVERIFY(folder.write(QStringLiteral("a.txt"), "changed"));
    const modData::SyncReport second = modData::SyncFromFolder(*folder.store, folder.path());
    QCOMPARE(second.imported, 0);
    // Now old.txt, a.txt and b.txt all have rows. Files skipped for this reason are not failures.
    QCOMPARE(second.skipped, 3);
    QVERIFY(second.failures.empty());
    const QMap<QString, Row> afterSecond = Rows(*folder.store);
    QCOMPARE(afterSecond.keys(), afterFirst.keys());
    for (const QString &key : afterFirst.keys())
        QCOMPARE(afterSecond.value(key).text, afterFirst.value(key).text);
}

void TestImport::namesAreKeysExactly()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // Quotes, leading and doubled spaces, an upper-case ending and a piece of SQL must all reach
    // the key unchanged.
    const QStringList names {
        QStringLiteral("it's.txt"),         QStringLiteral("say \"hi\".txt"),
        QStringLiteral(" two  words .txt"), QStringLiteral("中文名.txt"),
        QStringLiteral("UPPER.TXT"),        QStringLiteral("'; drop table x.txt")
    };
    // Each file contains its own name, so a text stored under the wrong key would be noticed.
    for (const QString &name : names)
        QVERIFY(folder.write(name, name.toUtf8()));

    QCOMPARE(SyncDbClick(*folder.store, folder.path()), Done);
    const QMap<QString, Row> rows = Rows(*folder.store);
    QStringList expected = names;
    // Brings the names into the order in which the map returns its keys.
    expected.sort();
    QCOMPARE(rows.keys(), expected);
    for (const QString &name : names)
        QCOMPARE(rows.value(name).text, name);
}

void TestImport::onlyOrdinaryFilesAreImported()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    QVERIFY(folder.write(QStringLiteral("good.txt"), "g"));
    QVERIFY(folder.write(QStringLiteral(".hidden.txt"), "h"));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.txt")));
    // The link's target does not exist, so there is no file behind it to import.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), folder.file(QStringLiteral("dangling.txt"))));
    // Opening a pipe with no writer would never return.
    QCOMPARE(mkfifo(QFile::encodeName(folder.file(QStringLiteral("pipe.txt"))).constData(), 0600),
             0);
    // A link to an ordinary file does count, and gets a row under the link's own name.
    QVERIFY(QFile::link(folder.file(QStringLiteral("good.txt")),
                        folder.file(QStringLiteral("link.txt"))));

    const modData::SyncReport report = modData::SyncFromFolder(*folder.store, folder.path());
    // Entries of the wrong kind are passed over silently and not listed as failures.
    QVERIFY(report.failures.empty());
    const QMap<QString, Row> rows = Rows(*folder.store);
    QCOMPARE(rows.keys(), QStringList({ u"good.txt"_s, u"link.txt"_s }));
    QCOMPARE(rows.value(QStringLiteral("link.txt")).text, QStringLiteral("g"));
}

void TestImport::unreadableFileIsListedAndOthersGoOn()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    QVERIFY(folder.write(QStringLiteral("a.txt"), "first"));
    // The link leads to a file that opens but fails when read, so the import gets as far as
    // reading it.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), folder.file(QStringLiteral("m.txt"))));
    QVERIFY(folder.write(QStringLiteral("z.txt"), "last"));

    const messages::Message m
        = messages::importDone(modData::SyncDbClick(*folder.store, folder.path()));
    const QString &message = m.text;
    QVERIFY2(message.startsWith(Done + u'\n'), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\nm.txt：读取时出错")), qPrintable(message));
    // Only files that failed are named.
    QVERIFY2(!message.contains(QStringLiteral("a.txt")), qPrintable(message));
    QVERIFY2(m.details.startsWith(QStringLiteral("m.txt: ")), qPrintable(m.details));
    const QMap<QString, Row> rows = Rows(*folder.store);
    // The names on both sides of the failed one have rows, so the failure did not end the run.
    QCOMPARE(rows.keys(), QStringList({ u"a.txt"_s, u"z.txt"_s }));
    QCOMPARE(rows.value(QStringLiteral("z.txt")).text, QStringLiteral("last"));
}

// The folder listing cannot show such a name at all, so it was skipped without a word.
void TestImport::nameNotUtf8IsListed()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    QVERIFY(folder.write(QStringLiteral("a.txt"), "first"));
    // The path is kept as raw bytes, since 0xFF is not valid UTF-8 and would be lost in a QString.
    const QByteArray badName = QFile::encodeName(folder.path()) + "/bad\xff.txt";
    // The temporary folder's own clean-up cannot see the file either.
    const auto removeBad = qScopeGuard([&] { std::remove(badName.constData()); });
    {
        // fopen takes the bytes as they are, with no conversion of the name.
        FILE *f = std::fopen(badName.constData(), "wb");
        QVERIFY(f);
        std::fputs("hello", f);
        std::fclose(f);
    }

    const QString message = SyncDbClick(*folder.store, folder.path());
    QVERIFY2(message.startsWith(Done + u'\n'), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\nbad\uFFFD.txt：文件名不是有效的 UTF-8 编码")),
             qPrintable(message));
    QCOMPARE(Rows(*folder.store).keys(), QStringList({ u"a.txt"_s }));
}

void TestImport::refusedRowIsListedAndOthersGoOn()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // The trigger makes SQLite refuse the row for b.txt with a text of its own and lets the other
    // inserts through. That text is then looked for in the error.
    QVERIFY2(folder.temp.exec(QStringLiteral(
                 "CREATE TRIGGER refuse BEFORE INSERT ON allfiles WHEN NEW.f_filename = 'b.txt' "
                 "BEGIN SELECT RAISE(ABORT, 'no b here'); END")),
             qPrintable(folder.temp.lastError));
    for (const char *name : { "a.txt", "b.txt", "c.txt" })
        QVERIFY(folder.write(QString::fromLatin1(name), name));

    const modData::SyncReport report = modData::SyncFromFolder(*folder.store, folder.path());
    QCOMPARE(report.imported, 2);
    // The cast gives both sides the same type, which QCOMPARE asks for.
    QCOMPARE(report.failures.size(), std::size_t(1));
    QCOMPARE(report.failures.front().name, QStringLiteral("b.txt"));
    QVERIFY2(report.failures.front().error.detail.contains(QStringLiteral("no b here")),
             qPrintable(report.failures.front().error.detail));
    QCOMPARE(Rows(*folder.store).keys(), QStringList({ u"a.txt"_s, u"c.txt"_s }));

    const messages::Message message = messages::importDone(report);
    QVERIFY2(message.text.startsWith(Done), qPrintable(message.text));
    QVERIFY2(message.text.contains(QStringLiteral("b.txt：")), qPrintable(message.text));
    // The engine's own words are the details', not the message's.
    QVERIFY2(!message.text.contains(QStringLiteral("no b here")), qPrintable(message.text));
    QVERIFY2(message.details.contains(QStringLiteral("b.txt: ")), qPrintable(message.details));
    QVERIFY2(message.details.contains(QStringLiteral("no b here")), qPrintable(message.details));
}

void TestImport::longFailureListIsSummed()
{
    // The report is filled by hand, as only its wording is tested. No store or folder is needed.
    modData::SyncReport report;
    for (int i = 0; i < 25; ++i)
        report.failures.push_back(
            { QStringLiteral("f%1.txt").arg(i), Error(Error::Kind::FileUnopenable, {}, u"why"_s) });
    const messages::Message message = messages::importDone(report);
    QVERIFY2(message.text.startsWith(Done), qPrintable(message.text));
    // The message names the first 20 failures, f0.txt to f19.txt, and sums up the remaining 5 of
    // the 25 in one line.
    QVERIFY2(message.text.contains(QStringLiteral("\nf19.txt：无法打开")),
             qPrintable(message.text));
    QVERIFY2(!message.text.contains(QStringLiteral("f20.txt")), qPrintable(message.text));
    QVERIFY2(message.text.contains(QStringLiteral("另有 5 个")), qPrintable(message.text));
    QVERIFY2(!message.text.contains(QStringLiteral("why")), qPrintable(message.text));
    // The details keep every file's own reason, also of those the message leaves out.
    QVERIFY2(message.details.contains(QStringLiteral("f24.txt: why")), qPrintable(message.details));
}

// The kind says what is put at the path before the import, and the reason is how the message must
// explain the failure.
void TestImport::directImportOfNoFileFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("vanished") << u"none"_s << u"无法打开"_s;
    QTest::newRow("pipe") << u"pipe"_s << u"不是普通文件"_s;
    QTest::newRow("folder") << u"folder"_s << u"不是普通文件"_s;
}

// A name can change between the listing and the import.
void TestImport::directImportOfNoFileFails()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    const QString path = folder.file(u"x.txt"_s);
    // For "none" nothing is created, which stands for a file that has vanished.
    if (kind == u"pipe")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));

    // Called directly, because a folder sync would leave the pipe and the folder out before it
    // came to this check.
    const auto imported = modData::ImportTextFile(*folder.store, folder.path(), u"x.txt"_s);
    QVERIFY(!imported);
    QCOMPARE(imported.error().path, path);
    const QString why = messages::error(imported.error()).text;
    QVERIFY2(why.startsWith(u"x.txt："_s + reason), qPrintable(why));
    QVERIFY(Rows(*folder.store).isEmpty());
}

void TestImport::rebuildKeepsOnlyNotesWithFiles()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // This note has no file, so a rebuild removes it for good.
    QVERIFY(folder.store->InsertNote(QStringLiteral("2009-06-21-12-46-24.txt"),
                                     QStringLiteral("made in the editor")));
    QVERIFY(folder.store->InsertNote(QStringLiteral("a.txt"), QStringLiteral("edited\r\nrow")));
    QVERIFY(folder.write(QStringLiteral("a.txt"), "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\n"));
    QVERIFY(folder.write(QStringLiteral("b.txt"), "b"));

    QCOMPARE(RebuildClick(*folder.store, folder.path()), Done);
    const QMap<QString, Row> rows = Rows(*folder.store);
    QCOMPARE(rows.keys(), QStringList({ u"a.txt"_s, u"b.txt"_s }));
    // The edited row is gone, replaced by the first five lines of the file.
    QCOMPARE(rows.value(QStringLiteral("a.txt")).text, QStringLiteral("l1l2l3l4l5"));
}

void TestImport::rebuildThatCannotDeleteImportsNothing()
{
    ProgramFolder folder;
    REQUIRE_STORE(folder);
    // The trigger fires for each row deleted, so the store needs at least one row for the deletion
    // to fail.
    QVERIFY(folder.store->InsertNote(QStringLiteral("k.txt"), QStringLiteral("kept")));
    QVERIFY2(folder.temp.exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON allfiles "
                                             "BEGIN SELECT RAISE(ABORT, 'rows are kept'); END")),
             qPrintable(folder.temp.lastError));
    // Would get a row if the rebuild went on after the failed deletion.
    QVERIFY(folder.write(QStringLiteral("new.txt"), "n"));

    // Called without the wording helper, because the checks below need the details as well as the
    // text.
    const auto report = modData::RebuildClick(*folder.store, folder.path());
    QVERIFY(!report);
    const messages::Message m = messages::error(report.error());
    QVERIFY2(m.text.contains(QStringLiteral("没有导入任何文件")), qPrintable(m.text));
    QVERIFY2(!m.text.contains(QStringLiteral("rows are kept")), qPrintable(m.text));
    QVERIFY2(m.details.contains(QStringLiteral("rows are kept")), qPrintable(m.details));
    QCOMPARE(Rows(*folder.store).keys(), QStringList({ u"k.txt"_s }));
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
