#pragma once
// DamageCheck: the engine's quick_check of the whole store on a read connection of its own, in a
// worker thread, so that damage the list read never touches is found without slowing start-up.

#include "engine.h"
#include "error.h"
#include "worker.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tavrin {

class DamageCheck : public QObject
{
    Q_OBJECT
public:
    explicit DamageCheck(StoreAddress address);
    ~DamageCheck() override;
    DamageCheck(const DamageCheck &) = delete;
    DamageCheck &operator=(const DamageCheck &) = delete;

    void start();
    // How long after a check that could not read the store it runs again (before start()).
    void setRetryAfterFailure(std::chrono::milliseconds wait) { m_retryAfterFailure = wait; }
    // A reader's lock makes a commit wait and then fail: a write stops the check first and lets it
    // run again (from the start) once every pause is over.
    void pause();
    void resume();

    // The check ran to its end and finished() was emitted.
    bool done() const;
    // What the check found wrong (from the end of the check on); nullopt before and when the
    // store is whole.
    std::optional<Error> damage() const;

signals:
    // From the worker thread, once: the check ran to its end.
    void finished();
    // From the worker thread, at most once: the check could not read the store twice running (a
    // full disk, no memory, an I/O error; not a lock). It is not damage: writes go on, and the
    // check is tried again.
    void unchecked(const tavrin::Error &why);

private:
    struct Outcome
    {
        enum class Is { Whole, Damaged, KeptOut, Failed } is;
        Error error; // for Damaged and Failed
    };

    void run();
    // One whole quick_check; KeptOut when it was interrupted or kept out by a lock.
    Outcome checkOnce();

    const StoreAddress m_address;
    std::chrono::milliseconds m_retryAfterFailure { std::chrono::seconds(30) };

    // Under the worker's lock.
    int m_pauses = 0;
    bool m_checking = false; // a statement holds the read lock
    bool m_done = false;
    std::optional<Error> m_damage;
    ReadConnection m_db; // open while the check runs

    Worker m_worker;
};

// Holds the check off for the life of one write.
class DamageCheckPause
{
public:
    explicit DamageCheckPause(DamageCheck *check)
        : m_check(check)
    {
        if (m_check)
            m_check->pause();
    }
    ~DamageCheckPause()
    {
        if (m_check)
            m_check->resume();
    }
    DamageCheckPause(const DamageCheckPause &) = delete;
    DamageCheckPause &operator=(const DamageCheckPause &) = delete;

private:
    DamageCheck *m_check;
};

} // namespace tavrin
