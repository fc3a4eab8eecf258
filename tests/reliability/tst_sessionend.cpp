// The session ending without the close box: SIGTERM, the desktop's logout and the application
// quitting save the editor's changed text like closing the window does; when the store refuses,
// the text stays on screen with the reason.

#include "editing/modpub.h"
#include "fakemessageboxes.h"
#include "otherprocess.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "ui/mainwindow.h"
#include "ui/startup.h"
#include "ui/termsignal.h"
#include "ui/texteditor.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <unistd.h>

using namespace tavrin;
using tavrin::test::FakeMessageBoxes;
using tavrin::test::FileDigest;
using tavrin::test::OtherProcess;

namespace {

const QString Key = QStringLiteral("2009-06-21-12-46-24.txt");
const QString Text = QStringLiteral("stored\r\nbody");

std::optional<QString> StoredText(const QString &path, const QString &key)
{
    const auto store = NoteStore::OpenStore(path);
    if (!store) {
        qWarning("%s", qPrintable(store.error().detail));
        return std::nullopt;
    }
    const auto text = (*store)->readNoteText(key);
    if (!text) {
        qWarning("%s", qPrintable(text.error().detail));
        return std::nullopt;
    }
    return *text;
}

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endSavesChangedText_data();
    void endSavesChangedText();
    void programEndsNormallyOnSigterm();

private:
    QString storePath() const { return m_dir->filePath(NoteStore::FileName); }

    QString m_home;
    std::unique_ptr<QTemporaryDir> m_dir;
    FakeMessageBoxes m_dialogs;
    std::unique_ptr<Program> m_program;
    MainWindow *m_window = nullptr;
};

void TestSessionEnd::initTestCase()
{
    // A closed window must not end the test program.
    QApplication::setQuitOnLastWindowClosed(false);
    m_home = QDir::currentPath();
}

void TestSessionEnd::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_dialogs = FakeMessageBoxes();
    QVERIFY(createEmptyStore(storePath()));
    QString error;
    const auto opened = NoteStore::OpenStore(storePath());
    QVERIFY2(opened, qPrintable(opened.error().detail));
    NoteStore *store = opened->get();
    QVERIFY(store->InsertNote(Key, Text));
}

void TestSessionEnd::cleanup()
{
    m_window = nullptr;
    m_program.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(m_home);
    m_dir.reset();
}

void TestSessionEnd::endSavesChangedText_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("refused");
    // quit() closes the windows first; exit() goes straight to aboutToQuit.
    for (const char *how : { "SIGTERM", "logout", "quit", "exit" }) {
        QTest::addRow("%s", how) << QString::fromLatin1(how) << false;
        // After exit there is no window left to keep the text in.
        if (qstrcmp(how, "exit") != 0)
            QTest::addRow("%s, store locked by another process", how)
                << QString::fromLatin1(how) << true;
    }
}

void TestSessionEnd::endSavesChangedText()
{
    QFETCH(QString, how);
    QFETCH(bool, refused);

    // As main() does it.
    m_program = StartUp(m_dialogs, storePath());
    m_window = m_program ? m_program->window.get() : nullptr;
    QVERIFY2(m_window, qPrintable(m_dialogs.messages.join(u'\n')));
    saveOnSessionEnd(*m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window));

    // Loads the stored note and types into it.
    QTest::mouseClick(m_window->findChild<QWidget *>(QStringLiteral("back")), Qt::LeftButton);
    auto *editor = m_window->findChild<TextEditor *>(QStringLiteral("Text1"));
    QVERIFY(editor);
    QCOMPARE(editor->text(), Text);
    QTest::keyClicks(editor, QStringLiteral("new "));
    const QString typed = QStringLiteral("new ") + Text;
    QCOMPARE(editor->text(), typed);

    OtherProcess other;
    if (refused)
        QVERIFY2(other.hold(storePath(), QStringLiteral("immediate")), qPrintable(other.output()));

    const auto end = [&] {
        if (how == u"SIGTERM") {
            const qsizetype told = m_dialogs.messages.size();
            QVERIFY(::kill(::getpid(), SIGTERM) == 0);
            // The handler only wakes the event loop; the close follows there.
            QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden() || m_dialogs.messages.size() > told,
                                     10000);
        } else if (how == u"logout") {
            auto *manager = qApp->findChild<QSessionManager *>();
            QVERIFY(manager);
            emit qApp->commitDataRequest(*manager);
        } else if (how == u"quit") {
            // A refused close cancels the quit; the loop then ends here once the user was told.
            const qsizetype told = m_dialogs.messages.size();
            QTimer toldWatch;
            connect(&toldWatch, &QTimer::timeout, qApp, [&] {
                if (m_dialogs.messages.size() > told)
                    QCoreApplication::exit(0);
            });
            toldWatch.start(20);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            QCoreApplication::exec();
        } else {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    };

    end();
    if (QTest::currentTestFailed())
        return;
    if (refused) {
        // One message; two after the test's own end of a cancelled quit, which runs aboutToQuit.
        QCOMPARE(m_dialogs.messages.size(), how == u"quit" ? 2 : 1);
        for (const QString &message : std::as_const(m_dialogs.messages))
            QVERIFY2(message.contains(u"正被其他程序占用"_qs), qPrintable(message));
        for (const QString &details : std::as_const(m_dialogs.details))
            QVERIFY2(details.contains(u"database is locked"_qs), qPrintable(details));
        QVERIFY(m_window->isVisible());
        QCOMPARE(editor->text(), typed);
        QVERIFY(m_program->session->editing().isDirty());
        QVERIFY2(other.release(), qPrintable(other.output()));
        QCOMPARE(StoredText(storePath(), Key), Text);
        // Once the store takes writes again, the next try stores the text.
        const qsizetype told = m_dialogs.messages.size();
        end();
        QCOMPARE(m_dialogs.messages.size(), told);
    }
    QVERIFY2(m_dialogs.messages.isEmpty() || refused, qPrintable(m_dialogs.messages.join(u'\n')));
    QVERIFY2(m_dialogs.questions.isEmpty(), qPrintable(m_dialogs.questions.join(u'\n')));
    QCOMPARE(StoredText(storePath(), Key), typed);
    if (how == u"SIGTERM")
        QVERIFY(m_window->isHidden());
}

// The real program, copied into a folder of its own beside a store: SIGTERM ends it as a normal
// quit (exit code 0), not as a death by signal, and with an unchanged editor nothing is written.
void TestSessionEnd::programEndsNormallyOnSigterm()
{
    const QString program = m_dir->filePath(QStringLiteral("tavrin"));
    QVERIFY(QFile::copy(QStringLiteral(TAVRIN_PATH), program));
    const QByteArray before = FileDigest(storePath());

    QProcess tavrin;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    tavrin.setProcessEnvironment(env);
    tavrin.setWorkingDirectory(QDir::rootPath());
    tavrin.start(program, {});
    QVERIFY2(tavrin.waitForStarted(), qPrintable(tavrin.errorString()));

    // Ready once it catches SIGTERM: the kernel lists caught signals as a mask.
    const auto catchesTerm = [&] {
        QFile status(QStringLiteral("/proc/%1/status").arg(tavrin.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(catchesTerm() || tavrin.state() != QProcess::Running, 20000);
    QVERIFY2(tavrin.state() == QProcess::Running, tavrin.readAllStandardError().constData());

    tavrin.terminate(); // SIGTERM
    QVERIFY(tavrin.waitForFinished(20000));
    QCOMPARE(tavrin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tavrin.exitCode(), 0);
    QCOMPARE(FileDigest(storePath()), before);
    QVERIFY(!QFileInfo::exists(storePath() + QStringLiteral("-journal")));
}

QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
