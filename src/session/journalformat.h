#pragma once
// The bytes of the recovery file. A journal: a first line naming the format, then records, each
// its payload's size, a type, the payload and a CRC-32 over all three. The first record holds the
// note's key and a whole text; each further one a change (where, how much went, what came), or a
// whole text again. Strings are UTF-16 as held in memory, so any key and text come back exactly,
// an unpaired surrogate or a NUL too. Zeros after the last record are room for more. A record
// cut off at the end (the process killed while it was written), zeros after it or not, is
// dropped; a damaged one with more after it refuses the whole journal.
//
// The copies the versions before wrote (a whole text, no records) are still read.

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

struct RecoveredText
{
    QString key; // empty for a note never stored
    QString text;
    bool operator==(const RecoveredText &) const = default;
};

namespace journal {

// The first line and a record of the whole text: a journal on its own.
QByteArray start(const RecoveredText &base);
// A record of the whole text, to append.
QByteArray wholeText(const QString &text);
// A record of a change: [at, at + removed) of the text replaced by inserted.
QByteArray change(qsizetype at, qsizetype removed, QStringView inserted);

struct Replayed
{
    RecoveredText text;
    qsizetype records = 0;
    // Bytes of a record cut off at the end, left out (the zeros after it not counted).
    qsizetype droppedTail = 0;
};
// The text a journal or an earlier version's copy holds; nothing when it does not read back.
std::optional<Replayed> read(QByteArrayView data);

} // namespace journal
} // namespace tavrin
