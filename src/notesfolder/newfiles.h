#pragma once
// Files for notes that have none yet, made by a few threads while the sync reads on: most of a
// file's making waits on the file system, not on the one before it.

#include "folderfiles.h"
#include "threeway.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::notesFolder {

class NewFiles
{
public:
    struct Made
    {
        QString name;
        QString key;
        Hash text = 0;
        Hash file = 0;
        // nullopt: the name was taken meanwhile, and nothing was written.
        Result<std::optional<FileEntry>> entry = std::optional<FileEntry>();
    };

    NewFiles(FolderFiles &folder, int threads);
    ~NewFiles();
    NewFiles(const NewFiles &) = delete;
    NewFiles &operator=(const NewFiles &) = delete;

    // Waits while many are queued, so that the texts waiting stay few.
    void add(QString name, QString key, QString text);
    // The files made so far; with all, once every one added is made.
    std::vector<Made> take(bool all);

private:
    struct Job
    {
        QString name;
        QString key;
        QString text;
    };
    void work();

    FolderFiles &m_folder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<Made> m_made;
    qsizetype m_busy = 0; // jobs taken by a thread and not yet made
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace tavrin::notesFolder
