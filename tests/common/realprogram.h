#pragma once
// A start of the real program for the tests that run it as a user would: in a home of the test's
// own (HOME and the XDG folders under one folder, so that nothing touches the user's), ended with
// SIGKILL if it still runs when the test lets it go.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <csignal>
#include <sys/types.h>

namespace tavrin::test {

class OwnHome
{
public:
    explicit OwnHome(QString base)
        : m_base(std::move(base))
    { }

    // Empty once the folders are there, else the one that could not be made.
    QString make() const
    {
        for (const char *sub : Folders) {
            if (!QDir().mkpath(folder(sub)))
                return QStringLiteral("cannot make ") + folder(sub);
        }
        return {};
    }

    QString folder(const char *name) const { return m_base + u'/' + QString::fromLatin1(name); }

    // The system's environment with this home's folders in place of the user's.
    QProcessEnvironment env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), folder("home"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder("state"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder("data"));
        // Else Qt starts a session bus that outlives the program.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        return env;
    }

private:
    static constexpr const char *Folders[] = { "home", "state", "config", "cache", "data" };
    QString m_base;
};

class ProgramRun
{
public:
    static constexpr int WaitMs = 20000;

    ProgramRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(QDir::rootPath());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        m_process.waitForStarted(WaitMs);
    }
    ~ProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(WaitMs);
        }
    }
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    bool signal(int number) { return ::kill(pid_t(pid()), number) == 0; }
    bool finished(int ms = WaitMs) { return m_process.waitForFinished(ms); }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    int exitCode() const { return m_process.exitCode(); }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QProcess m_process;
};

} // namespace tavrin::test
