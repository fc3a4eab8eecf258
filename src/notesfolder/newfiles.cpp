#include "newfiles.h"

#include "notefile.h"

namespace tavrin::notesFolder {

namespace {

constexpr size_t MaxQueued = 4096;

} // namespace

NewFiles::NewFiles(FolderFiles &folder, int threads)
    : m_folder(folder)
{
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

NewFiles::~NewFiles()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void NewFiles::add(QString name, QString key, QString text)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.size() < MaxQueued; });
    m_jobs.push_back({ std::move(name), std::move(key), std::move(text) });
    lock.unlock();
    m_changed.notify_all();
}

std::vector<NewFiles::Made> NewFiles::take(bool all)
{
    std::unique_lock lock(m_mutex);
    if (all)
        m_changed.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
    return std::exchange(m_made, {});
}

void NewFiles::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_busy;
        lock.unlock();
        m_changed.notify_all();
        const QByteArray bytes = fileBytesOf(job.name, job.key, job.text);
        Made made { std::move(job.name), std::move(job.key), textHash(job.text), bytesHash(bytes) };
        made.entry = m_folder.create(made.name, bytes);
        lock.lock();
        m_made.push_back(std::move(made));
        --m_busy;
        m_changed.notify_all();
    }
}

} // namespace tavrin::notesFolder
