// The session ending without the close box: the ending signals, the desktop's logout and the
// application quitting save the editor's changed text like closing the window does; when the
// store refuses, the text stays on screen with the reason, or, when the session ends anyway, in
// the recovery copy that the next start puts back.

#include "editing/modpub.h"
#include "fakemessageboxes.h"
#include "otherprocess.h"
#include "session/recoveryfile.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "storeprobe.h"
#include "ui/mainwindow.h"
#include "ui/startup.h"
#include "ui/termsignal.h"
#include "ui/texteditor.h"
#include "windowtest.h"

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
    // When the store refuses: the text stays on screen, or the session ends and the text waits
    // in the recovery copy for the next start.
    QTest::addColumn<bool>("keptOnScreen");
    QTest::addColumn<int>("told"); // message boxes the user saw
    // quit() closes the windows first; exit() goes straight to aboutToQuit.
    for (const char *how : { "SIGTERM", "SIGHUP", "SIGINT", "SIGQUIT", "logout", "quit", "exit" })
        QTest::addRow("%s", how) << QString::fromLatin1(how) << false << false << 0;
    // Nobody may be there to answer: no box, the program ends.
    for (const char *how : { "SIGTERM", "SIGHUP", "exit" })
        QTest::addRow("%s, store locked by another process", how)
            << QString::fromLatin1(how) << true << false << 0;
    // The desktop asks the program to cancel the logout.
    QTest::addRow("logout, store locked by another process") << u"logout"_qs << true << true << 1;
    // The close says why and asks whether to close anyway (No); the quit that follows the test's
    // own end of the loop then keeps the text in the copy.
    QTest::addRow("quit, store locked by another process") << u"quit"_qs << true << false << 1;
}

void TestSessionEnd::endSavesChangedText()
{
    QFETCH(QString, how);
    QFETCH(bool, refused);
    QFETCH(bool, keptOnScreen);
    QFETCH(int, told);

    // As main() does it.
    // A store held by another process refuses at once rather than after the busy wait.
    NoteStore::OpenOptions fast;
    fast.busyTimeoutMs = 50;
    m_program = StartUp(m_dialogs, storePath(), fast);
    m_window = m_program ? m_program->window.get() : nullptr;
    QVERIFY2(m_window, qPrintable(m_dialogs.messages.join(u'\n')));
    saveOnSessionEnd(*m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QVERIFY(tavrin::test::ListRead(*m_program));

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
        if (how.startsWith(u"SIG")) {
            const int signal = how == u"SIGTERM" ? SIGTERM
                : how == u"SIGHUP"               ? SIGHUP
                : how == u"SIGINT"               ? SIGINT
                                                 : SIGQUIT;
            QVERIFY(::kill(::getpid(), signal) == 0);
            // The handler only wakes the event loop; the end follows there.
            QTRY_VERIFY_WITH_TIMEOUT(m_window->isHidden(), 10000);
        } else if (how == u"logout") {
            auto *manager = qApp->findChild<QSessionManager *>();
            QVERIFY(manager);
            emit qApp->commitDataRequest(*manager);
        } else if (how == u"quit") {
            // A refused close cancels the quit; the loop then ends here once the user was asked.
            QTimer askedWatch;
            connect(&askedWatch, &QTimer::timeout, qApp, [&] {
                if (!m_dialogs.questions.isEmpty())
                    QCoreApplication::exit(0);
            });
            askedWatch.start(20);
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
    QCOMPARE(m_dialogs.messages.size(), told);
    for (const QString &message : std::as_const(m_dialogs.messages))
        QVERIFY2(message.contains(u"正被其他程序占用"_qs), qPrintable(message));
    for (const QString &details : std::as_const(m_dialogs.details))
        QVERIFY2(details.contains(u"database is locked"_qs), qPrintable(details));
    QCOMPARE(m_dialogs.questions.size(), how == u"quit" && refused ? 1 : 0);
    if (!m_dialogs.questions.isEmpty())
        QCOMPARE(m_dialogs.yesDefaults, QList<bool> { false });
    const Result<RecoveryFile> copy = RecoveryFile::forStore(storePath());
    QVERIFY(copy);

    if (!refused) {
        QCOMPARE(StoredText(storePath(), Key), typed);
        QCOMPARE(m_window->exitCode(), 0);
        if (how != u"logout")
            QVERIFY(m_window->isHidden());
        // What is stored needs no copy.
        QCOMPARE(copy->read().value(), std::nullopt);
        return;
    }
    if (keptOnScreen) {
        QVERIFY(m_window->isVisible());
        QCOMPARE(editor->text(), typed);
        QVERIFY(m_program->session->editing().isDirty());
        QVERIFY2(other.release(), qPrintable(other.output()));
        QCOMPARE(StoredText(storePath(), Key), Text);
        // Once the store takes writes again, the next try stores the text.
        end();
        QCOMPARE(m_dialogs.messages.size(), told);
        QCOMPARE(StoredText(storePath(), Key), typed);
        return;
    }

    // Ended with the text in the recovery copy; the next start offers it back as unsaved changes
    // of its note.
    QVERIFY(m_window->isHidden());
    QCOMPARE(m_window->exitCode(), 1);
    QCOMPARE(copy->read().value(), (RecoveredText { Key, typed }));
    QVERIFY2(other.release(), qPrintable(other.output()));
    QCOMPARE(StoredText(storePath(), Key), Text);
    m_window = nullptr;
    m_program.reset();
    m_dialogs = FakeMessageBoxes();
    m_program = StartUp(m_dialogs, storePath());
    QVERIFY2(m_program, qPrintable(m_dialogs.messages.join(u'\n')));
    QCOMPARE(m_dialogs.messages, QStringList { u"上次没有保存的文本已经恢复。"_qs });
    editor = m_program->window->findChild<TextEditor *>(QStringLiteral("Text1"));
    QCOMPARE(editor->text(), typed);
    QCOMPARE(m_program->session->editing().curFile(), Key);
    QVERIFY(m_program->session->editing().isDirty());
    QVERIFY(m_program->window->caption().endsWith(u'*'));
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
