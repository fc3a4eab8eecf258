/*
 * Shares out numbered jobs between the calling thread and free pool threads through one atomic
 * counter, so each index is taken once. The caller works too, so the jobs get done even when no
 * helper starts.
 */
#include "findpool.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <latch>

namespace tavrin {

namespace {

QThreadPool &Pool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // One thread is left for the caller: 4 cores give 3, a single core still 1.
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
        return p;
    }();
    return *pool;
}

} // namespace

bool ParallelFor(std::size_t n, std::size_t threads, const std::function<void(std::size_t)> &job,
                 const std::function<bool()> &cancelled)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    auto work = [&](bool asks) {
        for (;;) {
            if (asks && cancelled && cancelled())
                stop = true;
            if (stop.load(std::memory_order_relaxed))
                return;
            const std::size_t i = next++;
            if (i >= n)
                return;
            job(i);
        }
    };
    const std::size_t helpers = std::min(threads, n) > 1 ? std::min(threads, n) - 1 : 0;
    std::latch done { std::ptrdiff_t(helpers) };
    // A helper that cannot start is counted down here, or the wait below would never end.
    for (std::size_t t = 0; t < helpers; ++t)
        if (!Pool().tryStart([&] {
                work(false);
                done.count_down();
            }))
            done.count_down();
    work(true);
    // Helpers use this call's locals by reference, so it must not return before they finish.
    done.wait();
    return !stop;
}

} // namespace tavrin
