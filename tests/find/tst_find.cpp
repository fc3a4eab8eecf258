// Find on a real store: folding, a table of queries and the notes they find, the index kept in
// step with the store's own writes and another connection's, snippets, stale searches dropped,
// and stores that cannot be searched.

#include "envsetting.h"
#include "fileio/filewrite.h"
#include "find/findcache.h"
#include "find/findindex.h"
#include "find/findscan.h"
#include "find/findservice.h"
#include "find/findworker.h"
#include "find/foldtext.h"
#include "find/matchranges.h"
#include "store/notestore.h"
#include "tempstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>
#include <map>
#include <sys/stat.h>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::TempStore;

namespace {

struct Note
{
    QString key;
    QString text;
};

// Keys 1 to 6 in age order, and an imported name whose title is not the start of its text.
const QString KeyA = QStringLiteral("2020-01-01-00-00-01.txt");
const QString KeyB = QStringLiteral("2020-01-01-00-00-02.txt");
const QString KeyC = QStringLiteral("2020-01-01-00-00-03.txt");
const QString KeyD = QStringLiteral("2020-01-01-00-00-04.txt");
const QString KeyE = QStringLiteral("2020-01-01-00-00-05.txt");
const QString KeyF = QStringLiteral("会议.txt");

const std::vector<Note> Notes {
    { KeyA, QStringLiteral("今天的会议记录\r\n讨论了 Qt 和 SQLite") },
    { KeyB, QStringLiteral("ＡＢＣ全角\r\n１２３") },
    { KeyC, QStringLiteral("100% done_now \"quoted\" a*b NEAR AND back\\slash it's") },
    { KeyD, QStringLiteral("line one\r\nline two") },
    // e and a combining grave accent, where a query may type the composed è.
    { KeyE, QString::fromUtf16(u"Cafe\u0300 cre\u0300me") },
};

QStringList Keys(const FindResults &r)
{
    QStringList keys;
    for (const FindRow &row : r.rows)
        keys << row.key;
    return keys;
}

// The answer to one search, once the index is built: until then a search is answered by a
// scan of the store, and asked again.
FindResults Find(FindService &service, const QString &query)
{
    FindResults got;
    bool done = false;
    QObject context;
    QObject::connect(&service, &FindService::resultsReady, &context, [&](const FindResults &r) {
        if (!r.building) {
            got = r;
            done = true;
        }
    });
    QElapsedTimer waited;
    waited.start();
    do {
        done = false;
        service.find(query);
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            qWarning("no answer for %s", qPrintable(query));
    } while (got.scanned && waited.elapsed() < 20000 && (QTest::qWait(10), true));
    return got;
}

// A seeded store of many short notes in a small alphabet of Chinese, Latin in both cases and
// widths, symbols, marks and line ends, so that every unit and pair is common and the index's
// segments, bitmaps and lists all take part.
struct SeededNote
{
    QString title;
    QString text;
    int istop = 0;
};

QString SeededText(QRandomGenerator &rnd)
{
    static const QString Alphabet = QString::fromUtf16(
        u"的会议计划表笔记录今天aAbBeEnNoOpPiIzZ12%*_-\"'\\ .,!?()ＡＥｅ\u00df\u1e9e");
    QString text;
    const int n = int(rnd.bounded(4, 40));
    for (int i = 0; i < n; ++i) {
        const quint32 r = rnd.bounded(100);
        if (r < 6)
            text += QStringLiteral("\r\n");
        else if (r < 8)
            text += QStringLiteral("e\u0300");
        else
            text += Alphabet[int(rnd.bounded(quint32(Alphabet.size())))];
    }
    return text;
}

// Every note holding query, by a plain scan of its folded text, in list order: the first
// MaxRows keys and how many in all.
std::pair<QStringList, qsizetype> Scan(const std::vector<NoteRow> &listed,
                                       const std::map<QString, SeededNote> &notes,
                                       const QString &query)
{
    std::u16string q;
    foldText(query, q);
    QStringList keys;
    qsizetype count = 0;
    std::u16string folded;
    for (const NoteRow &row : listed) {
        const SeededNote &n = notes.at(row.key);
        folded.clear();
        foldText(FindIndex::searchable(n.title, n.text), folded);
        if (folded.find(q) == std::u16string::npos)
            continue;
        if (++count <= FindResults::MaxRows)
            keys << row.key;
    }
    return { keys, count };
}

} // namespace

class TestFind : public QObject
{
    Q_OBJECT
private slots:
    void folding_data();
    void folding();
    void quickFoldingAgreesWithQt();
    void blockFoldingAgrees();
    void queries_data();
    void queries();
    void matchRanges_data();
    void matchRanges();
    void resultsInListOrder();
    void followsOwnWrites();
    void followsOtherConnection();
    void snippet();
    void manyResults();
    void agreesWithScan();
    void keptBetweenSessions_data();
    void keptBetweenSessions();
    void deadWritersFilesRemoved();
    void cacheSynced();
    void staleSearchesDropped();
    void storeWithoutIndexes();
    void damagedStore();
};

void TestFind::matchRanges_data()
{
    // Each match marked [ ] in the text.
    QTest::addColumn<QString>("marked");
    QTest::addColumn<QString>("query");
    QTest::newRow("every place, in order") << u"[会议]记录，[会议]，再[会议]"_s << u"会议"_s;
    QTest::newRow("case and width") << u"[Qt] [ｑｔ] [QT] q t"_s << u"qt"_s;
    QTest::newRow("over a line end") << u"a[b\r\nc]d a[bc]d"_s << u"bc"_s;
    QTest::newRow("not overlapping") << u"[aa][aa]a"_s << u"aa"_s;
    QTest::newRow("a ligature whole") << u"[\ufb01]x"_s << u"f"_s;
    QTest::newRow("astral whole") << u"x[\U0001D400]"_s << u"a"_s;
    QTest::newRow("no line end after") << u"[ab]\r\nc"_s << u"ab"_s;
    QTest::newRow("none") << u"abc"_s << u"x"_s;
    QTest::newRow("empty query") << u"abc"_s << QString();
}

void TestFind::matchRanges()
{
    QFETCH(QString, marked);
    QFETCH(QString, query);
    QString text;
    std::vector<TextRange> expected;
    for (const QChar c : marked) {
        if (c == u'[')
            expected.push_back({ text.size(), 0 });
        else if (c == u']')
            expected.back().to = text.size();
        else
            text += c;
    }
    const std::vector<TextRange> got = tavrin::matchRanges(text, query);
    QStringList seen;
    for (const TextRange &r : got)
        seen << QStringLiteral("%1-%2").arg(r.from).arg(r.to);
    QVERIFY2(got == expected, qPrintable(seen.join(u' ')));
}

void TestFind::folding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ascii case") << QStringLiteral("Hello QT") << QStringLiteral("hello qt");
    QTest::newRow("full-width latin and digits")
        << QStringLiteral("ＡＢｃ１２") << QStringLiteral("abc12");
    QTest::newRow("chinese as it is")
        << QStringLiteral("会议，记录。") << QStringLiteral("会议,记录。");
    QTest::newRow("line ends gone") << QStringLiteral("a\r\nb\nc\rd") << QStringLiteral("abcd");
    QTest::newRow("composed and decomposed")
        << QString::fromUtf16(u"e\u0301") << QString::fromUtf16(u"\u00e9");
    QTest::newRow("ligature") << QString::fromUtf16(u"\ufb01x") << QStringLiteral("fix");
    QTest::newRow("kelvin sign") << QString::fromUtf16(u"\u212a") << QStringLiteral("k");
    QTest::newRow("sharp s") << QString::fromUtf16(u"Stra\u00dfe") << QStringLiteral("strasse");
    QTest::newRow("ideographic space") << QString::fromUtf16(u"a\u3000b") << QStringLiteral("a b");
    QTest::newRow("astral") << QString::fromUtf16(u"\U0001D400x") << QStringLiteral("ax");
}

void TestFind::folding()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    std::u16string out;
    std::vector<qsizetype> map;
    foldText(text, out, &map);
    QCOMPARE(QString::fromStdU16String(out), folded);
    // Every unit maps back to a character of the text, in order, and the end to its size.
    QCOMPARE(map.size(), out.size() + 1);
    QCOMPARE(map.back(), text.size());
    for (size_t i = 0; i + 1 < map.size(); ++i) {
        QVERIFY(map[i] >= 0 && map[i] < text.size());
        QVERIFY(map[i] <= map[i + 1]);
    }
}

void TestFind::quickFoldingAgreesWithQt()
{
    // Every unit the short cuts cover, alone and before an ideograph.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (QChar::isSurrogate(c) || c == u'\r' || c == u'\n')
            continue;
        const QString one { QChar(char16_t(c)) };
        std::u16string quick;
        foldText(one + QChar(u'中'), quick);
        const std::u16string slow = foldSlowly(one) + u"中";
        if (quick != slow)
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'))));
    }
}

// Long texts, folded in blocks where they can be, fold as their characters (each with the marks
// after it) do one by one: every kind of unit the short cuts take or leave, at every place in a
// block, a mark right after one, and line ends inside.
void TestFind::blockFoldingAgrees()
{
    const std::u16string units
        = u"会议中一龥\u4dff\ua000aZz09 ~\r\n\u007f\u0080"
          u"ＡＺａｚ！～\uff00\uff5f、】\u3000\u3012ß\ufb01\u212a\u0301\u0308";
    const std::u16string pair = u"\U0001D400";
    QRandomGenerator random(29);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int length = int(random.bounded(1, 40));
        for (int k = 0; k < length; ++k) {
            if (random.bounded(12) == 0)
                text += QString::fromStdU16String(pair);
            else if (random.bounded(3) == 0)
                text += QChar(u'的');
            else
                text += QChar(units[random.bounded(quint32(units.size()))]);
        }
        std::u16string whole, alone;
        std::vector<qsizetype> map, aloneMap;
        foldText(text, whole, &map);
        // One character and its marks at a time: too short for a block.
        for (qsizetype i = 0; i < text.size();) {
            qsizetype end = i + (text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1);
            while (end < text.size() && text[end].isMark())
                ++end;
            const std::size_t before = alone.size();
            foldText(QStringView(text).mid(i, end - i), alone);
            aloneMap.insert(aloneMap.end(), alone.size() - before, 0);
            for (std::size_t k = before; k < alone.size(); ++k)
                aloneMap[k] = i;
            i = end;
        }
        if (whole != alone)
            QFAIL(text.toUtf8().toHex().constData());
        map.pop_back();
        QCOMPARE(map.size(), aloneMap.size());
        for (std::size_t k = 0; k < map.size(); ++k)
            QVERIFY(map[k] >= aloneMap[k] && map[k] < text.size());
    }
}

void TestFind::queries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("chinese inside a word") << QStringLiteral("会议") << QStringList { KeyA };
    QTest::newRow("one character") << QStringLiteral("会") << QStringList { KeyA };
    QTest::newRow("two characters") << QStringLiteral("讨论") << QStringList { KeyA };
    QTest::newRow("latin any case") << QStringLiteral("sqLITE") << QStringList { KeyA };
    QTest::newRow("one latin letter, newest first")
        << QStringLiteral("e") << QStringList { KeyE, KeyD, KeyC, KeyA };
    QTest::newRow("half-width finds full-width") << QStringLiteral("abc") << QStringList { KeyB };
    QTest::newRow("full-width finds full-width")
        << QStringLiteral("ＡＢＣ") << QStringList { KeyB };
    QTest::newRow("full-width digits") << QStringLiteral("123") << QStringList { KeyB };
    QTest::newRow("full-width query, half-width text")
        << QStringLiteral("ｄｏｎｅ") << QStringList { KeyC };
    QTest::newRow("across a line end") << QStringLiteral("oneline") << QStringList { KeyD };
    QTest::newRow("line end in the query") << QStringLiteral("one\r\nline") << QStringList { KeyD };
    QTest::newRow("composed query, decomposed text")
        << QString::fromUtf16(u"cr\u00e8me") << QStringList { KeyE };
    QTest::newRow("title not in the text") << QStringLiteral("特别") << QStringList { KeyF };
    QTest::newRow("text after another title") << QStringLiteral("正文") << QStringList { KeyF };
    QTest::newRow("not across title and text") << QStringLiteral("标题正") << QStringList {};
    QTest::newRow("percent") << QStringLiteral("%") << QStringList { KeyC };
    QTest::newRow("percent is no wildcard") << QStringLiteral("1%0") << QStringList {};
    QTest::newRow("underscore") << QStringLiteral("e_n") << QStringList { KeyC };
    QTest::newRow("underscore is no wildcard") << QStringLiteral("a_b") << QStringList {};
    QTest::newRow("star") << QStringLiteral("a*b") << QStringList { KeyC };
    QTest::newRow("double quote") << QStringLiteral("\"quoted\"") << QStringList { KeyC };
    QTest::newRow("apostrophe") << QStringLiteral("it's") << QStringList { KeyC };
    QTest::newRow("backslash") << QStringLiteral("k\\s") << QStringList { KeyC };
    QTest::newRow("NEAR") << QStringLiteral("NEAR") << QStringList { KeyC };
    QTest::newRow("AND between words") << QStringLiteral("NEAR AND") << QStringList { KeyC };
    QTest::newRow("not there") << QStringLiteral("会议室") << QStringList {};
    QTest::newRow("empty") << QString() << QStringList {};
}

void TestFind::queries()
{
    QFETCH(QString, query);
    QFETCH(QStringList, keys);
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    for (const Note &n : Notes)
        QVERIFY(store->InsertNote(n.key, n.text));
    QVERIFY(store->insertRow(KeyF, QStringLiteral("特别标题"), QStringLiteral("正文")));

    FindService service(*store);
    const FindResults r = Find(service, query);
    QVERIFY2(r.error.kind == Error::Kind::None, qPrintable(r.error.detail));
    QCOMPARE(Keys(r), keys);
    QCOMPARE(r.count, keys.size());
}

void TestFind::resultsInListOrder()
{
    // Raised notes first, then keys as the engine orders them, non-ASCII names included.
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    const QStringList keys { QStringLiteral("2021-05-05-05-05-05.txt"),
                             QStringLiteral("会议.txt"),
                             QStringLiteral("abc.txt"),
                             QStringLiteral("Zeta.txt"),
                             QStringLiteral("ｘ.txt"),
                             QStringLiteral("2009-01-01-00-00-00.txt") };
    for (const QString &k : keys)
        QVERIFY(store->InsertNote(k, QStringLiteral("共同的文字")));
    QVERIFY(
        temp.exec(QStringLiteral("UPDATE allfiles SET f_istop = 1 WHERE f_filename = 'abc.txt'")));

    FindService service(*store);
    QStringList listed;
    const auto rows = test::ListNoteRows(*store);
    QVERIFY(rows);
    for (const NoteRow &row : *rows)
        listed << row.key;
    QCOMPARE(Keys(Find(service, QStringLiteral("共同"))), listed);

    // A note the store itself adds goes to its place in that order.
    QVERIFY(store->InsertNote(QStringLiteral("2015-01-01-00-00-00.txt"), QStringLiteral("共同")));
    listed.clear();
    const auto after = test::ListNoteRows(*store);
    QVERIFY(after);
    for (const NoteRow &row : *after)
        listed << row.key;
    QCOMPARE(Keys(Find(service, QStringLiteral("共同"))), listed);
}

void TestFind::followsOwnWrites()
{
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    QVERIFY(store->InsertNote(KeyA, QStringLiteral("苹果")));
    FindService service(*store);
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList { KeyA });

    QVERIFY(store->InsertNote(KeyB, QStringLiteral("香蕉和苹果")));
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), (QStringList { KeyB, KeyA }));

    QVERIFY(store->UpdateNote(KeyA, QStringLiteral("橙子")));
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList { KeyB });
    QCOMPARE(Keys(Find(service, QStringLiteral("橙子"))), QStringList { KeyA });

    QVERIFY(store->DeleteNote(KeyB));
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList {});

    // Every row at once, which the engine does without visiting the rows.
    QVERIFY(store->deleteAll());
    QCOMPARE(Keys(Find(service, QStringLiteral("橙子"))), QStringList {});
    QVERIFY(store->InsertNote(KeyC, QStringLiteral("橙子")));
    QCOMPARE(Keys(Find(service, QStringLiteral("橙子"))), QStringList { KeyC });
}

void TestFind::followsOtherConnection()
{
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    QVERIFY(store->InsertNote(KeyA, QStringLiteral("苹果")));
    FindService service(*store);
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList { KeyA });

    QVERIFY(temp.exec(QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more) VALUES "
                                     "('2020-02-02-00-00-00.txt', '新', '新的苹果')")));
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))),
             (QStringList { QStringLiteral("2020-02-02-00-00-00.txt"), KeyA }));

    QVERIFY(temp.exec(
        QStringLiteral("UPDATE allfiles SET f_title = '梨', f_more = '梨' WHERE f_filename = '%1'")
            .arg(KeyA)));
    QCOMPARE(Keys(Find(service, QStringLiteral("梨"))), QStringList { KeyA });
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))),
             QStringList { QStringLiteral("2020-02-02-00-00-00.txt") });

    QVERIFY(temp.exec(QStringLiteral("DELETE FROM allfiles")));
    QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList {});
}

void TestFind::snippet()
{
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    const QString filler(200, QChar(u'字'));
    QVERIFY(store->InsertNote(
        KeyA, QStringLiteral("标题\r\n") + filler + QStringLiteral("ＡＢＣ\r\n尾") + filler));
    FindService service(*store);
    const FindResults r = Find(service, QStringLiteral("abc"));
    QCOMPARE(r.rows.size(), size_t(1));
    const FindRow &row = r.rows[0];
    QCOMPARE(row.title, QStringLiteral("标题"));
    // The match as the note writes it, inside context cut at both ends, on one line.
    QCOMPARE(row.snippet.mid(row.matchFrom, row.matchLength), QStringLiteral("ＡＢＣ"));
    QVERIFY(row.snippet.startsWith(u'…'));
    QVERIFY(row.snippet.endsWith(u'…'));
    QVERIFY(row.snippet.contains(QStringLiteral("ＡＢＣ 尾")));
    QVERIFY(row.snippet.size() < 100);

    const FindResults two = Find(service, QStringLiteral("c\n尾"));
    QCOMPARE(two.rows.size(), size_t(1));
    QCOMPARE(two.rows[0].snippet.mid(two.rows[0].matchFrom, two.rows[0].matchLength),
             QStringLiteral("Ｃ 尾"));
}

void TestFind::manyResults()
{
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    for (int i = 0; i < 250; ++i)
        QVERIFY(store->InsertNote(QStringLiteral("2020-01-01-00-%1-%2.txt")
                                      .arg(i / 60, 2, 10, QLatin1Char('0'))
                                      .arg(i % 60, 2, 10, QLatin1Char('0')),
                                  QStringLiteral("第%1篇").arg(i)));
    FindService service(*store);
    const FindResults r = Find(service, QStringLiteral("篇"));
    QCOMPARE(r.count, 250);
    QCOMPARE(qsizetype(r.rows.size()), FindResults::MaxRows);
    QCOMPARE(r.rows.front().key, QStringLiteral("2020-01-01-00-04-09.txt"));
    QCOMPARE(r.rows.back().snippet, QStringLiteral("第50篇"));
}

void TestFind::agreesWithScan()
{
    TempStore temp;
    QVERIFY(createEmptyStore(temp.path()));
    QRandomGenerator rnd(20240601);
    std::map<QString, SeededNote> notes;
    auto keyOf
        = [](int i) { return QStringLiteral("2010-01-01-%1.txt").arg(i, 8, 10, QLatin1Char('0')); };
    // More notes than one segment of the index holds; some raised, some whose title is not
    // the start of their text.
    const int total = 40000;
    QVERIFY(test::WithConnection(temp.path(), [&](QSqlDatabase &db) {
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more, f_istop) "
                                 "VALUES (?, ?, ?, ?)"));
        for (int i = 0; i < total; ++i) {
            SeededNote n;
            n.text = SeededText(rnd);
            n.title = QStringLiteral("")
                + (rnd.bounded(20) == 0 ? SeededText(rnd) : n.text.section(u'\r', 0, 0));
            n.istop = rnd.bounded(50) == 0 ? 1 : 0;
            q.bindValue(0, keyOf(i));
            q.bindValue(1, n.title);
            q.bindValue(2, n.text);
            q.bindValue(3, n.istop);
            if (!q.exec()) {
                qWarning("%s", qPrintable(q.lastError().text()));
                return false;
            }
            notes[keyOf(i)] = n;
        }
        return db.commit();
    }));
    NoteStore *store = temp.open();
    QVERIFY2(store, qPrintable(temp.lastError));

    // Pieces of the notes (across line ends, in other case and width) and strings of the
    // alphabet that may be in none.
    auto queries = [&] {
        QStringList out { QStringLiteral("的"), QStringLiteral("E"),    QStringLiteral("ss"),
                          QStringLiteral("è"),  QStringLiteral("会议"), QStringLiteral("计划表"),
                          QStringLiteral("\\"), QStringLiteral("'") };
        for (int i = 0; i < 60; ++i) {
            if (i % 3 == 0) {
                out << SeededText(rnd).left(int(rnd.bounded(1, 5)));
                continue;
            }
            const SeededNote &n = notes[keyOf(int(rnd.bounded(total)))];
            const int from = int(rnd.bounded(quint32(n.text.size())));
            QString piece = n.text.mid(from, int(rnd.bounded(1, 9)));
            if (i % 3 == 1)
                piece = piece.toUpper();
            // Typed a key at a time, as the window searches it.
            for (qsizetype k = 1; k < piece.size(); ++k)
                out << piece.left(k);
            out << piece;
        }
        return out;
    };
    FindService service(*store);
    auto compare = [&](const QString &round) {
        std::vector<NoteRow> listed;
        QVERIFY(test::ListRows(*store, listed));
        std::map<qint64, QString> keyOfRow;
        QVERIFY(test::WithConnection(temp.path(), [&](QSqlDatabase &db) {
            QSqlQuery q(QStringLiteral("SELECT rowid, f_filename FROM allfiles"), db);
            while (q.next())
                keyOfRow[q.value(0).toLongLong()] = q.value(1).toString();
            return true;
        }));
        for (const QString &query : queries()) {
            std::u16string folded;
            foldText(query, folded);
            if (folded.empty())
                continue;
            const auto [keys, count] = Scan(listed, notes, query);
            const FindResults r = Find(service, query);
            QVERIFY2(r.error.kind == Error::Kind::None, qPrintable(r.error.detail));
            const QByteArray what = (round + u' ' + query).toUtf8();
            QVERIFY2(r.count == count, what.constData());
            QVERIFY2(Keys(r) == keys, what.constData());
            // The scan that answers while the index is built, the same.
            std::vector<FindHit> hits;
            qsizetype scanned = 0;
            const Result<bool> done
                = ScanStore(store->address(), folded, FindResults::MaxRows, hits, scanned);
            QVERIFY2(done && *done, what.constData());
            QStringList scannedKeys;
            for (const FindHit &hit : hits)
                scannedKeys << keyOfRow[hit.rowid];
            QVERIFY2(scanned == count, what.constData());
            QVERIFY2(scannedKeys == keys, what.constData());
        }
    };
    compare(QStringLiteral("as read"));

    // The store's own writes: changed, new and deleted notes.
    for (int i = 0; i < 300; ++i) {
        const QString key = keyOf(int(rnd.bounded(total)));
        SeededNote &n = notes[key];
        n.text = SeededText(rnd);
        const auto saved = store->UpdateNote(key, n.text);
        QVERIFY(saved);
        n.title = saved->title;
    }
    for (int i = 0; i < 100; ++i) {
        const QString key = keyOf(total + i);
        SeededNote n;
        n.text = SeededText(rnd);
        const auto saved = store->InsertNote(key, n.text);
        QVERIFY(saved);
        n.title = saved->title;
        notes[key] = n;
    }
    for (int i = 0; i < 100; ++i) {
        const QString key = keyOf(int(rnd.bounded(total)));
        if (notes.erase(key))
            QVERIFY(store->DeleteNote(key));
    }
    compare(QStringLiteral("after writes"));
}

void TestFind::keptBetweenSessions_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QStringList>("apples");
    const QStringList both { KeyB, KeyA };
    QTest::newRow("nothing") << QString() << true << both;
    // The store's own save in the first session, a new note in the second.
    QTest::newRow("own writes") << QStringLiteral("own") << true << QStringList { KeyC, KeyA };
    QTest::newRow("another program") << QStringLiteral("other") << false << QStringList { KeyA };
    QTest::newRow("damaged cache") << QStringLiteral("damage") << false << both;
}

void TestFind::keptBetweenSessions()
{
    QFETCH(QString, between);
    QFETCH(bool, kept);
    QFETCH(QStringList, apples);
    QTemporaryDir cache;
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());

    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    QVERIFY(store->InsertNote(KeyA, QStringLiteral("苹果")));
    QVERIFY(store->InsertNote(KeyB, QStringLiteral("香蕉和苹果")));
    const FindCache files(temp.path());
    QVERIFY(!files.indexPath().isEmpty());
    struct stat st;
    {
        FindService service(*store);
        QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), (QStringList { KeyB, KeyA }));
        if (between == u"own") {
            QVERIFY(store->UpdateNote(KeyB, QStringLiteral("香蕉")));
            QVERIFY(store->InsertNote(KeyC, QStringLiteral("新苹果")));
        }
    }
    // It holds note text: the user's alone.
    QCOMPARE(::stat(QFile::encodeName(files.folder()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(files.indexPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // A new file, should the index be made again: the same inode may come back, not the time.
    const auto identity = [](const struct stat &s) {
        return std::tuple(s.st_ino, s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
    };
    const auto first = identity(st);

    if (between == u"other")
        QVERIFY(temp.exec(QStringLiteral("UPDATE allfiles SET f_title = '香蕉', f_more = '香蕉' "
                                         "WHERE f_filename = '%1'")
                              .arg(KeyB)));
    if (between == u"damage") {
        QFile f(files.indexPath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(f.size() / 2));
        f.write(QByteArray(64, '\xff'));
        f.resize(f.size() - 7);
    }

    FindService again(*store);
    QCOMPARE(Keys(Find(again, QStringLiteral("苹果"))), apples);
    QCOMPARE(::stat(QFile::encodeName(files.indexPath()).constData(), &st), 0);
    QCOMPARE(identity(st) == first, kept);
}

// A writer's file left by a copy that died while writing (the index's size: about a gigabyte at
// a million notes) goes once a new index is written, whichever store it was for; a living copy's,
// this copy's own, a link and the other store's index stay.
void TestFind::deadWritersFilesRemoved()
{
    QTemporaryDir cache;
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    QVERIFY(store->InsertNote(KeyA, QStringLiteral("苹果")));
    const FindCache files(temp.path());
    QVERIFY(!files.folder().isEmpty());

    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted());
    const QString dead = QString::number(gone.processId());
    QVERIFY(gone.waitForFinished());
    QProcess living;
    living.start(QStringLiteral("sleep"), { QStringLiteral("60") });
    QVERIFY(living.waitForStarted());
    auto end = qScopeGuard([&] {
        living.kill();
        living.waitForFinished();
    });
    const QString alive = QString::number(living.processId());
    const QString self = QString::number(QCoreApplication::applicationPid());

    const QString other = files.folder() + QStringLiteral("/find-0123456789abcdef0123456789abcdef");
    const auto part = [](const QString &index, const QString &pid, const char *random) {
        return index + u'.' + pid + u'-' + QLatin1StringView(random) + QStringLiteral(".part");
    };
    const QStringList removed { part(other + QStringLiteral(".index"), dead, "0000abcd"),
                                part(files.indexPath(), dead, "0000beef") };
    const QStringList kept { part(other + QStringLiteral(".index"), alive, "0000abcd"),
                             part(other + QStringLiteral(".index"), self, "0000abcd"),
                             other + QStringLiteral(".index") };
    for (const QString &path : removed + kept) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("part") == 4);
    }
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not ours") == 8);
    }
    const QString link = part(other + QStringLiteral(".index"), dead, "0000cafe");
    QVERIFY(QFile::link(target, link));

    {
        FindService service(*store);
        QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList { KeyA });
    }
    QVERIFY(QFileInfo::exists(files.indexPath()));
    for (const QString &path : removed)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    QVERIFY(QFileInfo(link).isSymLink());
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("not ours"));
}

// The index is on the disk before it is taken for the store's: synced, and not taken when the
// sync fails (the search is answered all the same).
void TestFind::cacheSynced()
{
    for (const int failure : { 0, EIO }) {
        QTemporaryDir cache;
        const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());
        TempStore temp;
        NoteStore *store = temp.create();
        QVERIFY2(store, qPrintable(temp.lastError));
        QVERIFY(store->InsertNote(KeyA, QStringLiteral("苹果")));
        const FindCache files(temp.path());
        fileio::Faults faults;
        faults.failSyncWith = failure;
        fileio::setFaults(&faults);
        const auto unset = qScopeGuard([] { fileio::setFaults(nullptr); });
        {
            FindService service(*store);
            QCOMPARE(Keys(Find(service, QStringLiteral("苹果"))), QStringList { KeyA });
        }
        fileio::setFaults(nullptr);
        QVERIFY(faults.syncs >= (failure ? 1 : 2)); // the file, then its folder
        QCOMPARE(QFileInfo::exists(files.indexPath()), failure == 0);
        QCOMPARE(QDir(files.folder()).entryList(QDir::Files | QDir::Hidden).size(),
                 failure == 0 ? 1 : 0);
    }
}

void TestFind::staleSearchesDropped()
{
    TempStore temp;
    NoteStore *store = temp.create();
    QVERIFY2(store, qPrintable(temp.lastError));
    QVERIFY(store->InsertNote(KeyA, QStringLiteral("abcdef")));
    FindService service(*store);
    std::vector<FindResults> got;
    QObject context;
    connect(&service, &FindService::resultsReady, &context,
            [&](const FindResults &r) { got.push_back(r); });
    // Typed faster than any answer comes back.
    for (const QString &q : { QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc"),
                              QStringLiteral("abcx"), QStringLiteral("abcd") })
        service.find(q);
    QVERIFY(QTest::qWaitFor(
        [&] { return !got.empty() && !got.back().building && got.back().query == u"abcd"; },
        20000));
    QTest::qWait(50);
    // One answer, to the last; before it, at most the notice that the index is being built.
    QVERIFY(got.size() <= 2);
    if (got.size() == 2)
        QVERIFY(got.front().building);
    QCOMPARE(got.back().query, QStringLiteral("abcd"));
    QCOMPARE(Keys(got.back()), QStringList { KeyA });
}

void TestFind::storeWithoutIndexes()
{
    // A store made by other means: no indexes, Nulls, a text column of another type.
    TempStore temp;
    QVERIFY(temp.exec(QStringLiteral("CREATE TABLE allfiles (f_filename TEXT, f_title TEXT, "
                                     "f_more memo, f_istop INTEGER, f_tag TEXT)")));
    QVERIFY(
        temp.exec(QStringLiteral("INSERT INTO allfiles VALUES ('a.txt', NULL, '会议', 0, '')")));
    QVERIFY(
        temp.exec(QStringLiteral("INSERT INTO allfiles VALUES ('b.txt', '会议', NULL, 0, '')")));
    QVERIFY(temp.exec(QStringLiteral("INSERT INTO allfiles VALUES ('c.txt', NULL, NULL, 0, '')")));
    NoteStore *store = temp.open();
    QVERIFY2(store, qPrintable(temp.lastError));
    FindService service(*store);
    const FindResults r = Find(service, QStringLiteral("会议"));
    QVERIFY2(r.error.kind == Error::Kind::None, qPrintable(r.error.detail));
    QCOMPARE(Keys(r), (QStringList { QStringLiteral("b.txt"), QStringLiteral("a.txt") }));
}

void TestFind::damagedStore()
{
    // The worker on a file that is not a store says so instead of finding nothing.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    FindResults got;
    bool done = false;
    QObject context;
    {
        FindWorker worker({ path, {} }, [&](FindResults r) {
            QMetaObject::invokeMethod(
                &context,
                [&, r] {
                    if (!r.building) {
                        got = r;
                        done = true;
                    }
                },
                Qt::QueuedConnection);
        });
        worker.find(1, QStringLiteral("会议"));
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
    }
    QCOMPARE(got.error.kind, Error::Kind::FindRead);
    QVERIFY(!got.error.detail.isEmpty());
    QVERIFY(got.rows.empty());
}

QTEST_GUILESS_MAIN(TestFind)
#include "tst_find.moc"
