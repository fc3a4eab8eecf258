// What the real program says when the store fails it, for a table of real failures: at start-up
// and on saving and opening a note. Each message says in Chinese what happened and what to do and
// names the file; the engine's own words go to the box's details, never to its main line.

#include "../editing/storelock.h"
#include "../reliability/faultvfs.h"
#include "envsetting.h"
#include "fakemessageboxes.h"
#include "ownconnection.h"
#include "session/session.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "ui/mainwindow.h"
#include "ui/messages.h"
#include "ui/notelistview.h"
#include "ui/startup.h"
#include "ui/texteditor.h"
#include "windowtest.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

const auto Key = u"2009-06-21-12-46-24.txt"_s;
const auto Text = u"stored\r\nnote"_s;
const char *const VfsName = "tavrin-messages-fault";

// The message without the words it may hold that are no one's English: the store's file name
// and folder, the program's name, the table's and columns' names, an option, a key.
QString WithoutNames(QString message, const QString &folder)
{
    message.remove(QDir::toNativeSeparators(folder));
    message.remove(QRegularExpression(
        QStringLiteral("db\\.mdb|Tavrin|allfiles|f_[a-z]+|Ctrl\\+S|--store|[0-9a-z]+\\.txt")));
    return message;
}

// Moves SQLite's file change counter on, so that a connection's cached pages count as stale.
bool BumpChangeCounter(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(24))
        return false;
    QByteArray counter = f.read(4);
    if (counter.size() != 4 || !f.seek(24))
        return false;
    counter[3] = char(counter[3] + 1);
    return f.write(counter) == 4;
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUpFailure_data();
    void startUpFailure();
    void refusedSave_data();
    void refusedSave();
    void refusedOpen();
    void noteGone();
    void stateFolderLinkSaidOnce_data();
    void stateFolderLinkSaidOnce();
    void folderReadLocked_data();
    void folderReadLocked();
    void storeWarning_data();
    void storeWarning();
    void savedOtherwise_data();
    void savedOtherwise();
    void folderRefused_data();
    void folderRefused();
    void recoveryUnwritableSaysWhy_data();
    void recoveryUnwritableSaysWhy();
    void folderMassDelete_data();
    void folderMassDelete();
    void everyKindSaid();

private:
    QString folder() const { return m_dir->path(); }
    QString storePath() const { return m_dir->filePath(NoteStore::FileName); }
    void makeStore();
    bool start(int busyTimeoutMs = 2000, bool faultVfs = false);
    // The one message shown: its main line names the store and its folder, says what to do
    // and holds no English (but for names, which may be the store's own); its details hold the
    // engine's words.
    void checkMessage(const QStringList &says, const QString &details,
                      const QStringList &names = {});
    // A store whose table is made by sql, with a hundred notes k000.txt … k099.txt.
    void makeStoreWithTable(const QString &sql);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_home;
    FakeMessageBoxes m_boxes;
    std::unique_ptr<Program> m_program;
    FaultVfs m_vfs { VfsName };
};

void TestMessages::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    m_home = QDir::currentPath();
    QVERIFY2(m_vfs.registered(), "the fault VFS did not register");
}

void TestMessages::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_boxes = FakeMessageBoxes();
}

void TestMessages::cleanup()
{
    m_program.reset();
    m_vfs.heal();
    QDir::setCurrent(m_home);
    m_dir.reset();
}

void TestMessages::makeStore()
{
    const auto made = createEmptyStore(storePath());
    QVERIFY2(made, qPrintable(made.error().detail));
    const auto opened = NoteStore::OpenStore(storePath());
    QVERIFY2(opened, qPrintable(opened.error().detail));
    const auto s = (*opened)->InsertNote(Key, Text);
    QVERIFY2(s, qPrintable(s.error().detail));
}

bool TestMessages::start(int busyTimeoutMs, bool faultVfs)
{
    NoteStore::OpenOptions options;
    options.busyTimeoutMs = busyTimeoutMs;
    if (faultVfs)
        options.vfs = QString::fromLatin1(VfsName);
    m_program = StartUp(m_boxes, storePath(), options);
    if (!m_program)
        return false;
    m_program->window->show();
    return QTest::qWaitForWindowExposed(m_program->window.get()) && ListRead(*m_program);
}

void TestMessages::checkMessage(const QStringList &says, const QString &details,
                                const QStringList &names)
{
    QCOMPARE(m_boxes.messages.size(), 1);
    QCOMPARE(m_boxes.details.size(), 1);
    const QString message = m_boxes.messages.first();
    QVERIFY2(message.contains(NoteStore::FileName), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(folder())), qPrintable(message));
    for (const QString &piece : says)
        QVERIFY2(message.contains(piece), qPrintable(piece + u" not in: "_s + message));
    // Every message ends on what to do: "请…" (please …).
    QVERIFY2(message.contains(u'请'), qPrintable(message));
    QString rest = WithoutNames(message, folder());
    for (const QString &name : names)
        rest.remove(name);
    QVERIFY2(!rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(rest));
    if (details.isEmpty())
        QVERIFY2(m_boxes.details.first().isEmpty(), qPrintable(m_boxes.details.first()));
    else
        QVERIFY2(m_boxes.details.first().contains(details), qPrintable(m_boxes.details.first()));
}

void TestMessages::startUpFailure_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QString>("details"); // a piece of the engine's words; empty for none
    QTest::newRow("missing") << "none" << QStringList { u"找不到数据库文件"_s } << "";
    QTest::newRow("a folder in its place")
        << "folder" << QStringList { u"不是一个文件"_s, u"移走"_s } << "";
    QTest::newRow("not a database")
        << "text" << QStringList { u"不是 Tavrin 能用的数据库"_s, u"没有改动"_s, u"备份"_s }
        << "file is not a database";
    QTest::newRow("no allfiles") << "empty" << QStringList { u"没有文档表 allfiles"_s } << "";
    QTest::newRow("a column missing")
        << "columns" << QStringList { u"缺少列 f_more, f_istop, f_tag"_s } << "";
    QTest::newRow("in use by another program")
        << "exclusive" << QStringList { u"正被其他程序占用"_s, u"关闭"_s } << "database is locked";
    QTest::newRow("a table without rowid")
        << "without rowid" << QStringList { u"是 WITHOUT ROWID 表"_s, u"没有改动"_s }
        << "no such column: rowid";
}

// Start-up stops with one message, and nothing of the folder changed.
void TestMessages::startUpFailure()
{
    QFETCH(QString, setup);
    std::unique_ptr<StoreLock> lock;
    if (setup == u"folder") {
        QVERIFY(QDir(folder()).mkdir(NoteStore::FileName));
    } else if (setup == u"text" || setup == u"empty") {
        QFile f(storePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (setup == u"text")
            f.write("just some text, not SQLite\n");
    } else if (setup == u"columns") {
        QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
            return QSqlQuery(db).exec(u"CREATE TABLE allfiles (f_filename TEXT, f_title TEXT)"_s);
        }));
    } else if (setup == u"without rowid") {
        QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
            return QSqlQuery(db).exec(
                u"CREATE TABLE allfiles (f_filename TEXT PRIMARY KEY, f_title TEXT, f_more TEXT, "
                "f_istop INTEGER, f_tag TEXT) WITHOUT ROWID"_s);
        }));
    } else if (setup == u"exclusive") {
        makeStore();
        lock = std::make_unique<StoreLock>(storePath(), u"EXCLUSIVE"_s);
        QVERIFY2(lock->held, qPrintable(lock->error));
    }

    QVERIFY(!start(50));
    QFETCH(QStringList, says);
    QFETCH(QString, details);
    checkMessage(says, details,
                 setup == u"without rowid" ? QStringList { u"WITHOUT ROWID"_s } : QStringList());
}

void TestMessages::refusedSave_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QString>("details");
    const QString kept = u"没有丢失"_s;
    QTest::newRow("locked by another program")
        << "lock" << QStringList { kept, u"正被其他程序占用"_s, u"再保存"_s }
        << "database is locked";
    QTest::newRow("disk full") << "full" << QStringList { kept, u"磁盘已满"_s, u"再保存"_s }
                               << "database or disk is full";
    QTest::newRow("read-only") << "readonly" << QStringList { kept, u"只能读取"_s, u"可以写入"_s }
                               << "readonly database";
    QTest::newRow("write error below the engine")
        << "io" << QStringList { kept, u"读写磁盘时出错"_s, u"检查磁盘"_s } << "disk I/O error";
    QTest::newRow("damaged") << "damaged"
                             << QStringList { kept, u"已损坏"_s, u"复制到别处"_s, u"备份"_s }
                             << "malformed";
}

// Ctrl+S on a changed note the store refuses: told why and what to do, the text kept.
void TestMessages::refusedSave()
{
    QFETCH(QString, fault);
    makeStore();
    QVERIFY(start(50, fault == u"io"));
    Session &session = *m_program->session;
    session.list().MoveBack(); // loads the note
    auto *editor = m_program->window->findChild<TextEditor *>(u"Text1"_s);
    QVERIFY(editor);
    editor->setFocus();
    const QString typed = QString(20000, u'w'); // new pages, whatever room the file has
    editor->insertText(0, typed);
    QVERIFY(session.editing().isDirty());

    std::unique_ptr<StoreLock> lock;
    if (fault == u"lock") {
        lock = std::make_unique<StoreLock>(storePath(), u"IMMEDIATE"_s);
        QVERIFY2(lock->held, qPrintable(lock->error));
    } else if (fault == u"full") {
        QString pages;
        QVERIFY(ExecOn(session.store(), u"PRAGMA page_count"_s, &pages));
        QVERIFY(ExecOn(session.store(), u"PRAGMA max_page_count = "_s + pages));
    } else if (fault == u"readonly") {
        // The engine's own refusal of a store that takes no writes, as for a read-only file.
        QVERIFY(ExecOn(session.store(), u"PRAGMA query_only = ON"_s));
    } else if (fault == u"io") {
        m_vfs.failAfter(FaultVfs::Op::Write, 0, SQLITE_IOERR_WRITE);
    } else if (fault == u"damaged") {
        QString root, pageSize;
        QVERIFY(ExecOn(session.store(),
                       u"SELECT rootpage FROM sqlite_master WHERE name = 'allfiles'"_s, &root));
        QVERIFY(ExecOn(session.store(), u"PRAGMA page_size"_s, &pageSize));
        QVERIFY(SmashPage(storePath(), root.toLongLong(), pageSize.toLongLong()));
        QVERIFY(BumpChangeCounter(storePath()));
    }

    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QFETCH(QStringList, says);
    QFETCH(QString, details);
    checkMessage(says, details);
    QCOMPARE(editor->text(), typed + Text);
    QVERIFY(session.editing().isDirty());
}

// Opening a note while another program keeps even readers out.
void TestMessages::refusedOpen()
{
    makeStore();
    QVERIFY(start(50));
    StoreLock lock(storePath(), u"EXCLUSIVE"_s);
    QVERIFY2(lock.held, qPrintable(lock.error));
    m_program->session->list().MoveBack();
    checkMessage({ u"无法从"_s, u"读取所选文本"_s, u"正被其他程序占用"_s, u"再打开"_s },
                 u"database is locked"_s);
    QCOMPARE(m_program->window->findChild<TextEditor *>(u"Text1"_s)->text(), QString());
}

// Opening a listed note that another program deleted meanwhile.
void TestMessages::noteGone()
{
    makeStore();
    QVERIFY(start());
    auto *editor = m_program->window->findChild<TextEditor *>(u"Text1"_s);
    QTest::keyClicks(editor, u"kept"_s);
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(u"DELETE FROM allfiles"_s);
    }));
    m_program->session->list().MoveBack();
    checkMessage({ u"所选的文本已不在"_s, u"可能已被其他程序删除"_s, u"列表已经刷新"_s }, {});
    QCOMPARE(editor->text(), u"kept"_s);
    QCOMPARE(m_program->session->model().count(), 0);
}

void TestMessages::stateFolderLinkSaidOnce_data()
{
    QTest::addColumn<QString>("link"); // under the test's folder, pointing nowhere
    QTest::addColumn<QString>("stateHome"); // XDG_STATE_HOME, under the test's folder
    QTest::newRow("XDG_STATE_HOME") << u"state"_s << u"state"_s;
    QTest::newRow("its tavrin folder") << u"state/tavrin"_s << u"state"_s;
}

// A state folder that is a dangling link, with a notes folder set: the start-up warning is said
// once, though the notes folder asks for the state folder too.
void TestMessages::stateFolderLinkSaidOnce()
{
    QFETCH(QString, link);
    QFETCH(QString, stateHome);
    makeStore();
    QVERIFY(QDir().mkpath(QFileInfo(folder() + u"/"_s + link).absolutePath()));
    QVERIFY(QFile::link(folder() + u"/nowhere"_s, folder() + u"/"_s + link));
    const EnvSetting state("XDG_STATE_HOME", folder() + u"/"_s + stateHome);
    QVERIFY(start());
    QCOMPARE(m_boxes.messages.size(), 1);
    const QString warning = m_boxes.messages.first();
    QVERIFY2(warning.contains(u"符号链接"_s), qPrintable(warning));
    m_program->session->setNotesFolder(folder() + u"/笔记"_s);
    QTest::qWait(200);
    QCOMPARE(m_boxes.messages, QStringList { warning });
}

void TestMessages::folderReadLocked_data()
{
    QTest::addColumn<bool>("fromStart"); // the store held before the folder's first sync
    QTest::newRow("held at the first sync") << true;
    QTest::newRow("held twice while in step") << false;
}

// The notes folder's background reads refused by another program's lock: one message, which
// speaks of the folder's sync and not of a selection, and the sync carries on by itself once the
// store is free again.
void TestMessages::folderReadLocked()
{
    QFETCH(bool, fromStart);
    makeStore();
    QVERIFY(start(50));
    const QString notes = folder() + u"/笔记"_s;
    Session &session = *m_program->session;
    const auto land = [&](int day) {
        QFile f(notes + u"/2010-01-%1-00-00-00.txt"_s.arg(day, 2, 10, QChar(u'0')));
        return f.open(QIODevice::WriteOnly) && f.write("from the folder") > 0;
    };
    const auto heldWhile = [&](const std::function<void()> &meanwhile) {
        StoreLock lock(storePath(), u"EXCLUSIVE"_s);
        QVERIFY2(lock.held, qPrintable(lock.error));
        meanwhile();
        // Several retries' worth.
        QTest::qWait(4000);
    };
    if (fromStart) {
        QVERIFY(QDir().mkpath(notes));
        QVERIFY(QFile(notes + u"/.tavrin-folder"_s).open(QIODevice::WriteOnly));
        QVERIFY(land(1));
        heldWhile([&] { session.setNotesFolder(notes); });
    } else {
        session.setNotesFolder(notes);
        QTRY_VERIFY_WITH_TIMEOUT(session.folderSync() && session.folderSync()->inStep(), 10000);
        QTRY_VERIFY(QFile::exists(notes + u"/"_s + Key));
        for (int day = 1; day <= 2; ++day) {
            heldWhile([&] {
                QVERIFY(land(day));
                QTest::qWait(1500);
                QVERIFY(land(day + 10));
            });
            QTRY_COMPARE_WITH_TIMEOUT(session.model().count(), 1 + 2 * day, 40000);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(notes + u"/"_s + Key), 40000);
    QTRY_COMPARE_WITH_TIMEOUT(session.model().count(), fromStart ? 2 : 5, 40000);
    QCOMPARE(m_boxes.messages.size(), 1);
    const QString message = m_boxes.messages.first();
    QVERIFY2(message.contains(u"同步文件夹"_s) && message.contains(u"正被其他程序占用"_s)
                 && message.contains(u"自动再试"_s) && !message.contains(u"所选"_s),
             qPrintable(message));
}

void TestMessages::makeStoreWithTable(const QString &sql)
{
    QVERIFY(WithConnection(storePath(), [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        bool ok = true;
        for (const QString &statement : sql.split(u';', Qt::SkipEmptyParts))
            ok = ok && q.exec(statement);
        return ok
            && q.exec(
                u"WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 99) "
                "INSERT INTO allfiles SELECT printf('k%03d.txt', x), 'note', "
                "printf('marker%d ', x) || hex(zeroblob(1000)), 0, '' FROM n"_s);
    }));
}

void TestMessages::storeWarning_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QStringList>("names"); // the store's own words the message quotes
    QTest::addColumn<bool>("smash"); // a table page overwritten
    const QString table = u"CREATE TABLE allfiles (f_filename TEXT NOT NULL, f_title TEXT, f_more "
                          "%1, f_istop INTEGER NOT NULL DEFAULT 0, f_tag TEXT);"
                          "CREATE INDEX allfiles_list ON allfiles (f_istop DESC, f_filename "
                          "DESC, f_title);"_s;
    const QString unique = u"CREATE UNIQUE INDEX allfiles_key ON allfiles (f_filename);"_s;
    QTest::newRow("MEMO text column") << table.arg(u"MEMO"_s) + unique
                                      << QStringList { u"f_more（声明为 MEMO）"_s, u"存成数字"_s }
                                      << "" << QStringList { u"MEMO"_s } << false;
    // Root ignores file modes, but not an immutable file.
    QTest::newRow("read-only (immutable) file")
        << "immutable" << QStringList { u"只能读取"_s, u"可以写入"_s } << "" << QStringList {}
        << false;
    QTest::newRow("a key on two rows")
        << table.arg(u"TEXT"_s)
            + u"INSERT INTO allfiles VALUES ('k000.txt', 'again', 'again', 0, '')"_s
        << QStringList { u"不止一行"_s, u"k000.txt"_s } << "" << QStringList {} << false;
    QTest::newRow("damage only a full check finds")
        << table.arg(u"TEXT"_s) + unique
        << QStringList { u"已损坏"_s, u"已停止保存"_s, u".recover"_s, u"恢复.mdb"_s } << "Page"
        << QStringList { u"sqlite3"_s, u".recover"_s, u".mdb"_s } << true;
}

// A store that opens but is not as it should be: the window is built, then one message says so;
// damage behind the list's index is told once the background check finds it.
void TestMessages::storeWarning()
{
    QFETCH(QString, setup);
    const auto chattr = [this](const char *flag) {
        return QProcess::execute(u"chattr"_s, { QString::fromLatin1(flag), storePath() }) == 0;
    };
    std::optional<QScopeGuard<std::function<void()>>> mutableAgain;
    if (setup == u"immutable") {
        makeStore();
        if (!chattr("+i"))
            QSKIP("chattr +i needs root and a file system that keeps the flag");
        mutableAgain.emplace([&] { chattr("-i"); });
    } else {
        makeStoreWithTable(setup);
    }
    QFETCH(bool, smash);
    const bool damaged = smash;
    if (damaged) {
        QFile f(storePath());
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qsizetype at = f.readAll().indexOf("marker50 ");
        QVERIFY(at > 0);
        QVERIFY(SmashPage(storePath(), at / 4096 + 1, 4096));
    }
    QVERIFY(start());
    if (damaged) {
        QVERIFY(m_boxes.messages.isEmpty());
        m_program->session->checkStoreInBackground();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.messages.size(), 1, 20000);
    }
    QFETCH(QStringList, says);
    QFETCH(QString, details);
    QFETCH(QStringList, names);
    checkMessage(says, details, names);
}

void TestMessages::savedOtherwise_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("says");
    QTest::newRow("a MEMO column would store 007 as 7")
        << "memo" << QStringList { u"没有保存"_s, u"没有丢失"_s, u"f_more"_s, u"存成了数字"_s };
    QTest::newRow("another program changed the note")
        << "changed" << QStringList { Key, u"另存为新文档"_s };
}

// A save the store did not take as sent, and one that went to a new note.
void TestMessages::savedOtherwise()
{
    QFETCH(QString, fault);
    auto *editor = static_cast<TextEditor *>(nullptr);
    if (fault == u"memo") {
        makeStoreWithTable(u"CREATE TABLE allfiles (f_filename TEXT, f_title TEXT, f_more MEMO, "
                           "f_istop INTEGER, f_tag TEXT)"_s);
        QVERIFY(start());
        m_boxes = FakeMessageBoxes(); // the start-up's warning about the column
        editor = m_program->window->findChild<TextEditor *>(u"Text1"_s);
        QVERIFY(editor);
        editor->setFocus();
        QTest::keyClicks(editor, u"007"_s);
    } else {
        makeStore();
        QVERIFY(start());
        m_program->session->list().MoveBack();
        editor = m_program->window->findChild<TextEditor *>(u"Text1"_s);
        QVERIFY(editor);
        editor->setFocus();
        QTest::keyClicks(editor, u"mine "_s);
        QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
            return QSqlQuery(db).exec(u"UPDATE allfiles SET f_more = 'theirs'"_s);
        }));
    }
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    QFETCH(QStringList, says);
    checkMessage(says, {});
    QCOMPARE(m_program->session->editing().isDirty(), fault == u"memo");
    if (fault == u"changed") {
        const QString newKey = m_program->session->editing().curFile();
        QVERIFY(newKey != Key);
        QVERIFY2(m_boxes.messages.first().contains(newKey), qPrintable(newKey));
    }
}

void TestMessages::folderRefused_data()
{
    QTest::addColumn<Error::Refusal>("refusal");
    QTest::addColumn<QString>("says"); // in the message and in the status line
    QTest::newRow("full disk") << Error::Refusal::DiskFull << u"磁盘已满"_s;
    QTest::newRow("read-only") << Error::Refusal::ReadOnly << u"不能写入"_s;
}

void TestMessages::folderRefused()
{
    // One message for every file the folder refused: it names the folder, not one file, and the
    // status line does not say the folder is in step.
    QFETCH(Error::Refusal, refusal);
    QFETCH(QString, says);
    const QString notes = folder() + u"/笔记"_s;
    const Error e(Error::Kind::NotesFolderFileUnwritable, notes + u"/2026-12-25-08-14-02.txt"_s,
                  u"No space left on device"_s, refusal);
    const messages::Message m = messages::error(e);
    QVERIFY2(m.text.contains(QDir::toNativeSeparators(notes)), qPrintable(m.text));
    QVERIFY2(!m.text.contains(u"08-14-02"_s), qPrintable(m.text));
    QVERIFY2(m.text.contains(says), qPrintable(m.text));
    notesFolder::SyncReport report;
    report.errors.push_back(e);
    const QString status = messages::folderSynced(report, notes);
    QVERIFY2(status.contains(says), qPrintable(status));
    QVERIFY(status != messages::folderSynced({}, notes));
}

void TestMessages::recoveryUnwritableSaysWhy_data()
{
    QTest::addColumn<Error::Refusal>("refusal");
    QTest::addColumn<QString>("says"); // as the other messages say it; empty: no reason given
    QTest::newRow("full disk") << Error::Refusal::DiskFull << u"（磁盘已满）"_s;
    QTest::newRow("no memory") << Error::Refusal::NoMemory << u"（内存不足）"_s;
    QTest::newRow("file size limit") << Error::Refusal::TooLarge << u"（文件过大）"_s;
    QTest::newRow("unknown") << Error::Refusal::Other << QString();
}

// The status line on a recovery copy that cannot be written says why when the system did, and
// what to do; without a reason it has no empty brackets.
void TestMessages::recoveryUnwritableSaysWhy()
{
    QFETCH(Error::Refusal, refusal);
    QFETCH(QString, says);
    const Error e(Error::Kind::RecoveryUnwritable, folder() + u"/x.recovery"_s, u"whatever"_s,
                  refusal);
    const QString line = messages::status(StatusLine::Note::RecoveryUnwritable, e);
    QVERIFY2(line.startsWith(u"无法写入恢复副本"_s + says + u"，"_s), qPrintable(line));
    QVERIFY2(line.contains(u"请尽快保存（Ctrl+S）"_s), qPrintable(line));
    QVERIFY2(!line.contains(u"whatever"_s), qPrintable(line));
}

void TestMessages::folderMassDelete_data()
{
    QTest::addColumn<QString>("detail"); // kept, put back
    QTest::addColumn<QStringList>("says");
    QTest::newRow("none deleted") << u"3 0"_s
                                  << QStringList { u"少了 3 个文件"_s, u"一篇也没有删除"_s };
    QTest::newRow("some put back") << u"5 2"_s
                                   << QStringList { u"少了 7 个文件"_s, u"其中 2 篇"_s,
                                                    u"从回收站放回"_s, u"其余 5 篇没有删除"_s };
}

void TestMessages::folderMassDelete()
{
    // What was and was not deleted, and both ways out; the status line never says in step.
    QFETCH(QString, detail);
    QFETCH(QStringList, says);
    const QString notes = folder() + u"/笔记"_s;
    const QString text
        = messages::error(Error(Error::Kind::NotesFolderMassDelete, notes, detail)).text;
    for (const QString &part : says + QStringList { u"是：把这些文档写回"_s, u"否：删除"_s })
        QVERIFY2(text.contains(part), qPrintable(text));
    notesFolder::SyncReport report;
    report.heldDeletes = 3;
    QVERIFY(messages::folderSynced(report, notes) != messages::folderSynced({}, notes));
    report.heldDeletes = 0;
    report.deletesWaiting = 3;
    QVERIFY(messages::folderSynced(report, notes) != messages::folderSynced({}, notes));
}

// Every kind's words come out whole, whatever refusal it carries: said, with no placeholder
// left for a path or a detail its row did not fill.
void TestMessages::everyKindSaid()
{
    for (int k = int(Error::Kind::None) + 1; k < int(Error::Kind::Count); ++k) {
        for (const auto refusal :
             { Error::Refusal::None, Error::Refusal::Locked, Error::Refusal::DiskFull,
               Error::Refusal::ReadOnly, Error::Refusal::Damaged }) {
            Error e(Error::Kind(k), folder() + u"/db.mdb"_s, u"a b, c d"_s, refusal);
            e.note = Key;
            const QString text = messages::error(e).text;
            const QString row = u"kind %1, refusal %2: "_s.arg(k).arg(int(refusal)) + text;
            QVERIFY2(text.size() > 5, qPrintable(row));
            QVERIFY2(!text.contains(QRegularExpression(u"%[0-9]"_s)), qPrintable(row));
        }
    }
    QVERIFY(messages::error(Error(Error::Kind::None)).text.isEmpty());
}

QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
