#pragma once
// What one search hands back to the find window: the notes found in list order (the first
// MaxRows of them, each with a snippet around its first match) and how many there are in all.

#include "store/error.h"

#include <QMetaType>
#include <QString>
#include <vector>

namespace tavrin {

struct FindRow
{
    QString key;
    QString title;
    QString snippet;
    // The match within snippet.
    qsizetype matchFrom = 0;
    qsizetype matchLength = 0;
};

struct FindResults
{
    static constexpr qsizetype MaxRows = 200;

    quint64 generation = 0; // which request this answers
    QString query;
    qsizetype count = 0;
    std::vector<FindRow> rows;
    bool building = false; // the index is still being read; results follow
    bool scanned = false; // answered by reading every note, while the index is built
    Error error { Error::Kind::None }; // the store could not be searched, and why
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::FindResults)
