#pragma once
// A sync's plan: from what was seen of each name (the three sides' hashes), the steps to take, in
// order, with the mass-delete guard applied to the notes whose files vanished. No I/O: the
// reconciler gathers what the plan reads and carries out what it says.

#include "threeway.h"

#include <QtGlobal>
#include <span>
#include <vector>

namespace tavrin::notesFolder {

// Deletes from the folder are refused when more than half of the known notes' files vanish, and
// more than this many; or when every one vanishes, of two or more.
inline constexpr qsizetype MassDeleteFloor = 10;

// One name as the sync saw it.
struct Seen
{
    Sides sides;
    bool held = false; // its delete was refused before
    bool waiting = false; // its file vanished in the burst not yet judged
};

// What the guard weighs besides the names seen.
struct GuardInput
{
    qsizetype known = 0; // notes the records know, those whose files vanished among them
    qsizetype recentDeletes = 0; // deletes from the folder taken lately, no longer known
    qsizetype held = 0; // deletes refused before, still held (seen or not): new ones join them
    // Files vanish one by one as a carrier applies a delete made elsewhere: their deletes wait
    // until none has vanished for quietMs, then the burst is judged whole. 0: judged at once.
    qint64 quietMs = 0;
    qint64 sinceVanishedMs = 0; // since the burst's last file vanished
    qsizetype waiting = 0; // the burst's names (seen or not)
};

struct Action
{
    Step step = Step::None;
    qsizetype item = 0; // index into what was seen
};

struct Plan
{
    // Record and WriteFile first (no store write waits on them), then the rest in the order seen;
    // a delete the guard refuses is not among them.
    std::vector<Action> actions;
    std::vector<qsizetype> held; // items whose DeleteNote the guard refused
    std::vector<qsizetype> released; // items held or waiting whose delete is no longer in question
    std::vector<qsizetype> waiting; // items whose DeleteNote waits for the burst to end
    bool judged = false; // the burst was weighed whole: none of it waits any more
    // The burst is refused and deletes taken lately (before it was seen whole) were part of it:
    // they are undone.
    bool undoRecent = false;
    qsizetype refusedDeletes = 0; // held now, those before among them; 0: none held
};

Plan makePlan(std::span<const Seen> seen, const GuardInput &guard);

// The guard alone: whether vanished deletes (at least one) are refused.
bool refusesDeletes(qsizetype vanished, const GuardInput &guard);

} // namespace tavrin::notesFolder
