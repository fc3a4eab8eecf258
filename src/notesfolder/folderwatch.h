#pragma once
// FolderWatch: the kernel's word (inotify) on the notes folder's files, gathered into batches;
// and on the folder's parent, so that the folder going away or coming back is seen. No polling.

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace tavrin::notesFolder {

class FolderWatch : public QObject
{
    Q_OBJECT
public:
    // Watches from the thread it is made on; that thread needs an event loop.
    explicit FolderWatch(QString folder, QObject *parent = nullptr);
    ~FolderWatch() override;

    // False when the kernel refused (no inotify); start() then leaves the folder unwatched.
    bool start();

signals:
    // Names that were written, moved in or out, or removed; after a short quiet, or at the
    // latest MaxDelayMs after the first.
    void changed(const QSet<QString> &names);
    // The kernel lost events, or the folder came back: only a full look will do.
    void lookAgain();
    // The folder itself was moved away or removed.
    void gone();

private:
    void readEvents();
    void watchFolder();
    void emitBatch();

    const QString m_folder;
    int m_fd = -1;
    int m_folderWatch = -1;
    int m_parentWatch = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QSet<QString> m_pending;
    QTimer m_quiet;
    QTimer m_latest;
};

} // namespace tavrin::notesFolder
