#include "folderwatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace tavrin::notesFolder {

namespace {

// A file lands as one close or rename; the carrier's writes of a batch come close together.
constexpr int QuietMs = 150;
constexpr int MaxDelayMs = 700;

constexpr uint32_t FileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t ParentEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(QuietMs);
    m_latest.setSingleShot(true);
    m_latest.setInterval(MaxDelayMs);
    connect(&m_quiet, &QTimer::timeout, this, &FolderWatch::emitBatch);
    connect(&m_latest, &QTimer::timeout, this, &FolderWatch::emitBatch);
}

FolderWatch::~FolderWatch()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderWatch::start()
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    const QByteArray parent = QFile::encodeName(QFileInfo(m_folder).absolutePath());
    m_parentWatch = ::inotify_add_watch(m_fd, parent.constData(), ParentEvents);
    watchFolder();
    return true;
}

void FolderWatch::watchFolder()
{
    m_folderWatch = ::inotify_add_watch(m_fd, QFile::encodeName(m_folder).constData(), FileEvents);
}

void FolderWatch::emitBatch()
{
    m_quiet.stop();
    m_latest.stop();
    if (m_pending.isEmpty())
        return;
    QSet<QString> names;
    names.swap(m_pending);
    emit changed(names);
}

void FolderWatch::readEvents()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    const QString folderName = QFileInfo(m_folder).fileName();
    bool again = false;
    bool away = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + e->len);
            const QString name = e->len ? QFile::decodeName(e->name) : QString();
            if (e->mask & IN_Q_OVERFLOW) {
                again = true;
            } else if (e->wd == m_folderWatch) {
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    away = true;
                } else if (e->mask & IN_IGNORED) {
                    m_folderWatch = -1;
                } else if (!name.isEmpty()) {
                    m_pending.insert(name);
                }
            } else if (e->wd == m_parentWatch && name == folderName) {
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // Back (or made anew): watched again and looked at whole.
                    if (m_folderWatch >= 0)
                        ::inotify_rm_watch(m_fd, m_folderWatch);
                    watchFolder();
                    again = true;
                } else {
                    away = true;
                }
            }
        }
    }
    if (away) {
        if (m_folderWatch >= 0)
            ::inotify_rm_watch(m_fd, m_folderWatch);
        m_folderWatch = -1;
        m_pending.clear();
        emit gone();
    }
    if (again) {
        m_pending.clear();
        emit lookAgain();
    }
    if (!m_pending.isEmpty()) {
        m_quiet.start();
        if (!m_latest.isActive())
            m_latest.start();
    }
}

} // namespace tavrin::notesFolder
