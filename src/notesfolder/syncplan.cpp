#include "syncplan.h"

namespace tavrin::notesFolder {

bool refusesDeletes(qsizetype vanished, const GuardInput &guard)
{
    if (vanished == 0)
        return false;
    if (guard.held > 0)
        return true;
    const qsizetype all = vanished + guard.recentDeletes;
    const qsizetype known = guard.known + guard.recentDeletes;
    return (all > MassDeleteFloor && all * 2 > known) || (all >= 2 && all >= known);
}

Plan makePlan(std::span<const Seen> seen, const GuardInput &guard)
{
    Plan plan;
    std::vector<Step> steps;
    steps.reserve(seen.size());
    qsizetype vanished = 0;
    qsizetype fresh = 0; // vanished since the last look
    qsizetype heldElsewhere = guard.held; // held before and not seen now
    qsizetype heldStill = 0; // held before, seen, and still vanished
    qsizetype waitingSeen = 0;
    for (qsizetype i = 0; i < qsizetype(seen.size()); ++i) {
        const Seen &s = seen[size_t(i)];
        steps.push_back(decide(s.sides));
        const bool deletes = steps.back() == Step::DeleteNote;
        vanished += deletes ? 1 : 0;
        fresh += deletes && !s.held && !s.waiting ? 1 : 0;
        if (s.held) {
            --heldElsewhere;
            heldStill += deletes ? 1 : 0;
        }
        waitingSeen += s.waiting ? 1 : 0;
        if ((s.held || s.waiting) && !deletes)
            plan.released.push_back(i);
    }
    const qsizetype held = heldElsewhere + heldStill;
    // A refused folder holds every new delete at once; otherwise a burst waits until it is over.
    // It is judged only with all of it in view.
    const bool wait = held == 0 && guard.quietMs > 0 && (vanished > 0 || guard.waiting > 0)
        && (fresh > 0 || guard.sinceVanishedMs < guard.quietMs || waitingSeen < guard.waiting);
    const bool refuse
        = !wait && refusesDeletes(vanished, { guard.known, guard.recentDeletes, held, 0, 0, 0 });
    plan.judged = !wait && held == 0;
    if (refuse) {
        plan.refusedDeletes = vanished + heldElsewhere;
        plan.undoRecent = held == 0 && guard.recentDeletes > 0;
    }
    for (qsizetype i = 0; i < qsizetype(steps.size()); ++i) {
        if (steps[size_t(i)] == Step::Record || steps[size_t(i)] == Step::WriteFile)
            plan.actions.push_back({ steps[size_t(i)], i });
    }
    for (qsizetype i = 0; i < qsizetype(steps.size()); ++i) {
        const Step step = steps[size_t(i)];
        if (step == Step::None || step == Step::Record || step == Step::WriteFile)
            continue;
        if (step == Step::DeleteNote && wait)
            plan.waiting.push_back(i);
        else if (step == Step::DeleteNote && refuse)
            plan.held.push_back(i);
        else
            plan.actions.push_back({ step, i });
    }
    return plan;
}

} // namespace tavrin::notesFolder
