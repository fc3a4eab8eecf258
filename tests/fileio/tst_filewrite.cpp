// The one way a file is written under a name, on a real folder: whole or not at all, 0600,
// never over a file that landed meanwhile nor through a link, synced when durable, on file
// systems without unnamed files or rename flags as well.

#include "fileio/filewrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrin::fileio;
using namespace Qt::StringLiterals;
using Outcome = WriteResult::Outcome;

Q_DECLARE_METATYPE(Target::Mode)

namespace {

const char *const Name = "note.txt";

// Files as they are under a test's own faults, given back whatever the test does.
struct FaultsSet
{
    Faults faults;
    FaultsSet() { setFaults(&faults); }
    ~FaultsSet() { setFaults(nullptr); }
};

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Another program's write: a file of its own renamed to the name.
void TheirWrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path + u".theirs"_s);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(
        ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData())
        == 0);
}

} // namespace

class TestFileWrite : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void written_data();
    void written();
    void landedMeanwhile_data();
    void landedMeanwhile();
    void replaceIfRefused_data();
    void replaceIfRefused();
    void linkAtName_data();
    void linkAtName();
    void durable_data();
    void durable();
    void abandonedRemoved();

private:
    QString path(const char *name = Name) const { return m_dir->filePath(QString::fromUtf8(name)); }
    QByteArray folder() const { return QFile::encodeName(m_dir->path()); }
    // The folder holds exactly these names: no temporary file is left behind.
    void onlyThere(const QStringList &names) const;
    WriteResult write(const QByteArray &bytes, const Target &target, bool durable = false) const
    {
        return writeFile(folder().constData(), Name, bytes.constData(), std::size_t(bytes.size()),
                         target, durable);
    }
    static Target targetFor(Target::Mode mode, std::optional<FileId> expected)
    {
        return { mode, expected };
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileWrite::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileWrite::onlyThere(const QStringList &names) const
{
    QCOMPARE(QDir(m_dir->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                            QDir::Name),
             names);
}

// The three ways a file gets its name, and each mode's write over what was there.
void TestFileWrite::written_data()
{
    QTest::addColumn<bool>("noUnnamed");
    QTest::addColumn<bool>("noFlags");
    QTest::addColumn<Target::Mode>("mode");
    QTest::addColumn<bool>("before"); // a file of ours at the name before
    for (const auto &[way, noUnnamed, noFlags] : { std::tuple { "unnamed", false, false },
                                                   { "temporary", true, false },
                                                   { "temporary, no rename flags", true, true } }) {
        QTest::addRow("create, %s", way) << noUnnamed << noFlags << Target::Mode::Create << false;
        QTest::addRow("replace, %s", way) << noUnnamed << noFlags << Target::Mode::Replace << true;
        QTest::addRow("replace nothing, %s", way)
            << noUnnamed << noFlags << Target::Mode::Replace << false;
        QTest::addRow("replace if, %s", way)
            << noUnnamed << noFlags << Target::Mode::ReplaceIf << true;
    }
}

void TestFileWrite::written()
{
    QFETCH(bool, noUnnamed);
    QFETCH(bool, noFlags);
    QFETCH(Target::Mode, mode);
    QFETCH(bool, before);
    if (before) {
        TheirWrite(path(), "old text, longer than the new");
        if (QTest::currentTestFailed())
            return;
    }
    const std::optional<FileId> was = fileIdAt(folder().constData(), Name);
    QCOMPARE(was.has_value(), before);
    const mode_t umaskWas = ::umask(022);
    FaultsSet set;
    set.faults.noUnnamedFiles = noUnnamed;
    set.faults.noRenameFlags = noFlags;
    {
        PendingFile pending(folder().constData());
        QCOMPARE(pending.unnamed(), !noUnnamed);
    }
    const WriteResult r = write("new text\n", targetFor(mode, was));
    ::umask(umaskWas);
    QVERIFY2(r.ok(), std::strerror(r.error));
    QCOMPARE(Read(path()), "new text\n");
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_ino, r.written.st_ino);
    QCOMPARE(FileId::of(st), FileId::of(r.written));
    onlyThere({ QString::fromUtf8(Name) });
}

// A file that lands between the last look at the name and the naming is kept, and the write
// says so: nothing of ours is left anywhere.
void TestFileWrite::landedMeanwhile_data()
{
    QTest::addColumn<bool>("noUnnamed");
    QTest::addColumn<bool>("noFlags");
    QTest::addColumn<Target::Mode>("mode");
    QTest::addColumn<int>("outcome");
    QTest::newRow("create, unnamed")
        << false << false << Target::Mode::Create << int(Outcome::Taken);
    QTest::newRow("create, temporary")
        << true << false << Target::Mode::Create << int(Outcome::Taken);
    QTest::newRow("create, temporary, no rename flags")
        << true << true << Target::Mode::Create << int(Outcome::Taken);
    QTest::newRow("replace if, unnamed")
        << false << false << Target::Mode::ReplaceIf << int(Outcome::Changed);
    QTest::newRow("replace if, temporary")
        << true << false << Target::Mode::ReplaceIf << int(Outcome::Changed);
}

void TestFileWrite::landedMeanwhile()
{
    QFETCH(bool, noUnnamed);
    QFETCH(bool, noFlags);
    QFETCH(Target::Mode, mode);
    QFETCH(int, outcome);
    std::optional<FileId> expected;
    if (mode == Target::Mode::ReplaceIf) {
        TheirWrite(path(), "the text we last saw\n");
        expected = fileIdAt(folder().constData(), Name);
        QVERIFY(expected);
    }
    FaultsSet set;
    set.faults.noUnnamedFiles = noUnnamed;
    set.faults.noRenameFlags = noFlags;
    set.faults.beforeNaming = [this] { TheirWrite(path(), "theirs, same size as ours!\n"); };
    const WriteResult r = write("ours, same size as theirs!\n", targetFor(mode, expected));
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(Read(path()), "theirs, same size as ours!\n");
    onlyThere({ QString::fromUtf8(Name) });
}

// Replacing only the file the caller saw: not one rewritten, removed or put in its place before
// the write began.
void TestFileWrite::replaceIfRefused_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("noFlags");
    for (const bool noFlags : { false, true }) {
        const char *how = noFlags ? "no rename flags" : "flags";
        QTest::addRow("rewritten in place, %s", how) << u"rewritten"_s << noFlags;
        QTest::addRow("replaced, %s", how) << u"replaced"_s << noFlags;
        QTest::addRow("removed, %s", how) << u"removed"_s << noFlags;
    }
}

void TestFileWrite::replaceIfRefused()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, noFlags);
    TheirWrite(path(), "seen\n");
    const std::optional<FileId> seen = fileIdAt(folder().constData(), Name);
    QVERIFY(seen);
    // As long as what was seen: its size alone does not tell it apart.
    const QByteArray after = "SEEN\n";
    if (meanwhile == u"rewritten") {
        QTest::qWait(5); // the change time's clock ticks
        QFile f(path());
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(after);
    } else if (meanwhile == u"replaced") {
        TheirWrite(path(), after);
    } else {
        QVERIFY(QFile::remove(path()));
    }
    FaultsSet set;
    set.faults.noRenameFlags = noFlags;
    const WriteResult r = write("ours\n", Target::replaceIf(seen));
    QCOMPARE(int(r.outcome), int(Outcome::Changed));
    if (meanwhile == u"removed") {
        onlyThere({});
    } else {
        QCOMPARE(Read(path()), after);
        onlyThere({ QString::fromUtf8(Name) });
    }
}

// A link at the name is never written through: refused as taken, or replaced itself.
void TestFileWrite::linkAtName_data()
{
    QTest::addColumn<Target::Mode>("mode");
    QTest::addColumn<bool>("noUnnamed");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("create, unnamed") << Target::Mode::Create << false << false;
    QTest::newRow("create, temporary") << Target::Mode::Create << true << false;
    QTest::newRow("replace") << Target::Mode::Replace << false << true;
    QTest::newRow("replace if, the link seen") << Target::Mode::ReplaceIf << false << true;
}

void TestFileWrite::linkAtName()
{
    QFETCH(Target::Mode, mode);
    QFETCH(bool, noUnnamed);
    QFETCH(bool, replaced);
    for (const bool dangling : { false, true }) {
        const QString victim = m_dir->filePath(u"victim"_s);
        QFile::remove(victim);
        QFile::remove(path());
        if (!dangling) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("victim\n");
        }
        QVERIFY(QFile::link(u"victim"_s, path()));
        FaultsSet set;
        set.faults.noUnnamedFiles = noUnnamed;
        const WriteResult r
            = write("ours\n", targetFor(mode, fileIdAt(folder().constData(), Name)));
        QCOMPARE(int(r.outcome), int(replaced ? Outcome::Written : Outcome::Taken));
        QCOMPARE(QFileInfo::exists(victim), !dangling);
        if (!dangling)
            QCOMPARE(Read(victim), "victim\n");
        QCOMPARE(QFileInfo(path()).isSymLink(), !replaced);
        if (replaced)
            QCOMPARE(Read(path()), "ours\n");
    }
}

// Durable: the file is synced before it is named, the folder after; a failed sync names nothing.
void TestFileWrite::durable_data()
{
    QTest::addColumn<Target::Mode>("mode");
    QTest::addColumn<bool>("noUnnamed");
    QTest::newRow("create, unnamed") << Target::Mode::Create << false;
    QTest::newRow("create, temporary") << Target::Mode::Create << true;
    QTest::newRow("replace") << Target::Mode::Replace << false;
}

void TestFileWrite::durable()
{
    QFETCH(Target::Mode, mode);
    QFETCH(bool, noUnnamed);
    FaultsSet set;
    set.faults.noUnnamedFiles = noUnnamed;
    const Target target { mode, std::nullopt };
    QVERIFY(write("later\n", target, false).ok());
    QCOMPARE(set.faults.syncs, 0);
    QVERIFY(QFile::remove(path()));
    QVERIFY(write("now\n", target, true).ok());
    QCOMPARE(set.faults.syncs, 2);

    QVERIFY(QFile::remove(path()));
    set.faults.failSyncWith = EIO;
    const WriteResult failed = write("never\n", target, true);
    QCOMPARE(int(failed.outcome), int(Outcome::Failed));
    QCOMPARE(failed.error, EIO);
    onlyThere({});
}

// What a writer killed before naming its file left is removed by the next, but not another
// living writer's file, nor any other name.
void TestFileWrite::abandonedRemoved()
{
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    QVERIFY(gone > 0);
    QCOMPARE(::waitpid(gone, nullptr, 0), gone);
    const QString dead = u".tavrin-%1-0123456789abcdef.tmp"_s.arg(gone);
    const QString living = u".tavrin-%1-0123456789abcdef.tmp"_s.arg(::getppid());
    const QString other = u".tavrin-%1-0123456789abcdefg.tmp"_s.arg(gone);
    for (const QString &name : { dead, living, other }) {
        QFile f(m_dir->filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    removeAbandoned(folder().constData());
    QStringList left { living, other };
    left.sort();
    onlyThere(left);
}

QTEST_GUILESS_MAIN(TestFileWrite)
#include "tst_filewrite.moc"
