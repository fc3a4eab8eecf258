// The daily copy on the real window: made after the first paint into the user's data folder,
// the folder's old copies rotated; 备份… lists the copies, makes one now and restores one, the
// store copied first so that restoring that copy undoes the restore.

#include "store/backupcopy.h"
#include "store/backupfolder.h"
#include "ui/backupwindow.h"
#include "windowtest.h"

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::Note;
using tavrin::test::StoredNotes;
using tavrin::test::WindowTest;

namespace {

const Note First { u"20090620100000"_s, u"购物\r\n牛奶"_s };
const Note Second { u"20090621124624"_s, u"周会\r\n下周的会议安排"_s };

int Mode(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

QStringList Stamps(const QString &folder)
{
    QStringList stamps;
    for (const backups::Copy &c : backups::listCopies(folder))
        stamps << c.stamp;
    return stamps;
}

} // namespace

class TestBackupWindow : public WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpCase(); }
    void init()
    {
        setUp();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(u"data"_s)));
    }
    void cleanup() { tearDown(); }
    void dailyCopyAfterFirstPaintAndRotation();
    void restoreAndUndo();

private:
    QString folder() const { return backups::folderFor(storePath()); }
};

void TestBackupWindow::dailyCopyAfterFirstPaintAndRotation()
{
    makeStore({ First, Second });
    // Old copies, made as the program makes them, on fifteen days of January 2001 (a Monday).
    QVERIFY(backups::ensureFolder(folder()));
    for (int day = 1; day <= 15; ++day) {
        const QString path = folder() + u'/' + backups::dailyStamp(QDate(2001, 1, day)) + u".mdb"_s;
        QVERIFY(backups::writeCopy({ storePath(), {} }, path, [] { return true; }));
    }
    QVERIFY(start());
    const QString today = folder() + u'/' + backups::dailyStamp(QDate::currentDate()) + u".mdb"_s;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(today), 20000);
    QCOMPARE(Mode(folder()), 0700);
    QCOMPARE(Mode(today), 0600);
    QCOMPARE(backups::checkCopy(today).value(), 2);
    // Today and the six days before it that have copies, the newest of each ISO week of 2001
    // among the four newest weeks, and of each month.
    QTRY_COMPARE(Stamps(folder()),
                 QStringList({ backups::dailyStamp(QDate::currentDate()), u"2001-01-15"_s,
                               u"2001-01-14"_s, u"2001-01-13"_s, u"2001-01-12"_s, u"2001-01-11"_s,
                               u"2001-01-10"_s, u"2001-01-07"_s }));

    // A second start the same day copies nothing.
    const QDateTime written = QFileInfo(today).lastModified();
    m_window = nullptr;
    m_program.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(start());
    QTest::qWait(300);
    QCOMPARE(QFileInfo(today).lastModified(), written);
    QVERIFY(m_dialogs.messages.isEmpty());
}

void TestBackupWindow::restoreAndUndo()
{
    makeStore({ First, Second });
    QVERIFY(start());
    const QString today = folder() + u'/' + backups::dailyStamp(QDate::currentDate()) + u".mdb"_s;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(today), 20000);
    const std::map<QString, QString> copied = StoredNotes(storePath());

    // A note typed and saved after the copy.
    editor()->setFocus();
    keyClick(Qt::Key_N, Qt::ControlModifier);
    QTest::keyClicks(editor(), u"typed later"_s);
    keyClick(Qt::Key_S, Qt::ControlModifier);
    const std::map<QString, QString> changed = StoredNotes(storePath());
    QCOMPARE(changed.size(), 3u);

    m_window->openBackups();
    BackupWindow *window = m_window->backupWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->copies()->topLevelItemCount(), 1);
    QCOMPARE(window->copies()->topLevelItem(0)->text(1), u"2"_s);

    // 立即备份: a second copy, named to the second, listed first.
    window->backupButton()->click();
    QTRY_COMPARE(window->copies()->topLevelItemCount(), 2);
    QTRY_VERIFY(window->backupButton()->isEnabled());
    QCOMPARE(window->copies()->topLevelItem(0)->text(1), u"3"_s);

    // Restoring the day's copy, after saying yes: the store is copied first.
    window->copies()->setCurrentItem(window->copies()->topLevelItem(1));
    m_dialogs.answers = { true };
    window->restoreButton()->click();
    QTRY_COMPARE(m_dialogs.messages.size(), 1);
    QCOMPARE(m_dialogs.questions.size(), 1);
    QVERIFY2(m_dialogs.messages.at(0).startsWith(u"已经恢复备份，现在共有 2 篇文档。"_s),
             qPrintable(m_dialogs.messages.at(0)));
    QCOMPARE(StoredNotes(storePath()), copied);
    QCOMPARE(m_program->session->model().count(), 2);
    QTRY_COMPARE(window->copies()->topLevelItemCount(), 3);

    // The copy made just before the restore undoes it.
    window->copies()->setCurrentItem(window->copies()->topLevelItem(0));
    QCOMPARE(window->copies()->topLevelItem(0)->text(1), u"3"_s);
    m_dialogs.answers = { true };
    window->restoreButton()->click();
    QTRY_COMPARE(m_dialogs.messages.size(), 2);
    QCOMPARE(StoredNotes(storePath()), changed);
    QCOMPARE(m_program->session->model().count(), 3);

    // No, the default, changes nothing.
    m_dialogs.answers = { false };
    window->copies()->setCurrentItem(window->copies()->topLevelItem(3));
    window->restoreButton()->click();
    QCOMPARE(m_dialogs.yesDefaults.last(), false);
    QTest::qWait(200);
    QCOMPARE(StoredNotes(storePath()), changed);
}

QTEST_MAIN(TestBackupWindow)
#include "tst_backupwindow.moc"
