#pragma once
// SpaceReturn: gives a store's free pages back to the file system after large frees (the trash
// emptied or pruned, a rebuild), in a worker thread on a connection of its own. Where the store
// already has incremental auto-vacuum it returns pages a slice at a time; otherwise, once free
// pages pass a share of the file, it runs one VACUUM, with its copy in memory and only when the
// folder has room for its journal (the live pages, never more than the store's size). A write
// stops it first, as it stops the damage check: an interrupted VACUUM changes nothing, and the
// work starts again after a quiet spell.

#include "engine.h"
#include "worker.h"

#include <QtGlobal>

namespace tavrin {

class SpaceReturn
{
public:
    SpaceReturn(StoreAddress address, int busyTimeoutMs);
    ~SpaceReturn();
    SpaceReturn(const SpaceReturn &) = delete;
    SpaceReturn &operator=(const SpaceReturn &) = delete;

    // Something large was freed: look, after a quiet spell, whether there is space to give back.
    void freed();
    // A write holds the work off (and cuts short a VACUUM under way) until its resume.
    void pause();
    void resume();

    // Nothing asked for and nothing under way; how many pages went back so far.
    bool idle() const;
    qint64 pagesReturned() const;

    // Free pages must be at least this share of the file, and this many bytes, for a VACUUM.
    static constexpr double VacuumShare = 0.25;
    static constexpr qint64 VacuumMinBytes = 1 << 20;
    // The live pages a VACUUM may hold in memory while it copies them.
    static constexpr qint64 VacuumMaxLiveBytes = qint64(256) << 20;

private:
    void run();
    // One pass: true when it ran to its end (or found nothing to do), false when a write cut it
    // short or the store was busy.
    bool returnOnce();

    const StoreAddress m_address;
    const int m_busyTimeoutMs;
    OwnedConnection m_db; // the worker's own

    // Under the worker's lock.
    bool m_wanted = false;
    bool m_working = false;
    int m_pauses = 0;
    qint64 m_returned = 0;

    Worker m_worker;
};

// Holds the work off for the life of one write.
class SpaceReturnPause
{
public:
    explicit SpaceReturnPause(SpaceReturn *work)
        : m_work(work)
    {
        if (m_work)
            m_work->pause();
    }
    ~SpaceReturnPause()
    {
        if (m_work)
            m_work->resume();
    }
    SpaceReturnPause(const SpaceReturnPause &) = delete;
    SpaceReturnPause &operator=(const SpaceReturnPause &) = delete;

private:
    SpaceReturn *m_work;
};

} // namespace tavrin
