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
    return all > MassDeleteFloor && all * 2 > known;
}

Plan makePlan(std::span<const Seen> seen, const GuardInput &guard)
{
    Plan plan;
    std::vector<Step> steps;
    steps.reserve(seen.size());
    qsizetype vanished = 0;
    qsizetype heldElsewhere = guard.held; // held before and not seen now
    qsizetype heldStill = 0; // held before, seen, and still vanished
    for (qsizetype i = 0; i < qsizetype(seen.size()); ++i) {
        const Seen &s = seen[size_t(i)];
        steps.push_back(decide(s.sides));
        const bool deletes = steps.back() == Step::DeleteNote;
        vanished += deletes ? 1 : 0;
        if (s.held) {
            --heldElsewhere;
            heldStill += deletes ? 1 : 0;
            if (!deletes)
                plan.released.push_back(i);
        }
    }
    const bool refuse
        = refusesDeletes(vanished, { guard.known, guard.recentDeletes, heldElsewhere + heldStill });
    if (refuse)
        plan.refusedDeletes = vanished + heldElsewhere;
    for (qsizetype i = 0; i < qsizetype(steps.size()); ++i) {
        if (steps[size_t(i)] == Step::Record || steps[size_t(i)] == Step::WriteFile)
            plan.actions.push_back({ steps[size_t(i)], i });
    }
    for (qsizetype i = 0; i < qsizetype(steps.size()); ++i) {
        const Step step = steps[size_t(i)];
        if (step == Step::None || step == Step::Record || step == Step::WriteFile)
            continue;
        if (step == Step::DeleteNote && refuse)
            plan.held.push_back(i);
        else
            plan.actions.push_back({ step, i });
    }
    return plan;
}

} // namespace tavrin::notesFolder
