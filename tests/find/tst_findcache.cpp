// The find cache taken only where it is what the store holds: another store at the same path,
// a cache file damaged, replaced by a FIFO, or cut short or written over while a session has it
// mapped. Each case must answer what the store holds, without crashing or hanging.

#include "envsetting.h"
#include "find/findcache.h"
#include "find/findservice.h"
#include "find/gramindex.h"
#include "store/notestore.h"
#include "tempstore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::TempStore;

namespace {

const QString KeyA = QStringLiteral("2020-01-01-00-00-01.txt");
const QString KeyB = QStringLiteral("2020-01-01-00-00-02.txt");
// Enough notes holding 的 that its list in the index is a bitmap.
constexpr int Many = 3000;

struct Answer
{
    qsizetype count = -1;
    QStringList keys;
};

// The answer once the index is built (or built again): a scan's answer meanwhile is asked
// again.
Answer Find(FindService &service, const QString &query)
{
    Answer got;
    bool done = false, scanned = false;
    QObject context;
    QObject::connect(&service, &FindService::resultsReady, &context, [&](const FindResults &r) {
        if (r.building)
            return;
        got = {};
        got.count = r.error.kind == Error::Kind::None ? r.count : -2;
        for (const FindRow &row : r.rows)
            got.keys << row.key;
        scanned = r.scanned;
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    do {
        done = false;
        service.find(query);
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            qWarning("no answer for %s", qPrintable(query));
    } while (scanned && waited.elapsed() < 20000 && (QTest::qWait(10), true));
    return got;
}

// Many notes of 的, then two of apples (or of pears, in the other store).
bool Fill(const QString &path, const QString &fruit)
{
    return test::WithConnection(path, [&](QSqlDatabase &db) {
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO allfiles (f_filename, f_title, f_more, f_istop) VALUES (?, ?, ?, 0)"));
        auto add = [&](const QString &key, const QString &text) {
            q.bindValue(0, key);
            q.bindValue(1, text);
            q.bindValue(2, text);
            return q.exec();
        };
        for (int i = 0; i < Many; ++i)
            if (!add(QStringLiteral("2010-01-01-%1.txt").arg(i, 8, 10, QLatin1Char('0')),
                     QStringLiteral("的")))
                return false;
        return add(KeyA, fruit) && add(KeyB, QStringLiteral("香蕉和") + fruit) && db.commit();
    });
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes bytes over the file in place: the same inode, its pages seen by every mapping.
bool WriteInPlace(const QString &path, const QByteArray &bytes, qint64 at = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), at) == bytes.size();
    ::close(fd);
    return ok;
}

QByteArray Utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// A FIFO at path, and at the end a writer opened on it without waiting: a reader still blocked
// in opening it is let go, so that a failing test ends rather than hangs.
struct Fifo
{
    explicit Fifo(const QString &at)
        : path(at)
    {
        QFile::remove(path);
        made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    ~Fifo()
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QFile::remove(path);
    }
    QString path;
    bool made = false;
};

} // namespace

class TestFindCache : public QObject
{
    Q_OBJECT
private slots:
    void otherStoreAtSamePath_data();
    void otherStoreAtSamePath();
    void damagedBetweenSessions_data();
    void damagedBetweenSessions();
    void changedUnderSession_data();
    void changedUnderSession();
    void cutShortUnderRead();
    void layoutChecked_data();
    void layoutChecked();
    void mappedReadsAsMemory_data();
    void mappedReadsAsMemory();
    void keysKept_data();
    void keysKept();
};

void TestFindCache::otherStoreAtSamePath_data()
{
    QTest::addColumn<bool>("anew");
    QTest::newRow("copied over") << false;
    QTest::newRow("removed and made anew") << true;
}

// Two stores made by the same steps have the same size and change counter; the cache of one
// must not answer for the other.
void TestFindCache::otherStoreAtSamePath()
{
    QFETCH(bool, anew);
    QTemporaryDir cache;
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());
    TempStore a, b;
    QVERIFY(createEmptyStore(a.path()));
    QVERIFY(createEmptyStore(b.path()));
    QVERIFY(Fill(a.path(), QStringLiteral("苹果")));
    QVERIFY(Fill(b.path(), QStringLiteral("梨子")));
    QCOMPARE(QFileInfo(a.path()).size(), QFileInfo(b.path()).size());
    NoteStore *first = a.open();
    QVERIFY2(first, qPrintable(a.lastError));
    {
        FindService service(*first);
        QCOMPARE(Find(service, QStringLiteral("苹果")).count, 2);
    }
    a.store.reset();
    QVERIFY(QFileInfo::exists(FindCache(a.path()).indexPath()));
    const QByteArray other = ReadAll(b.path());
    if (anew)
        QVERIFY(QFile::remove(a.path()));
    QFile f(a.path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(other), other.size());
    f.close();

    NoteStore *store = a.open();
    QVERIFY2(store, qPrintable(a.lastError));
    FindService service(*store);
    QCOMPARE(Find(service, QStringLiteral("苹果")).count, 0);
    QCOMPARE(Find(service, QStringLiteral("梨子")).keys, (QStringList { KeyB, KeyA }));
}

void TestFindCache::damagedBetweenSessions_data()
{
    QTest::addColumn<QString>("damage");
    // A note's text in the cache changed, the cache's header and sizes left as they were.
    QTest::newRow("text edited") << QStringLiteral("text");
    // Docs past the segment's last in the bitmap of 的.
    QTest::newRow("bits past the last note") << QStringLiteral("bits");
    QTest::newRow("FIFO at the index") << QStringLiteral("fifo-index");
    QTest::newRow("FIFO at the changes file") << QStringLiteral("fifo-changes");
}

void TestFindCache::damagedBetweenSessions()
{
    QFETCH(QString, damage);
    QTemporaryDir cache;
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());
    TempStore temp;
    QVERIFY(createEmptyStore(temp.path()));
    QVERIFY(Fill(temp.path(), QStringLiteral("苹果")));
    NoteStore *store = temp.open();
    QVERIFY2(store, qPrintable(temp.lastError));
    const FindCache files(temp.path());
    {
        FindService service(*store);
        QCOMPARE(Find(service, QStringLiteral("苹果")).count, 2);
    }
    QByteArray bytes = ReadAll(files.indexPath());
    QVERIFY(!bytes.isEmpty());
    std::optional<Fifo> fifo;
    if (damage == u"text") {
        const QByteArray from = Utf16(QStringLiteral("苹果")), to = Utf16(QStringLiteral("梨子"));
        QVERIFY(bytes.contains(from));
        QVERIFY(WriteInPlace(files.indexPath(), bytes.replace(from, to)));
    } else if (damage == u"bits") {
        // Every one of the Many docs holds 的: its bitmap's first Many / 8 bytes are all set.
        const QByteArray run = QByteArray(Many / 8, '\xff') + '\0';
        const qsizetype at = bytes.indexOf(run);
        QVERIFY(at > 0);
        QVERIFY(WriteInPlace(files.indexPath(), QByteArray(1, '\xff'), at + Many / 8));
    } else if (damage == u"fifo-index") {
        fifo.emplace(files.indexPath());
    } else {
        // The store written since, so that the changes file is read.
        QVERIFY(temp.exec(
            QStringLiteral("UPDATE allfiles SET f_istop = 0 WHERE f_filename = '%1'").arg(KeyA)));
        fifo.emplace(files.changesPath());
    }
    QVERIFY(!fifo || fifo->made);

    FindService again(*store);
    const Answer apples = Find(again, QStringLiteral("苹果"));
    QCOMPARE(apples.count, 2);
    QCOMPARE(apples.keys, (QStringList { KeyB, KeyA }));
    QCOMPARE(Find(again, QStringLiteral("梨子")).count, 0);
    QCOMPARE(Find(again, QStringLiteral("的")).count, Many);
}

void TestFindCache::changedUnderSession_data()
{
    QTest::addColumn<bool>("cut");
    QTest::newRow("cut short") << true;
    // The same size: another store's cache written over it.
    QTest::newRow("written over in place") << false;
}

void TestFindCache::changedUnderSession()
{
    QFETCH(bool, cut);
    QTemporaryDir cache;
    const test::EnvSetting cacheHome("XDG_CACHE_HOME", cache.path());
    TempStore temp, pears;
    QVERIFY(createEmptyStore(temp.path()));
    QVERIFY(createEmptyStore(pears.path()));
    QVERIFY(Fill(temp.path(), QStringLiteral("苹果")));
    QVERIFY(Fill(pears.path(), QStringLiteral("梨子")));
    NoteStore *store = temp.open();
    QVERIFY2(store, qPrintable(temp.lastError));
    NoteStore *other = pears.open();
    QVERIFY2(other, qPrintable(pears.lastError));
    const FindCache files(temp.path());
    for (NoteStore *s : { store, other }) {
        FindService service(*s);
        QCOMPARE(Find(service, QStringLiteral("的")).count, Many);
    }

    // A session on the kept index, mapped.
    FindService service(*store);
    QCOMPARE(Find(service, QStringLiteral("苹果")).count, 2);
    if (cut) {
        QVERIFY(::truncate(QFile::encodeName(files.indexPath()).constData(), 4096) == 0);
    } else {
        const QByteArray bytes = ReadAll(FindCache(pears.path()).indexPath());
        QCOMPARE(bytes.size(), QFileInfo(files.indexPath()).size());
        QVERIFY(WriteInPlace(files.indexPath(), bytes));
    }
    QCOMPARE(Find(service, QStringLiteral("梨子")).count, 0);
    QCOMPARE(Find(service, QStringLiteral("香蕉和苹果")).keys, QStringList { KeyB });
    QCOMPARE(Find(service, QStringLiteral("的")).count, Many);
}

// A read that reaches past the end of a file cut short under its mapping: zeros, the index
// unsound, and the program goes on.
void TestFindCache::cutShortUnderRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("index"));
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        GramIndexWriter writer(std::make_unique<BlobWriter>(fd));
        for (int i = 0; i < Many; ++i)
            writer.add(i + 1, u"这是一段笔记的文字");
        QVERIFY(writer.finish({}, true, {}));
    }
    std::unique_ptr<GramIndex> index = GramIndex::Open(IndexBlob::Map(path));
    QVERIFY(index);
    QVERIFY(index->mapped());
    QVERIFY(index->sound());
    QVERIFY(::truncate(QFile::encodeName(path).constData(), 0) == 0);
    // The last doc's text lies at the end of the first segment, well past the cut.
    const std::u16string_view text = index->text(Many - 1);
    QVERIFY(text.empty() || text != u"这是一段笔记的文字");
    QVERIFY(!index->sound());
}

void TestFindCache::layoutChecked_data()
{
    QTest::addColumn<bool>("sums");
    QTest::newRow("by checksum") << true;
    QTest::newRow("by layout") << false;
}

// Damage a checksum would catch is also caught by the layout's own checks, which is what a
// fuzzer tries: here bits set past the last doc of a bitmap, and a note's text offsets crossed.
void TestFindCache::layoutChecked()
{
    QFETCH(bool, sums);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("index"));
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        GramIndexWriter writer(std::make_unique<BlobWriter>(fd));
        for (int i = 0; i < Many; ++i)
            writer.add(i + 1, u"的");
        QVERIFY(writer.finish({}, true, {}));
    }
    const QByteArray bytes = ReadAll(path);
    const qsizetype at = bytes.indexOf(QByteArray(Many / 8, '\xff') + '\0');
    QVERIFY(at > 0);
    QVERIFY(WriteInPlace(path, QByteArray(1, '\x0f'), at + Many / 8));

    std::unique_ptr<GramIndex> index = GramIndex::Open(IndexBlob::Map(path), sums);
    QVERIFY(index);
    QCOMPARE(index->docs(), std::uint32_t(Many));
    std::vector<std::uint64_t> matches;
    const std::vector<std::uint64_t> skip(index->words(), 0);
    QVERIFY(index->search(u"的", skip, matches));
    QVERIFY(!index->sound());
    for (std::size_t d = Many; d < matches.size() * 64; ++d)
        QVERIFY((matches[d / 64] >> (d % 64) & 1) == 0);
}

void TestFindCache::mappedReadsAsMemory_data()
{
    QTest::addColumn<int>("docs");
    QTest::addColumn<int>("every"); // one doc in every this many is a candidate
    QTest::addColumn<int>("filler"); // units of text in every other doc
    QTest::addColumn<int>("length"); // units of a candidate's text
    QTest::newRow("candidates side by side") << 3000 << 1 << 0 << 12;
    QTest::newRow("candidates far apart") << 3000 << 97 << 3000 << 12;
    QTest::newRow("candidates longer than a read") << 40 << 3 << 10 << 300000;
    QTest::newRow("in more than one segment") << 70000 << 7 << 5 << 40;
}

// The notes a mapped index reads to check a query's candidates are what it holds in memory:
// candidates next to each other, far apart, and longer than one read, across segments.
void TestFindCache::mappedReadsAsMemory()
{
    QFETCH(int, docs);
    QFETCH(int, every);
    QFETCH(int, filler);
    QFETCH(int, length);
    // Candidates hold both pairs of 苹果树; every second one the query itself, at its start or
    // its end in turns, and the others only its pairs apart.
    std::vector<std::u16string> texts;
    std::vector<std::uint64_t> expected((std::size_t(docs) + 63) / 64, 0);
    for (int d = 0; d < docs; ++d) {
        std::u16string text;
        if (d % every == 0) {
            text.assign(std::size_t(length), u'的');
            const int c = d / every;
            if (c % 2 == 0) {
                text.replace(c % 4 == 0 ? 0 : text.size() - 3, 3, u"苹果树");
                expected[std::size_t(d) / 64] |= 1ull << (d % 64);
            } else {
                text.replace(0, 2, u"苹果");
                text.replace(text.size() - 2, 2, u"果树");
            }
        } else {
            text.assign(std::size_t(filler), u'树');
        }
        texts.push_back(std::move(text));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("index"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    GramIndexWriter toFile(std::make_unique<BlobWriter>(fd)),
        toMemory(std::make_unique<BlobWriter>());
    for (int d = 0; d < docs; ++d) {
        toFile.add(d + 1, texts[std::size_t(d)]);
        toMemory.add(d + 1, texts[std::size_t(d)]);
    }
    const std::unique_ptr<GramIndex> mapped = toFile.finish({}, true, {});
    const std::unique_ptr<GramIndex> memory = toMemory.finish({}, true, {});
    QVERIFY(mapped && memory);
    QVERIFY(mapped->mapped());
    QVERIFY(!memory->mapped());
    const std::vector<std::uint64_t> skip(mapped->words(), 0);
    for (const GramIndex *index : { mapped.get(), memory.get() }) {
        std::vector<std::uint64_t> matches;
        QVERIFY(index->search(u"苹果树", skip, matches));
        QVERIFY(index->sound());
        QVERIFY(matches == expected);
    }
}

void TestFindCache::keysKept_data()
{
    QTest::addColumn<QStringList>("keys"); // in the list's order
    QTest::newRow("every key ASCII") << QStringList { u"c.txt"_s, u"b.txt"_s, u"a.txt"_s };
    QTest::newRow("the first not ASCII") << QStringList { u"会议.txt"_s, u"b.txt"_s, u"a.txt"_s };
    QTest::newRow("one after ASCII ones")
        << QStringList { u"c.txt"_s, u"b\u00e9.txt"_s, u"a.txt"_s, u""_s };
}

// The keys the index keeps for its docs are the list's, however they are held while it is made.
void TestFindCache::keysKept()
{
    QFETCH(QStringList, keys);
    GramIndex::Listed listed;
    listed.expect(2);
    // Docs by rowid; the list's order the other way round, and one doc not listed.
    const qsizetype n = keys.size();
    for (qsizetype i = 0; i < n; ++i)
        listed.add(n - i, i % 2, keys[i]);
    GramIndexWriter writer(std::make_unique<BlobWriter>());
    for (qsizetype r = 1; r <= n + 1; ++r)
        writer.add(r, u"的");
    const std::unique_ptr<GramIndex> index = writer.finish(std::move(listed), true, {});
    QVERIFY(index);
    QCOMPARE(index->ranked(), std::uint32_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        const std::uint32_t doc = std::uint32_t(n - i - 1);
        QCOMPARE(index->key(doc).toString(), keys[i]);
        QCOMPARE(index->istop(doc), qint64(i % 2));
        QCOMPARE(index->rank(doc), std::uint32_t(i));
    }
    QCOMPARE(index->key(std::uint32_t(n)).toString(), QString());
    QCOMPARE(index->rank(std::uint32_t(n)), GramIndex::NoRank);
}

QTEST_GUILESS_MAIN(TestFindCache)
#include "tst_findcache.moc"
