// tavrin_startup_probe FOLDER [--save]: builds the real window on FOLDER/db.mdb exactly as the
// program starts, and ends once it has painted and then read the list. It prints the monotonic
// clock at the first paint and when the list was there, and the peak resident memory; with
// --save it first types a character and presses Ctrl+S, so the peak includes one save.

#include "benchstore.h"
#include "ui/mainwindow.h"
#include "ui/qttranslations.h"
#include "ui/startup.h"
#include "ui/texteditor.h"

#include "ui/messageboxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// A message box would wait for an answer no one gives: say it and stop.
class ExitingDialogs final : public tavrin::MessageBoxes
{
public:
    bool askYesNo(const QString &, bool) override { return true; }
    void inform(const QString &message, const QString &details) override
    {
        std::fprintf(stderr, "tavrin_startup_probe: %s (%s)\n", qPrintable(message),
                     qPrintable(details));
        _exit(1);
    }
};

long long PeakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Notes the first paint of any widget of the window; the report runs once that paint is done.
class FirstPaint final : public QObject
{
public:
    FirstPaint(QWidget *window, const tavrin::Session &session, bool save)
        : m_window(window)
        , m_session(session)
        , m_save(save)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            m_seen = true;
            m_paintNs = NowNs();
            QTimer::singleShot(0, this, &FirstPaint::report);
        }
        return false;
    }

private:
    static long long NowNs()
    {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    void report()
    {
        // The window reads the list after its first paint; the peak and the save come after.
        if (!m_session.listFilled()) {
            QTimer::singleShot(0, this, &FirstPaint::report);
            return;
        }
        const long long readyNs = NowNs();
        if (m_save) {
            auto *editor = m_window->findChild<tavrin::TextEditor *>(QStringLiteral("Text1"));
            if (!editor) {
                std::fprintf(stderr, "tavrin_startup_probe: no editor\n");
                _exit(1);
            }
            QTest::keyClick(editor, Qt::Key_X);
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
            QCoreApplication::processEvents();
            if (m_window->windowTitle().endsWith(u'*')) {
                std::fprintf(stderr, "tavrin_startup_probe: the save did not happen\n");
                _exit(1);
            }
        }
        std::printf("paint_ns=%lld ready_ns=%lld hwm_kb=%lld\n", m_paintNs, readyNs,
                    PeakResidentKb());
        std::fflush(stdout);
        // Teardown is not part of start-up.
        _exit(0);
    }

    QPointer<QWidget> m_window;
    const tavrin::Session &m_session;
    bool m_save;
    bool m_seen = false;
    long long m_paintNs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || argc > 3 || (argc == 3 && qstrcmp(argv[2], "--save") != 0)) {
        std::fprintf(stderr, "usage: tavrin_startup_probe FOLDER [--save]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool save = argc == 3;
    tavrin::bench::QuietPlatformMessages();
    QApplication app(argc, argv);
    // As main() does, so that start-up costs what the program's does.
    tavrin::loadQtTranslations();
    ExitingDialogs dialogs;
    const std::unique_ptr<tavrin::Program> program
        = tavrin::StartUp(dialogs, QDir(folder).filePath(QStringLiteral("db.mdb")));
    if (!program)
        return 1;
    FirstPaint probe(program->window.get(), *program->session, save);
    app.installEventFilter(&probe);
    program->window->show();
    program->session->checkStoreInBackground();
    return app.exec();
}
