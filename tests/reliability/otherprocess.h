#pragma once
// Another program at the store: storechild run as a process of its own, so that its locks are the
// operating system's and not shared inside one engine, and so that it can die mid-write. The test
// target defines STORECHILD_PATH.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavrin::test {

class OtherProcess
{
public:
    // Starts storechild with args and waits until it says until; false if it fails or goes quiet.
    bool start(const QStringList &args, const QByteArray &until)
    {
        m_process.start(QStringLiteral(STORECHILD_PATH), args);
        return waitFor(until);
    }
    // Holds the store's lock, kind immediate (writers kept out) or exclusive (readers too).
    bool hold(const QString &path, const QString &kind)
    {
        return start({ QStringLiteral("hold"), path, kind }, "locked\n");
    }
    // Lets go of the lock and ends normally.
    bool release()
    {
        m_process.write("\n");
        m_process.closeWriteChannel();
        const bool ok = waitFor("released\n") && m_process.waitForFinished(10000);
        return ok && m_process.exitCode() == 0;
    }
    // Dies as a crash would, wherever it is.
    void crash()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    QString output() const { return QString::fromUtf8(m_out) + m_process.errorString(); }

    ~OtherProcess()
    {
        if (m_process.state() != QProcess::NotRunning)
            crash();
    }

private:
    bool waitFor(const QByteArray &line)
    {
        QDeadlineTimer deadline(20000);
        while (!m_out.contains(line) && !m_out.contains("fail ") && !deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
                break;
            m_out += m_process.readAllStandardOutput();
        }
        return m_out.contains(line);
    }

    QProcess m_process;
    QByteArray m_out;
};

} // namespace tavrin::test
