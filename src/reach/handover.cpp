#include "handover.h"

#include "session/statefolder.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::handover {

namespace {

constexpr quint32 Magic = 0x54415652; // the protocol's first word, its version in it
enum class Request : quint8 { Show = 1, NewNote = 2 };

// Whether the process at the other end of the socket runs as this user.
bool sameUser(const QLocalSocket &socket)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    const int fd = int(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
        && size == sizeof peer && peer.uid == ::geteuid();
}

// Reads one whole frame within the deadline; its bytes, or nullopt.
std::optional<QByteArray> readFrame(QLocalSocket &socket, const QDeadlineTimer &deadline)
{
    QByteArray data;
    for (;;) {
        data += socket.readAll();
        if (data.size() >= qsizetype(sizeof(quint32))) {
            QDataStream in(data);
            quint32 size = 0;
            in >> size;
            if (data.size() - qsizetype(sizeof(quint32)) >= qsizetype(size))
                return data.mid(sizeof(quint32), size);
        }
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState
            || !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return std::nullopt;
    }
}

QByteArray framed(const QByteArray &body)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint32(body.size());
    out += body;
    return out;
}

// Sends one request and waits for its answer; nullopt when no copy of this user's took it.
// reached: whether the request went to one (it may have acted on it without answering).
std::optional<QByteArray> ask(const QString &storePath, Request request, const QString &argument,
                              int timeoutMs, bool *reached = nullptr)
{
    if (reached)
        *reached = false;
    const QString path = socketPath(storePath);
    if (path.isEmpty())
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))
        || !sameUser(socket))
        return std::nullopt;
    QByteArray body;
    QDataStream s(&body, QIODevice::WriteOnly);
    s << Magic << quint8(request) << argument;
    if (reached)
        *reached = true;
    socket.write(framed(body));
    if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return std::nullopt;
    return readFrame(socket, deadline);
}

} // namespace

QString socketPath(const QString &storePath)
{
    const std::optional<QString> tag = stateFolder::lockTag(storePath);
    if (!tag)
        return {};
    const Result<QString> folder = stateFolder::ensureRuntime();
    if (!folder)
        return {};
    return *folder + u'/' + *tag + QStringLiteral(".sock");
}

bool show(const QString &storePath, const QString &token, int timeoutMs)
{
    const std::optional<QByteArray> reply = ask(storePath, Request::Show, token, timeoutMs);
    if (!reply)
        return false;
    QDataStream in(*reply);
    bool done = false;
    in >> done;
    return in.status() == QDataStream::Ok && done;
}

std::optional<Result<QString>> newNote(const QString &storePath, const QString &text, bool *reached,
                                       int timeoutMs)
{
    const std::optional<QByteArray> reply
        = ask(storePath, Request::NewNote, text, timeoutMs, reached);
    if (!reply)
        return std::nullopt;
    QDataStream in(*reply);
    bool done = false;
    QString key;
    qint32 kind = 0;
    qint32 refusal = 0;
    QString path;
    QString detail;
    in >> done;
    if (done) {
        in >> key;
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        return Result<QString>(key);
    }
    in >> kind >> refusal >> path >> detail;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return Result<QString>(Error(Error::Kind(kind), path, detail, Error::Refusal(refusal)));
}

Server::Server(const QString &storePath, Handlers handlers)
    : m_path(socketPath(storePath))
    , m_handlers(std::move(handlers))
{ }

Server::~Server()
{
    if (m_server && m_server->isListening()) {
        m_server->close();
        QFile::remove(m_path);
    }
}

bool Server::listen(QString *why)
{
    if (m_path.isEmpty()) {
        if (why)
            *why = QStringLiteral("no usable runtime folder");
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The claim is ours: whatever socket is there was left by a copy that ended.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path)) {
        if (why)
            *why = m_server->errorString();
        return false;
    }
    ::chmod(QFile::encodeName(m_path).constData(), S_IRUSR | S_IWUSR);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!sameUser(*socket)) {
                socket->abort();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
            if (socket->bytesAvailable() > 0)
                serve(socket);
        }
    });
    return true;
}

void Server::serve(QLocalSocket *socket)
{
    // A whole frame, or wait for more.
    const QByteArray data = socket->peek(socket->bytesAvailable());
    if (data.size() < qsizetype(sizeof(quint32)))
        return;
    quint32 size = 0;
    QDataStream(data) >> size;
    // A request is a note's text at most; more is no request of ours.
    if (size > 512u * 1024 * 1024) {
        socket->abort();
        return;
    }
    if (data.size() - qsizetype(sizeof(quint32)) < qsizetype(size))
        return;
    socket->read(qint64(sizeof(quint32) + size));
    QDataStream in(data.mid(sizeof(quint32), size));
    quint32 magic = 0;
    quint8 request = 0;
    QString argument;
    in >> magic >> request >> argument;
    if (in.status() != QDataStream::Ok || magic != Magic) {
        socket->abort();
        return;
    }
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    if (Request(request) == Request::Show && m_handlers.show) {
        m_handlers.show(argument);
        out << true;
    } else if (Request(request) == Request::NewNote && m_handlers.newNote) {
        const Result<QString> key = m_handlers.newNote(argument);
        if (key)
            out << true << *key;
        else
            out << false << qint32(key.error().kind) << qint32(key.error().refusal)
                << key.error().path << key.error().detail;
    } else {
        socket->abort();
        return;
    }
    socket->write(framed(reply));
    socket->flush();
}

} // namespace tavrin::handover
