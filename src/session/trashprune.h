#pragma once
// Removes trash items older than their 30 days, a few at a time between the user's own work:
// each step is one short transaction, so a save waits for at most one of them.

#include <QObject>
#include <QTimer>

namespace tavrin {

class Clock;
class NoteStore;

class TrashPrune : public QObject
{
public:
    TrashPrune(NoteStore &store, const Clock &clock);
    void start();
    bool running() const { return m_timer.isActive(); }

    // Items a step removes at most, and the pause between steps.
    static constexpr int Batch = 200;
    static constexpr int PauseMs = 20;

private:
    void step();

    NoteStore &m_store;
    const Clock &m_clock;
    QTimer m_timer;
};

} // namespace tavrin
