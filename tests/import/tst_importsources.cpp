// Importing from the programs people leave, on documents those programs wrote (fixtures/README.md):
// every note's key (its creation time, the next free second on a clash) and its text exactly;
// a folder of text files of several encodings; what is left out, and why.

#include "ownconnection.h"
#include "store/importjob.h"
#include "store/importsources.h"
#include "store/notekey.h"
#include "tempstore.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

#include <map>
#include <utime.h>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::TempStore;

namespace {

using Notes = std::map<QString, QString>;

// Keys follow the local clock, so the expected ones are worked out through toLocalTime() and match
// in whatever time zone the test runs.
QString KeyAt(const QDateTime &utc)
{
    return NoteKey(utc.toLocalTime());
}

QString KeyAt(qint64 secs)
{
    return KeyAt(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC));
}

// FIXTURES has to be a macro that expands to a string literal, as QStringLiteral takes nothing
// else.
QString Fixture(const QString &name)
{
    return QStringLiteral(FIXTURES) + u'/' + name;
}

QDateTime Utc(int y, int m, int d, int h, int min, int s)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

} // namespace

class TestImportSources : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this with formats() by the _data suffix and runs formats() once for each row
    // added here.
    void formats_data();
    void formats();
    void textFolder();
    void cherryTreeNodeUnreadable();
    void unknownSource();

private:
    // Imports path into a fresh store; every note key → text, as the store holds it.
    Notes imported(const QString &path, ImportReport *report = nullptr);
    // Kept as a member so that the store of the last import outlives imported(); the next call
    // replaces it with a new one.
    std::unique_ptr<TempStore> m_store;
};

// An empty result can also mean that the store could not be made or listed, so a test that expects
// no notes must look at the report too. If the store was not made, *report is left as it was.
Notes TestImportSources::imported(const QString &path, ImportReport *report)
{
    m_store = std::make_unique<TempStore>();
    NoteStore *store = m_store->create();
    if (!store) {
        qWarning("%s", qPrintable(m_store->lastError));
        return {};
    }
    // runHere() hands back the report directly, so no event loop or finished signal has to be
    // waited for.
    ImportJob job(*store, importing::readerFor(path));
    const ImportReport done = job.runHere();
    if (report)
        *report = done;
    Notes notes;
    std::vector<NoteRow> rows;
    if (!test::ListRows(*store, rows))
        return {};
    for (const NoteRow &row : rows) {
        std::optional<QString> text;
        test::ReadText(*store, row.key, text);
        // A row whose text cannot be read stays in the map under this marker, so that a comparison
        // shows it instead of losing the note.
        notes[row.key] = text.value_or(u"<none>"_s);
    }
    // The report names exactly what the store now holds.
    std::map<QString, QString> reported;
    // The texts are taken from notes itself, so this compares keys alone: a key only in the report
    // gets the marker, a key only in the store is absent here, and either makes the maps differ.
    for (const ImportedNote &n : done.imported)
        reported[n.key] = notes.contains(n.key) ? notes[n.key] : u"<missing>"_s;
    if (reported != notes)
        qWarning("the report and the store differ");
    return notes;
}

void TestImportSources::formats_data()
{
    QTest::addColumn<QString>("path");
    // The format travels as an int, and formats() casts what detect() returns in the same way.
    QTest::addColumn<int>("format");
    QTest::addColumn<Notes>("expected");

    // Both CherryTree rows share this map, so the two file formats must give identical notes. The
    // first line is the node's path from the top, joined by " / ". 1799045285 is 2027-01-04
    // 06:48:05 UTC.
    const Notes cherryTree {
        { KeyAt(1799045285), u"Projects\r\nTop level text\r\nsecond line"_s },
        { KeyAt(1799045297), u"Projects / Ideas\r\nchild text & more"_s },
        { KeyAt(1799045300), u"Projects / Plans\r\nsibling of ideas"_s },
    };
    QTest::newRow("CherryTree, SQLite") << Fixture(u"cherrytree/fixture.ctb"_s)
                                        << int(importing::Format::CherryTreeDb) << cherryTree;
    QTest::newRow("CherryTree, XML") << Fixture(u"cherrytree/fixture.ctd"_s)
                                     << int(importing::Format::CherryTreeXml) << cherryTree;
    // Both made in one second: the later file (by name) takes the next.
    QTest::newRow("Gnote, a folder of notes")
        << Fixture(u"gnote"_s) << int(importing::Format::GnoteFolder)
        << Notes {
               { KeyAt(Utc(2027, 1, 4, 6, 47, 15)),
                 u"Meeting notes\r\n\r\nAgenda:\r\n1. budget\r\n2. <plans>"_s },
               { KeyAt(Utc(2027, 1, 4, 6, 47, 16)),
                 u"购物清单\r\n\r\n牛奶\r\n面包 & 黄油\r\n#家务"_s },
           };
    // On its own the note has the same key as in the folder, at 06:47:15: the clash there moved
    // only the other note.
    QTest::newRow("Gnote, one note")
        << Fixture(u"gnote/946835ad-2718-4ada-b399-ac6cbc8b54e8.note"_s)
        << int(importing::Format::GnoteNote)
        << Notes { { KeyAt(Utc(2027, 1, 4, 6, 47, 15)),
                     u"Meeting notes\r\n\r\nAgenda:\r\n1. budget\r\n2. <plans>"_s } };
    // No title here carries a parent's name, unlike the CherryTree nodes, and the marks for bold
    // and italic stay in the text.
    QTest::newRow("Zim, pages and a sub-page")
        << Fixture(u"zim"_s) << int(importing::Format::ZimNotebook)
        << Notes {
               { KeyAt(Utc(2027, 1, 4, 6, 47, 36)),
                 u"Home\r\n\r\n第一页的文字。\r\nsecond line"_s },
               { KeyAt(Utc(2027, 1, 4, 6, 47, 37)),
                 u"Child page\r\n\r\n* item one\r\n* item two"_s },
               { KeyAt(Utc(2027, 1, 4, 6, 47, 38)), u"Journal\r\n\r\n**bold** and //italic//"_s },
           };
    QTest::newRow("Evernote export")
        << Fixture(u"enex/export.enex"_s) << int(importing::Format::Enex)
        << Notes {
               { KeyAt(Utc(2020, 1, 1, 12, 0, 0)),
                 u"旅行计划\r\n出发前要准备：\r\n护照\r\n充电器\u00a0和转换插头\r\n[x] 订酒店\r\n"
                 u"[ ] 换钱\r\n日期\t城市\r\n5月1日\t杭州\r\n\r\n地图：\r\n[图片：map.png]\r\n"
                 u"[附件：ticket.pdf]"_s },
               { KeyAt(Utc(2020, 1, 1, 12, 0, 1)),
                 u"Second & last\r\nOne paragraph.\r\nAnother, with bold text."_s },
           };
}

void TestImportSources::formats()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QFETCH(Notes, expected);
    // Checked before importing, so that a format taken for another fails here and not as a
    // puzzling difference in the notes.
    QCOMPARE(int(importing::detect(path)), format);
    ImportReport report;
    const Notes notes = imported(path, &report);
    QCOMPARE(notes, expected);
    QVERIFY(report.skipped.empty());
    QVERIFY(!report.unreadable);
    // Nothing outside the file is ever read for an entity.
    for (const auto &[key, text] : notes)
        QVERIFY2(!text.contains(u"root:"_s), qPrintable(text));
}

void TestImportSources::textFolder()
{
    QTemporaryDir dir;
    // Makes sub and deeper in one call; opening a file for writing would not create its folders.
    QVERIFY(QDir().mkpath(dir.filePath(u"sub/deeper"_s)));
    struct File
    {
        const char *name;
        QByteArray bytes;
        qint64 time;
    };
    // Each file is one case. In bom16.txt, fffe marks little-endian UTF-16, 4b00 is K, e565 is 日
    // and 0d00 a lone CR, which must come out as CR LF, as must the bare LFs of a.txt.
    const File files[] = {
        { "a.txt", "plain\nunix\n", 1600000000 },
        // GBK: "中文" CR LF "第二行"
        { "sub/gbk.md", QByteArray::fromHex("d6d0cec40d0ab5dab6fed0d0"), 1600000100 },
        { "sub/deeper/bom16.txt", QByteArray::fromHex("fffe4b00e5650d00"), 1600000200 },
        { "sub/empty.txt", QByteArray(), 1600000300 },
        { "other.pdf", "%PDF", 1600000400 },
    };
    for (const File &f : files) {
        QFile out(dir.filePath(QString::fromLatin1(f.name)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(f.bytes);
        // Closed before the time is set, since buffered bytes written out later would change the
        // modification time again.
        out.close();
        const utimbuf times { f.time, f.time };
        QVERIFY(::utime(QFile::encodeName(out.fileName()).constData(), &times) == 0);
    }
    // The link points at a readable file, yet must be skipped, or the text of a.txt would come in
    // twice.
    QVERIFY(QFile::link(dir.filePath(u"a.txt"_s), dir.filePath(u"link.txt"_s)));

    ImportReport report;
    const Notes notes = imported(dir.path(), &report);
    // Keys from the file's time: birth time where the file system keeps it, else modification.
    QCOMPARE(notes.size(), 3u);
    // Only the texts are compared, since utime() cannot set a birth time and the keys may come
    // from one. They are sorted because the map's order is that of the keys.
    QStringList texts;
    for (const auto &[key, text] : notes)
        texts << text;
    texts.sort();
    QCOMPARE(texts, (QStringList { u"K日\r\n"_s, u"plain\r\nunix\r\n"_s, u"中文\r\n第二行"_s }));
    QStringList skipped;
    for (const ImportSkip &s : report.skipped)
        skipped << s.name;
    skipped.sort();
    // Names are relative to the imported folder. other.pdf is in neither list: it is passed over
    // without a report.
    QCOMPARE(skipped, (QStringList { u"link.txt"_s, u"sub/empty.txt"_s }));
}

// A node whose rich text is not well-formed is left out, saying so; a node below it keeps its
// place in the tree.
void TestImportSources::cherryTreeNodeUnreadable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"odd.ctb"_s);
    QVERIFY(QFile::copy(Fixture(u"cherrytree/fixture.ctb"_s), path));
    // QFile::copy() carries the permissions over, so the copy of a read-only fixture could not be
    // updated without this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QString error;
    QVERIFY2(test::WithConnection(
                 path,
                 [](QSqlDatabase &db) {
                     QSqlQuery q(db);
                     // The text of Ideas now breaks off inside open elements, and the new node 9
                     // is hung below node 2, which the title expected for Deep shows to be Ideas.
                     return q.exec(u"UPDATE node SET txt = '<node><rich_text>cut' "
                                   "WHERE name = 'Ideas'"_s)
                         && q.exec(u"INSERT INTO node (node_id, name, txt, syntax, ts_creation) "
                                   "VALUES (9, 'Deep', '<node><rich_text>below</rich_text>"
                                   "</node>', 'custom-colors', 1800000000)"_s)
                         && q.exec(u"INSERT INTO children VALUES (9, 2, 1)"_s);
                 },
                 &error),
             qPrintable(error));
    ImportReport report;
    const Notes notes = imported(path, &report);
    QCOMPARE(report.skipped.size(), 1u);
    QCOMPARE(report.skipped[0].name, u"Ideas"_s);
    // The fixture's three notes, less Ideas, plus Deep.
    QCOMPARE(notes.size(), 3u);
    // Ideas still appears in the path although its own text was left out.
    QCOMPARE(notes.at(KeyAt(1800000000)), u"Projects / Ideas / Deep\r\nbelow"_s);
}

void TestImportSources::unknownSource()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(u"x.bin"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02 not notes");
    f.close();
    ImportReport report;
    const Notes notes = imported(f.fileName(), &report);
    QVERIFY(notes.empty());
    // Tells an unknown source from a store that failed to open, which would also give no notes; it
    // must also hold before the error's kind is read.
    QVERIFY(report.unreadable);
    QCOMPARE(report.unreadable->kind, Error::Kind::ImportUnknownSource);
}

QTEST_GUILESS_MAIN(TestImportSources)
#include "tst_importsources.moc"
