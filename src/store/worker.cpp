#include "worker.h"

namespace tavrin {

void Worker::start(std::function<void()> job)
{
    if (!m_thread.joinable())
        m_thread = std::thread(std::move(job));
}

void Worker::stop(const std::function<void()> &interrupt)
{
    {
        const std::lock_guard guard(m_mutex);
        m_stop = true;
        if (interrupt)
            interrupt();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace tavrin
