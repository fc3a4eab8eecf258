#pragma once
// Worker: the one way a job runs in the background (the recovery copy's writes, the damage
// check, find). A thread of its own runs the job, which sleeps until woken; one mutex guards what
// the job shares with its owner, and every wait also ends on stop. The owner calls stop() first
// in its destructor, before anything the job uses goes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {

class Worker
{
public:
    using Lock = std::unique_lock<std::mutex>;

    Worker() = default;
    ~Worker() { stop(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs job on the worker's thread; does nothing once started.
    void start(std::function<void()> job);
    bool started() const { return m_thread.joinable(); }
    // Marks the worker stopping, runs interrupt under the lock (to cut short what the job is
    // doing), wakes every wait and waits for the job to return.
    void stop(const std::function<void()> &interrupt = {});

    // The lock over what the job and its owner share; stopping() is read under it.
    Lock lock() const { return Lock(m_mutex); }
    bool stopping() const { return m_stop; }
    // Makes a change under the lock and wakes every wait.
    template<typename F> void post(F &&change)
    {
        {
            const std::lock_guard guard(m_mutex);
            change();
        }
        m_wake.notify_all();
    }
    void wake() { m_wake.notify_all(); }

    // Under the lock: waits until ready() or stopping; true when ready and not stopping.
    template<typename P> bool wait(Lock &lock, P ready)
    {
        m_wake.wait(lock, [&] { return m_stop || ready(); });
        return !m_stop;
    }
    // The same, giving up after a while: true only when ready and not stopping.
    template<typename Rep, typename Period, typename P>
    bool waitFor(Lock &lock, std::chrono::duration<Rep, Period> limit, P ready)
    {
        return m_wake.wait_for(lock, limit, [&] { return m_stop || ready(); }) && !m_stop;
    }
    // Sleeps for a while, or until stopping.
    template<typename Rep, typename Period>
    void sleepFor(Lock &lock, std::chrono::duration<Rep, Period> limit)
    {
        m_wake.wait_for(lock, limit, [&] { return m_stop; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tavrin
