#pragma once
// A note's title: the title rule, and the title as the store holds it, which save and import
// both use.

#include <QString>

namespace tavrin {

// The title rule of modStr's FirstLineOf.
QString NoteTitle(const QString &text);

// The title that saving or importing text stores: NoteTitle on the quoted text, with the doubled
// apostrophes made single again. Counted without building the quoted copy.
QString storedTitle(const QString &text);

} // namespace tavrin
