#pragma once
// An X server of its own (Xvfb) for a test that runs the real program on X, on a display it picks
// itself; killed with the object.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace tavrin::test {

inline constexpr int XServerWaitMs = 20000;

// An X server of its own, on a display it picks itself.
class XServer
{
public:
    QString start()
    {
        m_out.clear();
        // No reset when the last client goes: a program starting meanwhile would be refused.
        m_process.start(QStringLiteral("Xvfb"),
                        { QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1024x768x24") });
        QDeadlineTimer deadline(XServerWaitMs);
        while (!m_out.contains('\n') && !deadline.hasExpired()
               && m_process.waitForReadyRead(int(deadline.remainingTime())))
            m_out += m_process.readAllStandardOutput();
        if (!m_out.contains('\n'))
            return QStringLiteral("Xvfb did not start: ") + m_process.errorString()
                + QString::fromLocal8Bit(m_process.readAllStandardError());
        m_display = u':' + QString::fromLatin1(m_out.trimmed());
        return {};
    }
    // As a crash of the server: every client loses its connection.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(XServerWaitMs);
    }
    QString display() const { return m_display; }
    ~XServer() { kill(); }

private:
    QProcess m_process;
    QByteArray m_out;
    QString m_display;
};

} // namespace tavrin::test
