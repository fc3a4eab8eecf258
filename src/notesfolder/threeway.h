#pragma once
// The three-way rule: what to do with one note, from what the store and the folder hold now and
// what they held when they last agreed. It never loses a text: a delete meets a change and the
// change wins; two different changes keep both.

#include <QtGlobal>
#include <optional>

namespace tavrin::notesFolder {

// A text's or a file's hash (textHash and bytesHash, in notefile.h).
using Hash = quint64;

// What store and folder held when they last agreed on a note.
struct Agreed
{
    Hash text = 0; // the note's text
    Hash file = 0; // the file's bytes
};

struct Sides
{
    std::optional<Agreed> agreed;
    std::optional<Hash> store; // the note's text now; nullopt when there is no such note
    std::optional<Hash> file; // the file's bytes now; nullopt when there is no such file
    // The file's text as a note would hold it (decoded, line ends CR LF), to tell whether two
    // changes came to the same.
    std::optional<Hash> fileText;
};

enum class Step {
    None, // in step
    Record, // both hold the same: only the agreement is new
    Forget, // gone from both
    WriteFile, // the store's text to the folder
    RemoveFile,
    TakeFile, // the folder's text to the store (the note made when there is none)
    DeleteNote,
    KeepBoth, // the folder's text becomes a new note, the store's goes to the file
};

Step decide(const Sides &sides);

} // namespace tavrin::notesFolder
