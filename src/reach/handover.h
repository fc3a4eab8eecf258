#pragma once
// What a second start hands to the copy that has the store open: come to the front, or store a
// note. A local socket in the runtime folder ($XDG_RUNTIME_DIR/tavrin, 0700), 0600 and named by
// the store file's device and inode; both ends check that the other runs as the same user. The
// store's lock stays the guarantee that one copy writes it: the socket only carries the message.

#include "store/error.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tavrin::handover {

// How long a second start waits for a copy that holds the store but does not listen yet: one
// still starting (its window not up, or a message of its start open).
inline constexpr int StartingWaitMs = 3000;
// How often it looks meanwhile.
inline constexpr int StartingPollMs = 20;

// The socket's path for the store; empty when there is no usable runtime folder or no store.
QString socketPath(const QString &storePath);

// The window to the front; token is the launcher's activation token (XDG_ACTIVATION_TOKEN, or
// DESKTOP_STARTUP_ID on X11), or empty. False when no copy of this user's answered.
bool show(const QString &storePath, const QString &token, int timeoutMs = 2000);

// Text stored as a new note by the running copy: its key, the running copy's refusal, or
// nullopt when no copy of this user's answered. reached, when given: whether the text went to
// one, which may then have stored it without an answer in time (so it is not sent again).
std::optional<Result<QString>> newNote(const QString &storePath, const QString &text,
                                       bool *reached = nullptr, int timeoutMs = 10000);

// The running copy's end: listens while it lives and hands each request to its handlers, on
// the thread that made it.
class Server : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<void(const QString &token)> show;
        std::function<Result<QString>(const QString &text)> newNote;
    };
    Server(const QString &storePath, Handlers handlers);
    ~Server() override;
    // Call only while holding the store's claim: a socket left by a copy that ended is
    // replaced. False (with why) when it cannot listen.
    bool listen(QString *why = nullptr);
    QString path() const { return m_path; }

private:
    void serve(QLocalSocket *socket);

    QString m_path;
    Handlers m_handlers;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace tavrin::handover
