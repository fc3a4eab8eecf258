// The recovery journal on the session: it follows the editor's unsaved text change by change and
// goes once the text is stored or dropped; the next start puts it back (a copy the previous
// version left too); the journal reads back exactly or not at all; a close or an unattended end
// whose save is refused leaves the text in it; one store is claimed by one session; a long title is
// cut in the caption only; a journal the disk cannot take is tried again every few seconds, not
// written whole at every key.

#include "envsetting.h"
#include "harness.h"
#include "otherprocess.h"
#include "session/journalappend.h"
#include "session/journalformat.h"
#include "session/recoveryfile.h"
#include "storeprobe.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;

Q_DECLARE_METATYPE(tavrin::TextChange)

namespace {

const QString Gone = QStringLiteral("2001-01-01-00-00-00.txt");

// A store held by another process refuses at once rather than after the program's busy wait.
NoteStore::OpenOptions Fast()
{
    NoteStore::OpenOptions fast;
    fast.busyTimeoutMs = 50;
    return fast;
}

std::optional<RecoveredText> CopyOf(const QString &storePath)
{
    const Result<RecoveryFile> file = RecoveryFile::forStore(storePath);
    if (!file)
        return RecoveredText { u"<no state folder>"_qs, {} };
    const Result<std::optional<RecoveredText>> copy = file->read();
    if (!copy)
        return RecoveredText { u"<unreadable>"_qs, copy.error().detail };
    return *copy;
}

QString StoredText(const QString &storePath, const QString &key)
{
    const auto store = NoteStore::OpenStore(storePath);
    if (!store)
        return u"<unopenable: "_qs + store.error().detail + u'>';
    const auto text = (*store)->readNoteText(key);
    if (!text)
        return u"<unreadable: "_qs + text.error().detail + u'>';
    return text->value_or(u"<none>"_qs);
}

const char *Describe(const std::optional<RecoveredText> &copy)
{
    static QByteArray text;
    text = copy ? (u"key '"_qs + copy->key + u"' text '"_qs + copy->text + u'\'').toUtf8()
                : QByteArray("no copy");
    return text.constData();
}

// Bytes this process handed to write() and its kin so far.
qint64 BytesWritten()
{
    QFile io(u"/proc/self/io"_qs);
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A disk with this much room for any file of this process, while it lives: a write past it
// fails (EFBIG) rather than ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return m_ok; }
    void lift()
    {
        if (std::exchange(m_lifted, true))
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
    bool m_lifted = false;
};

QStringList journalWarnings;

void KeepJournalWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(u"recovery journal"_qs))
        journalWarnings << message;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private slots:
    void copyFollowsUnsavedText_data();
    void copyFollowsUnsavedText();
    void startPutsCopyBack_data();
    void startPutsCopyBack();
    void copyIsPrivate();
    void copyCarriesAnyKey_data();
    void copyCarriesAnyKey();
    void copyReadsBackWhole_data();
    void copyReadsBackWhole();
    void copyCutAnywhereIsRefused();
    void journalReplays_data();
    void journalReplays();
    void journalCutOrDamaged();
    void journalAppendedExactly();
    void journalHoldsEveryChange();
    void journalFolds();
    void fullDiskNotWrittenEveryKey();
    void unkeptTextSaidOnce();
    void unreadableCopyKeptAside_data();
    void unreadableCopyKeptAside();
    void endWithRefusedSave_data();
    void endWithRefusedSave();
    void closeWithoutStateFolder();
    void secondSessionTurnedAway();
    void longTitleCutInCaption_data();
    void longTitleCutInCaption();
};

void TestRecovery::copyFollowsUnsavedText_data()
{
    QTest::addColumn<QString>("steps"); // make a copy
    QTest::addColumn<QString>("key"); // the copy's key
    QTest::addColumn<QString>("text"); // and text
    QTest::addColumn<QString>("then"); // what happens next
    QTest::addColumn<bool>("refused"); // the store refuses the steps of then
    QTest::addColumn<bool>("kept"); // the copy is still there, holding the editor's text

    const QString n = u""_qs;
    QTest::newRow("new note, saved")
        << u"type:hello"_qs << n << u"hello"_qs << u"ctrlS"_qs << false << false;
    QTest::newRow("stored note, saved by the switch")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"click:3"_qs << false << false;
    QTest::newRow("stored note, saved by a close")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"close"_qs << false << false;
    QTest::newRow("dropped by new")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"new"_qs << false << false;
    QTest::newRow("dropped by delete")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"delYes"_qs << false << false;
    QTest::newRow("erased: nothing to keep")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"erase"_qs << false << false;
    QTest::newRow("typed on") << u"type:hello"_qs << n << u"hello"_qs << u"type:-more"_qs << false
                              << true;
    QTest::newRow("delete not confirmed")
        << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"delNo"_qs << false << true;
    QTest::newRow("save refused") << u"click:2 type:X"_qs << K2 << T2 + u'X' << u"ctrlS"_qs << true
                                  << true;
    QTest::newRow("switch refused")
        << u"type:hello"_qs << n << u"hello"_qs << u"click:3"_qs << true << true;
}

void TestRecovery::copyFollowsUnsavedText()
{
    QFETCH(QString, steps);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, then);
    QFETCH(bool, refused);
    QFETCH(bool, kept);

    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->clock.time = QDateTime::fromString(u"2024-03-05T10:00:00"_qs, Qt::ISODate);
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);
    h->run(steps);
    // Written by the worker shortly after the change, with no save in between.
    const std::optional<RecoveredText> made = RecoveredText { key, text };
    QTRY_VERIFY2_WITH_TIMEOUT(CopyOf(h->temp.path()) == made, Describe(CopyOf(h->temp.path())),
                              10000);

    OtherProcess other;
    if (refused)
        QVERIFY2(other.hold(h->temp.path(), u"immediate"_qs), qPrintable(other.output()));
    h->run(then);
    if (kept) {
        const std::optional<RecoveredText> now
            = RecoveredText { h->pub->curFile(), h->editor.peek() };
        QTRY_VERIFY2_WITH_TIMEOUT(CopyOf(h->temp.path()) == now, Describe(CopyOf(h->temp.path())),
                                  10000);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(!CopyOf(h->temp.path()), Describe(CopyOf(h->temp.path())), 10000);
        // And nothing the worker still had brings it back.
        h->session->recovery().settle();
        QVERIFY2(!CopyOf(h->temp.path()), Describe(CopyOf(h->temp.path())));
    }
}

void TestRecovery::startPutsCopyBack_data()
{
    QTest::addColumn<QString>("key"); // of the copy left behind
    QTest::addColumn<bool>("otherStore"); // left behind by a session on another store
    QTest::addColumn<QString>("loaded"); // the note it comes back as; "-" for no copy at all
    QTest::addColumn<QString>("savedAs"); // the key Ctrl+S then stores it under
    QTest::addColumn<bool>("previous"); // in the format of the version before the journal

    QTest::newRow("stored note") << K2 << false << K2 << K2 << false;
    QTest::newRow("new note") << u""_qs << false << u""_qs << KN << false;
    QTest::newRow("note removed since") << Gone << false << u""_qs << KN << false;
    QTest::newRow("another store's copy") << K2 << true << u"-"_qs << u""_qs << false;
    QTest::newRow("the previous version's copy") << K2 << false << K2 << K2 << true;
}

void TestRecovery::startPutsCopyBack()
{
    QFETCH(QString, key);
    QFETCH(bool, otherStore);
    QFETCH(QString, loaded);
    QFETCH(QString, savedAs);
    QFETCH(bool, previous);

    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast(), false);
    QVERIFY2(h, qPrintable(error));
    h->clock.time = QDateTime::fromString(u"2024-03-05T10:00:00"_qs, Qt::ISODate);
    const QString text = u"recovered\r\n第二行 😀"_qs;
    TempStore other;
    const QString leftBy = otherStore ? other.path() : h->temp.path();
    const Result<RecoveryFile> file = RecoveryFile::forStore(leftBy);
    QVERIFY(file);
    if (previous) {
        QFile raw(file->path());
        QVERIFY(raw.open(QIODevice::WriteOnly));
        const QByteArray k = key.toUtf8();
        const QByteArray t = text.toUtf8();
        raw.write("tavrin recovery 2\nkey utf-8 " + QByteArray::number(k.size()) + '\n' + k
                  + "\ntext utf-8 " + QByteArray::number(t.size()) + '\n' + t + '\n');
    } else {
        QVERIFY(file->write({ key, text }));
    }
    QVERIFY(h->build());
    const QByteArray before = FileDigest(h->temp.path());

    const bool restored = h->session->restoreUnsaved();
    if (loaded == u"-") {
        QVERIFY(!restored);
        QVERIFY(h->dialogs.notices.isEmpty());
        QVERIFY(h->editor.peek().isEmpty());
        QVERIFY(file->exists());
        return;
    }
    QVERIFY(restored);
    QCOMPARE(h->dialogs.notices, QList { Dialogs::Notice::TextRecovered });
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QCOMPARE(h->editor.peek(), text);
    QCOMPARE(h->pub->curFile(), loaded);
    QVERIFY(h->pub->isDirty());
    QVERIFY(h->caption.caption.endsWith(u'*'));
    QCOMPARE(h->boldRows(),
             loaded.isEmpty() ? QList<int> {} : QList { h->model().findKey(loaded) });
    // Nothing stored yet, and the copy stays until the text is.
    QCOMPARE(FileDigest(h->temp.path()), before);
    // Rewritten under the note it came back as; never gone in between.
    const std::optional<RecoveredText> kept = RecoveredText { loaded, text };
    std::optional<RecoveredText> seen;
    for (QDeadlineTimer until(10000);
         (seen = CopyOf(h->temp.path())) != kept && !until.hasExpired();) {
        QVERIFY2(seen, "the copy went away before its text was stored");
        QTest::qWait(20);
    }
    QVERIFY2(seen == kept, Describe(seen));

    h->ctrlS();
    QCOMPARE(h->storedText(savedAs), text);
    QCOMPARE(h->storedKeys().size(), savedAs == K2 ? 3 : 4);
    QTRY_VERIFY_WITH_TIMEOUT(!file->exists(), 10000);
}

void TestRecovery::copyIsPrivate()
{
    const mode_t umask = ::umask(0);
    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->run(u"click:1 type:secret"_qs);
    QVERIFY(h->session->recovery().flush());
    ::umask(umask);
    const Result<RecoveryFile> file = RecoveryFile::forStore(h->temp.path());
    QVERIFY(file);
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(file->path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(file->path()).absolutePath()).constData(), &info),
             0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

void TestRecovery::copyCarriesAnyKey_data()
{
    QTest::addColumn<QString>("key"); // of a note another program stored
    QTest::addColumn<QString>("typed");

    QTest::newRow("a line break in the key") << u"evil\nkey"_qs << u" more"_qs;
    QTest::newRow("CR LF and a trailing line break") << u"a\r\nb\n"_qs << u" more"_qs;
    QTest::newRow("a key that reads as the format")
        << u"x\ntext utf-8 3\nabc\n"_qs << u"\ntext utf-8 1\n"_qs;
}

// After a kill the text comes back to its own note, whatever its key holds.
void TestRecovery::copyCarriesAnyKey()
{
    QFETCH(QString, key);
    QFETCH(QString, typed);

    QString error;
    auto h = Harness::make({ { K1, T1 }, { key, u"body"_qs } }, &error, Fast());
    QVERIFY2(h, qPrintable(error));
    const int row = h->model().findKey(key);
    QVERIFY(row > 0);
    h->click(row);
    QCOMPARE(h->pub->curFile(), key);
    h->type(typed);
    const QString text = h->editor.peek();
    QVERIFY(h->session->recovery().flush());
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { key, text }));
    // As a kill leaves it: nothing stored, the copy on disk.
    h->unwire();

    QVERIFY(h->build());
    QVERIFY(h->session->restoreUnsaved());
    QVERIFY2(h->dialogs.messages.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QCOMPARE(h->pub->curFile(), key);
    QCOMPARE(h->editor.peek(), text);
    h->ctrlS();
    QCOMPARE(h->storedKeys().size(), 2);
    QCOMPARE(h->storedText(key), text);
}

void TestRecovery::copyReadsBackWhole_data()
{
    QTest::addColumn<QByteArray>("bytes"); // on disk; empty: what write makes of copy
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");

    const QString unpaired = u"a"_qs + QChar(0xD800) + u"b"_qs;
    QTest::newRow("an unpaired surrogate in the text")
        << QByteArray() << K1 << unpaired + u"\r\n中"_qs << true;
    QTest::newRow("an unpaired surrogate in the key")
        << QByteArray() << unpaired << u"text"_qs << true;
    QTest::newRow("NUL characters") << QByteArray() << u"k\0ey"_qs << u"\0\0"_qs << true;
    QTest::newRow("empty key and text") << QByteArray() << u""_qs << u""_qs << true;
    QTest::newRow("a byte-order mark first")
        << QByteArray() << u"\uFEFFkey"_qs << u"\uFEFF"_qs << true;
    // What the previous version wrote is still read.
    QTest::newRow("previous format") << QByteArray("tavrin recovery 1\nkey\nline\r\n\xe4\xb8\xad")
                                     << u"key"_qs << u"line\r\n中"_qs << true;
    QTest::newRow("previous format, not UTF-8")
        << QByteArray("tavrin recovery 1\nkey\nline\xff") << u""_qs << u""_qs << false;
    QTest::newRow("not UTF-8") << QByteArray(
        "tavrin recovery 2\nkey utf-8 1\nk\ntext utf-8 2\n\xc3\x28\n")
                               << u""_qs << u""_qs << false;
    QTest::newRow("a surrogate written as UTF-8")
        << QByteArray("tavrin recovery 2\nkey utf-8 1\nk\ntext utf-8 3\n\xed\xa0\x80\n") << u""_qs
        << u""_qs << false;
    QTest::newRow("more after the text")
        << QByteArray("tavrin recovery 2\nkey utf-8 1\nk\ntext utf-8 1\nt\nx") << u""_qs << u""_qs
        << false;
    QTest::newRow("a count with a sign")
        << QByteArray("tavrin recovery 2\nkey utf-8 +1\nk\ntext utf-8 1\nt\n") << u""_qs << u""_qs
        << false;
    QTest::newRow("another version")
        << QByteArray("tavrin recovery 3\nkey utf-8 1\nk\ntext utf-8 1\nt\n") << u""_qs << u""_qs
        << false;
    QTest::newRow("empty file") << QByteArray("") << u""_qs << u""_qs << false;
}

void TestRecovery::copyReadsBackWhole()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, readable);

    QTemporaryDir dir;
    const RecoveryFile file(dir.filePath(u"copy.recovery"_qs));
    if (bytes.isNull()) {
        QVERIFY(file.write({ key, text }));
    } else {
        QFile raw(file.path());
        QVERIFY(raw.open(QIODevice::WriteOnly));
        QCOMPARE(raw.write(bytes), bytes.size());
        raw.close();
    }
    const Result<std::optional<RecoveredText>> read = file.read();
    QCOMPARE(bool(read), readable);
    if (readable) {
        QVERIFY(*read);
        QCOMPARE((*read)->key, key);
        QCOMPARE((*read)->text, text);
    } else {
        QCOMPARE(read.error().kind, Error::Kind::RecoveryUnreadable);
    }
}

// A copy cut short anywhere (a full disk, a crash of the file system) is never taken for a
// shorter text.
void TestRecovery::copyCutAnywhereIsRefused()
{
    QTemporaryDir dir;
    const RecoveryFile file(dir.filePath(u"copy.recovery"_qs));
    QVERIFY(file.write({ u"key\n2"_qs, u"第一行\r\n😀 end"_qs }));
    QFile raw(file.path());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray whole = raw.readAll();
    raw.close();
    for (qsizetype size = 0; size < whole.size(); ++size) {
        QVERIFY(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(raw.write(whole.first(size)), size);
        raw.close();
        const Result<std::optional<RecoveredText>> read = file.read();
        QVERIFY2(!read, qPrintable(u"read whole when cut to "_qs + QString::number(size)));
    }
}

// A journal's first record and its changes as the bytes on disk.
QByteArray Journal(const RecoveredText &base, const QList<TextChange> &changes)
{
    QByteArray bytes = journal::start(base);
    for (const TextChange &c : changes)
        bytes += c.at < 0 ? journal::wholeText(c.inserted)
                          : journal::change(c.at, c.removed, c.inserted);
    return bytes;
}

std::optional<RecoveredText> ReadBytes(const QByteArray &bytes)
{
    const std::optional<journal::Replayed> read = journal::read(bytes);
    return read ? std::optional<RecoveredText>(read->text) : std::nullopt;
}

void TestRecovery::journalReplays_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QList<TextChange>>("changes"); // at -1: a whole text
    QTest::addColumn<QString>("text"); // what it replays to; "-": refused

    const QString pair = u"😀"_qs;
    const QString unpaired = QString(QChar(0xDC00));
    QTest::newRow("typing, a line break, a deletion")
        << u"ab"_qs << QList<TextChange> { { 1, 0, u"x"_qs }, { 3, 0, u"\r\n"_qs }, { 0, 1, {} } }
        << u"xb\r\n"_qs;
    QTest::newRow("any character")
        << u"\uFEFF"_qs
        << QList<TextChange> { { 1, 0, u"\0\r\n\n\r"_qs + unpaired }, { 0, 0, pair } }
        << pair + u"\uFEFF\0\r\n\n\r"_qs + unpaired;
    QTest::newRow("replacing all, then a whole text")
        << u"old"_qs << QList<TextChange> { { 0, 3, u"new"_qs }, { -1, 0, u"whole"_qs } }
        << u"whole"_qs;
    QTest::newRow("half a pair taken away")
        << pair << QList<TextChange> { { 1, 1, {} } } << pair.left(1);
    QTest::newRow("a change past the end")
        << u"ab"_qs << QList<TextChange> { { 1, 2, {} } } << u"-"_qs;
    QTest::newRow("a change after the end")
        << u"ab"_qs << QList<TextChange> { { 3, 0, u"x"_qs } } << u"-"_qs;
}

void TestRecovery::journalReplays()
{
    QFETCH(QString, base);
    QFETCH(QList<TextChange>, changes);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const RecoveryFile file(dir.filePath(u"copy.recovery"_qs));
    QFile raw(file.path());
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write(Journal({ K1, base }, changes));
    raw.close();
    const Result<std::optional<RecoveredText>> read = file.read();
    if (text == u"-") {
        QVERIFY(!read);
        QCOMPARE(read.error().kind, Error::Kind::RecoveryUnreadable);
    } else {
        QVERIFY(read && *read);
        QCOMPARE(**read, (RecoveredText { K1, text }));
    }
}

// Cut anywhere, it reads as the text up to its last whole record (the process killed while it
// appended), or not at all when even the first is cut. Damage before the last record refuses it
// whole: the changes after it cannot be put on a text that is not theirs.
void TestRecovery::journalCutOrDamaged()
{
    const RecoveredText base { u"key\n"_qs, u"第一行\r\n"_qs };
    const QList<TextChange> changes { { 5, 0, u"a"_qs }, { 0, 1, {} }, { 5, 0, u"😀"_qs } };
    const QStringList states { u"第一行\r\n"_qs, u"第一行\r\na"_qs, u"一行\r\na"_qs,
                               u"一行\r\na😀"_qs };
    QList<qsizetype> ends { journal::start(base).size() };
    for (qsizetype i = 0; i < changes.size(); ++i)
        ends << Journal(base, changes.first(i + 1)).size();
    const QByteArray whole = Journal(base, changes);
    for (qsizetype size = 0; size <= whole.size(); ++size) {
        const qsizetype kept = std::upper_bound(ends.begin(), ends.end(), size) - ends.begin();
        const std::optional<RecoveredText> read = ReadBytes(whole.first(size));
        const std::optional<RecoveredText> expected = kept == 0
            ? std::nullopt
            : std::optional<RecoveredText>({ base.key, states[kept - 1] });
        QVERIFY2(read == expected, qPrintable(u"cut to "_qs + QString::number(size)));
        // The same cut in the room kept after the records.
        QVERIFY2(ReadBytes(whole.first(size) + QByteArray(64, '\0')) == expected,
                 qPrintable(u"cut to "_qs + QString::number(size) + u" before zeros"_qs));
    }
    // Zeros where the file system had not yet put the last bytes.
    QCOMPARE(ReadBytes(whole + QByteArray(4096, '\0')),
             (RecoveredText { base.key, states.last() }));
    // Any byte of a record before the last changed.
    for (qsizetype i = ends[0]; i < ends[ends.size() - 2]; ++i) {
        QByteArray damaged = whole;
        damaged[i] = char(damaged[i] ^ 0x10);
        QVERIFY2(!ReadBytes(damaged), qPrintable(u"read with byte "_qs + QString::number(i)));
    }
}

// Appended through the room reserved ahead, and past it, small records and one too big for it:
// the file reads back as every record at every step, and holds exactly the records once let go.
void TestRecovery::journalAppendedExactly()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"copy.recovery"_qs));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const RecoveredText base { u"key"_qs, u"ab"_qs };
    QByteArray expected = journal::start(base);
    QVERIFY(::write(fd, expected.constData(), std::size_t(expected.size())) == expected.size());
    QString text = base.text;
    const auto onDisk = [&] {
        QFile raw(QString::fromUtf8(path));
        return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
    };
    {
        JournalAppend append;
        append.start(fd, expected.size());
        const QString big(qsizetype(JournalAppend::Room), u'大');
        for (int i = 0; i < 12000; ++i) {
            const QString inserted = i == 7000 ? big : QString(QChar(u'a' + i % 26));
            const qsizetype at = i % (text.size() + 1);
            const QByteArray record = journal::change(at, 0, inserted);
            QVERIFY(append.append(record.constData(), std::size_t(record.size())));
            expected += record;
            text.insert(at, inserted);
            if (i % 3000 == 0 || i == 7000) {
                const QByteArray bytes = onDisk();
                QVERIFY(bytes.startsWith(expected));
                QCOMPARE(ReadBytes(bytes), (RecoveredText { base.key, text }));
            }
        }
        QCOMPARE(append.end(), expected.size());
    }
    QCOMPARE(onDisk(), expected);
    ::close(fd);
}

// Every change is in the file as soon as the editor made it: a kill right after loses nothing.
void TestRecovery::journalHoldsEveryChange()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->click(2);
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);
    const QString unpaired = QString(QChar(0xD800));
    for (const QString &key : { u"a"_qs, u"\r\n"_qs, u"😀"_qs, u"\0"_qs, u"\uFEFF"_qs, unpaired }) {
        h->type(key);
        QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K2, h->editor.peek() }));
    }
    h->editor.setText(u"all new"_qs);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K2, u"all new"_qs }));
    // Emptied: nothing to keep; typed again: kept again.
    h->editor.setText(QString());
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);
    h->type(u"b"_qs);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K2, u"b"_qs }));
}

// A journal that has grown is folded into one of the whole text, the changes made meanwhile
// carried over.
void TestRecovery::journalFolds()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->click(1);
    h->type(u"x"_qs);
    const Result<RecoveryFile> file = RecoveryFile::forStore(h->temp.path());
    QVERIFY(file);
    const auto records = [&] {
        QFile raw(file->path());
        return raw.open(QIODevice::ReadOnly) ? journal::read(raw.readAll()) : std::nullopt;
    };
    QCOMPARE(records()->records, 1);
    // One change past the size that folds; two more while the fold is being made.
    h->type(QString(EditJournal::FoldBytes / 2, u'y'));
    h->type(u"1"_qs);
    h->type(u"2"_qs);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K1, h->editor.peek() }));
    h->session->recovery().settle();
    QCOMPARE(records()->records, 3);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K1, h->editor.peek() }));
    h->type(u"3"_qs);
    QCOMPARE(records()->records, 4);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K1, h->editor.peek() }));
    // Nothing left beside it.
    QCOMPARE(
        QDir(QFileInfo(file->path()).absolutePath())
            .entryList({ QFileInfo(file->path()).fileName() + u"*"_qs }, QDir::Files | QDir::Hidden)
            .size(),
        1);
}

// A journal the disk cannot take is neither written again whole nor told of on the log at every
// key; once there is room it holds the text again within the retry, without another key.
void TestRecovery::fullDiskNotWrittenEveryKey()
{
    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->click(2);
    const QString text(64 * 1024, u'长'); // 192 KB as UTF-8
    const int keys = 50;
    journalWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepJournalWarnings);
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });
    FileSizeLimit full(64 * 1024);
    QVERIFY(full.ok());
    h->editor.setText(text);
    const qint64 before = BytesWritten();
    QVERIFY(before >= 0);
    for (int i = 0; i < keys; ++i)
        h->type(u"x"_qs);
    const qint64 written = BytesWritten() - before;
    QVERIFY2(written < 64 * 1024, qPrintable(QString::number(written)));
    QCOMPARE(journalWarnings.size(), 1);
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);

    full.lift();
    QTRY_COMPARE_WITH_TIMEOUT(CopyOf(h->temp.path()), (RecoveredText { K2, h->editor.peek() }),
                              3 * EditJournal::RetryMs);
    h->type(u"y"_qs);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K2, h->editor.peek() }));
    QCOMPARE(journalWarnings.size(), 1);
}

// A journal the disk cannot take is said on the status line when it fails, with why, once for its
// whole run of failures (every key, every retry); once the journal holds the text again, that is
// said once. A text stored meanwhile is at no risk: nothing is said of it.
void TestRecovery::unkeptTextSaidOnce()
{
    using Note = StatusLine::Note;
    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    const QtMessageHandler previous = qInstallMessageHandler(KeepJournalWarnings);
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });
    h->click(2);
    constexpr qint64 limit = 64 * 1024;
    const QString text(limit, u'长'); // 192 KB as UTF-8
    // The text given in one change the journal cannot take, then keys on until so many retries
    // each wrote what the limit lets through.
    const auto failAWhile = [&](int retries) {
        FileSizeLimit full(limit);
        QVERIFY(full.ok());
        h->editor.setText(text);
        const qint64 before = BytesWritten();
        QDeadlineTimer deadline((retries + 1) * EditJournal::RetryMs + EditJournal::RetryMs / 2);
        do {
            h->type(u"x"_qs);
            QTest::qWait(20);
        } while (BytesWritten() - before < retries * limit && !deadline.hasExpired());
        QVERIFY2(BytesWritten() - before >= retries * limit,
                 qPrintable(QString::number(BytesWritten() - before)));
    };

    failAWhile(2);
    QCOMPARE(h->status.shown, QList { Note::RecoveryUnwritable });
    QCOMPARE(h->status.why, QList { Error::Refusal::TooLarge });
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(h->status.shown,
                              (QList { Note::RecoveryUnwritable, Note::RecoveryKeptAgain }),
                              3 * EditJournal::RetryMs);
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K2, h->editor.peek() }));
    h->type(u"y"_qs);
    QCOMPARE(h->status.shown.size(), 2);

    // A run of its own; stored before the retry, nothing is left to keep or to say.
    failAWhile(0);
    QCOMPARE(h->status.shown.size(), 3);
    QCOMPARE(h->status.shown.back(), Note::RecoveryUnwritable);
    h->ctrlS();
    QCOMPARE(h->storedText(K2), h->editor.peek());
    QTest::qWait(EditJournal::RetryMs + 500);
    QCOMPARE(h->status.shown.size(), 3);
    QCOMPARE(CopyOf(h->temp.path()), std::nullopt);
}

void TestRecovery::unreadableCopyKeptAside_data()
{
    QTest::addColumn<QByteArray>("bytes"); // of the copy; empty: a symbolic link to a file
    QTest::newRow("cut short") << QByteArray("tavrin recovery 2\nkey utf-8 0\n\ntext utf-8 99\nab");
    QTest::newRow("not UTF-8") << QByteArray("tavrin recovery 1\n\nunsaved \xff\xfe text");
    QTest::newRow("another version") << QByteArray("tavrin recovery 9\nwhatever\n");
    QTest::newRow("a symbolic link") << QByteArray();
}

// Reported, never restored as replacement characters, and kept as it was where no later copy
// replaces it.
void TestRecovery::unreadableCopyKeptAside()
{
    QFETCH(QByteArray, bytes);

    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast(), false);
    QVERIFY2(h, qPrintable(error));
    const Result<RecoveryFile> file = RecoveryFile::forStore(h->temp.path());
    QVERIFY(file);
    QTemporaryDir outside;
    const QString target = outside.filePath(u"elsewhere"_qs);
    QFile raw(bytes.isEmpty() ? target : file->path());
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write(bytes.isEmpty() ? QByteArray("tavrin recovery 2\nkey utf-8 0\n\ntext utf-8 1\nx\n")
                              : bytes);
    raw.close();
    const QByteArray before = FileDigest(raw.fileName());
    if (bytes.isEmpty())
        QVERIFY(QFile::link(target, file->path()));
    QVERIFY(h->build());

    QVERIFY(!h->session->restoreUnsaved());
    QCOMPARE(h->dialogs.errors.size(), 1);
    QCOMPARE(h->dialogs.errors[0].kind, Error::Kind::RecoveryUnreadable);
    QVERIFY(h->editor.peek().isEmpty());
    QVERIFY(!h->pub->isDirty());
    const QString aside = h->dialogs.errors[0].path;
    QVERIFY2(aside != file->path()
                 && QFileInfo(aside).absolutePath() == QFileInfo(file->path()).absolutePath(),
             qPrintable(aside));
    QVERIFY(!file->exists());
    if (bytes.isEmpty())
        QCOMPARE(QFileInfo(aside).symLinkTarget(), target);
    QCOMPARE(FileDigest(bytes.isEmpty() ? target : aside), before);

    // The next copy goes to its own place and leaves the kept one alone.
    h->run(u"click:1 type:new"_qs);
    QVERIFY(h->session->recovery().flush());
    QCOMPARE(CopyOf(h->temp.path()), (RecoveredText { K1, T1 + u"new"_qs }));
    QCOMPARE(FileDigest(bytes.isEmpty() ? target : aside), before);
    QVERIFY(QFileInfo(aside).isSymLink() == bytes.isEmpty());
}

void TestRecovery::endWithRefusedSave_data()
{
    QTest::addColumn<QString>("how"); // close or unattended
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("answer"); // to "close anyway?"
    QTest::addColumn<bool>("ends");

    QTest::newRow("close, stored") << u"close"_qs << false << false << true;
    QTest::newRow("close refused, stay") << u"close"_qs << true << false << false;
    QTest::newRow("close refused, close anyway") << u"close"_qs << true << true << true;
    QTest::newRow("unattended, stored") << u"unattended"_qs << false << false << true;
    QTest::newRow("unattended, refused") << u"unattended"_qs << true << false << true;
}

void TestRecovery::endWithRefusedSave()
{
    QFETCH(QString, how);
    QFETCH(bool, refused);
    QFETCH(bool, answer);
    QFETCH(bool, ends);

    QString error;
    auto h = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(h, qPrintable(error));
    const QString path = h->temp.path();
    h->run(u"click:2 type:unsaved"_qs);
    const QString typed = h->editor.peek();
    OtherProcess other;
    if (refused)
        QVERIFY2(other.hold(path, u"immediate"_qs), qPrintable(other.output()));
    h->dialogs.answers << answer;

    bool ended = true;
    if (how == u"close")
        ended = h->session->closeRequested();
    else
        QCOMPARE(bool(h->session->endUnattended()), !refused);
    QCOMPARE(ended, ends);
    QCOMPARE(h->dialogs.questions.size(), how == u"close" && refused ? 1 : 0);
    if (!h->dialogs.questions.isEmpty())
        QCOMPARE(h->dialogs.questions.first(), Dialogs::Question::CloseUnsaved);
    // A refused close says why; an unattended end has no one to tell.
    QCOMPARE(h->dialogs.messages.size(), how == u"close" && refused ? 1 : 0);
    if (!ends) {
        QCOMPARE(h->editor.peek(), typed);
        QVERIFY(h->pub->isDirty());
        return;
    }
    // The session ends here: what it leaves is all there is.
    h->unwire();
    if (refused) {
        QCOMPARE(CopyOf(path), (RecoveredText { K2, typed }));
        QVERIFY2(other.release(), qPrintable(other.output()));
        QCOMPARE(StoredText(path, K2), T2);
    } else {
        QCOMPARE(CopyOf(path), std::nullopt);
        QCOMPARE(StoredText(path, K2), typed);
    }
}

// With nowhere to keep the copy, closing anyway after a refused save would lose the text: the
// close is refused too, and the start said that no copy can be kept.
void TestRecovery::closeWithoutStateFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString notAFolder = dir.filePath(u"state"_qs);
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    std::unique_ptr<Harness> h;
    {
        const EnvSetting stateHome("XDG_STATE_HOME", notAFolder);
        // The lock goes there instead.
        const EnvSetting runtime("XDG_RUNTIME_DIR", dir.path());
        h = Harness::make(ThreeNotes(), &error, Fast());
    }
    QVERIFY2(h, qPrintable(error));
    QVERIFY(h->session->recoveryUnusable());
    QCOMPARE(h->session->recoveryUnusable()->kind, Error::Kind::StateFolderBlocked);

    h->run(u"click:2 type:unsaved"_qs);
    const QString typed = h->editor.peek();
    OtherProcess other;
    QVERIFY2(other.hold(h->temp.path(), u"immediate"_qs), qPrintable(other.output()));
    h->dialogs.answers << true;
    QVERIFY(!h->session->closeRequested());
    QCOMPARE(h->dialogs.questions, QList { Dialogs::Question::CloseUnsaved });
    QCOMPARE(h->dialogs.errors.size(), 2);
    QCOMPARE(h->dialogs.errors[1].kind, Error::Kind::RecoveryUnwritable);
    QCOMPARE(h->editor.peek(), typed);
    QVERIFY(h->pub->isDirty());
}

void TestRecovery::secondSessionTurnedAway()
{
    QString error;
    auto first = Harness::make(ThreeNotes(), &error, Fast());
    QVERIFY2(first, qPrintable(error));
    const QString path = first->temp.path();
    first->run(u"click:1 type:mine"_qs);
    const QByteArray before = FileDigest(path);

    // Also when reached by another name: another spelling, a symbolic link, a hard link.
    const QString linked = first->temp.dir.filePath(u"linked.mdb"_qs);
    QVERIFY(QFile::link(path, linked));
    const QString other = first->temp.dir.filePath(u"other.mdb"_qs);
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    for (const QString &name :
         { path, QFileInfo(path).absolutePath() + u"/./"_qs + QFileInfo(path).fileName(), linked,
           other }) {
        Wiring second;
        const std::optional<Error> refused = second.wire(name);
        QVERIFY(refused);
        QCOMPARE(refused->kind, Error::Kind::StoreOpenElsewhere);
        QCOMPARE(refused->path, name);
    }
    QCOMPARE(FileDigest(path), before);

    // The first goes on as if alone, and once it is gone the store opens again.
    first->ctrlS();
    QVERIFY2(first->dialogs.messages.isEmpty(), qPrintable(first->dialogs.messages.join(u'\n')));
    first->unwire();
    Wiring again;
    const std::optional<Error> opened = again.wire(path);
    QVERIFY2(!opened, opened ? qPrintable(opened->detail) : "");
}

void TestRecovery::longTitleCutInCaption_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");

    const QString a299(299, u'a');
    QTest::newRow("short") << u"short title"_qs << u"short title"_qs;
    QTest::newRow("exactly the limit") << QString(300, u'b') << QString(300, u'b');
    QTest::newRow("six million characters")
        << QString(6'000'000, u'长') << QString(300, u'长') + u'…';
    QTest::newRow("a surrogate pair across the cut") << a299 + u"😀tail"_qs << a299 + u'…';
    QTest::newRow("an accent across the cut") << a299 + u"e\u0301tail"_qs << a299 + u'…';
}

void TestRecovery::longTitleCutInCaption()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);

    QString error;
    auto h = Harness::make({ { K1, title + u"\r\nbody"_qs } }, &error, Fast());
    QVERIFY2(h, qPrintable(error));
    h->click(1);
    QCOMPARE(h->editor.peek(), title + u"\r\nbody"_qs);
    QCOMPARE(h->caption.caption, u"当前文档 - "_qs + K1 + u" : "_qs + shown);
    h->type(u"x"_qs);
    QVERIFY(h->caption.caption.endsWith(shown + u'*'));
    // Only the caption is cut.
    QCOMPARE(h->storedRows().front().title, title);
}

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
