#pragma once
// The benchmarks' store generator: deterministic stores of N notes with clock keys spread over
// twenty years, short mixed Chinese and ASCII notes, a few long ones, and optional big notes
// that sort first.

#include "store/error.h"

#include <QString>
#include <QtGlobal>
#include <vector>

namespace tavrin::bench {

struct StorePlan
{
    int notes = 1000;
    quint64 seed = 1;
    // Notes of about longChars characters, spread evenly through the list.
    int longNotes = 3;
    qsizetype longChars = 20000;
    // Extra notes of these sizes, newer than every other note: rows 1, 2, ... of the list.
    std::vector<qsizetype> bigNotes;
    // Then notes of these sizes that are one line each, no break at all: the rows after those.
    std::vector<qsizetype> oneLineNotes;
};

// A store of `notes` notes, everything else as the defaults above.
inline StorePlan PlainStore(int notes)
{
    StorePlan plan;
    plan.notes = notes;
    return plan;
}

// A text of about `chars` characters: lines of mixed Chinese and ASCII joined by CR LF, the
// first a title of about 20 characters, and runs of numbered lines ("1、", "2、", ...).
QString NoteText(quint64 seed, qsizetype chars);

// About `chars` characters of mixed Chinese and ASCII with no line break.
QString OneLineText(quint64 seed, qsizetype chars);

// The key of note i (0 = oldest) of a store of `notes` notes; keys sort as i does.
QString GeneratedKey(int notes, int i);
// The key of the j-th big note (one-line notes count on after them); big note 0 is the newest of
// all.
QString BigNoteKey(int j);

// Writes the store at path (which must not exist) with the empty store's schema, in one
// transaction.
Result<> GenerateStore(const QString &path, const StorePlan &plan);

// Bytes of UTF-16 that the list holds for the store: every key, title and row text.
struct ListSize
{
    qint64 rows = 0;
    qint64 utf16Bytes = 0;
};
Result<> MeasureListSize(const QString &path, ListSize &size);

} // namespace tavrin::bench
