#pragma once
// The notes folder's file names: one file per note, named by its key, or by a reversible escaped
// name when the key is no safe file name; and what each name found in the folder stands for.

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::notesFolder {

// The file that says the folder is a notes folder: without it nothing in it is deleted.
inline const QString MarkerName = QStringLiteral(".tavrin-folder");
inline constexpr QByteArrayView MarkerText
    = "Tavrin notes folder: one file per note, named by its key.\n";

// A key whose name would be longer, or that is no safe name, gets an escaped one. A name leaves
// room for what the carrier adds to it for a conflict copy (".sync-conflict-YYYYMMDD-HHMMSS-"
// and a device's 7 characters) within the file system's 255 bytes: without it the copy cannot be
// made, and the other computer's text never arrives.
inline constexpr qsizetype ConflictCopyBytes = 38;
inline constexpr qsizetype MaxPlainNameBytes = 200;
inline constexpr qsizetype MaxEscapedNameBytes = 255 - ConflictCopyBytes;

// The file name for a note's key, always NFC (a carrier refuses two names that differ only in
// normalisation, and writes an NFD one as NFC). Safe NFC keys stand as they are; any other becomes
// "%" and its UTF-8 with the unsafe bytes as %XX (and, for a key that is no NFC, the characters
// that would keep the name from being NFC); one whose escaped name would still be too long (or
// that is no valid Unicode) becomes "%%-", its beginning and a hash of the whole key, and its
// file starts with a line that names the key (keyLineFor).
QString fileNameForKey(const QString &key);
bool isHashedName(QStringView name);
bool isNfc(const QString &name);

// The first line of a "%%-" file: the key, one line, readable.
QByteArray keyLineFor(const QString &key);
struct KeyLine
{
    QString key;
    qsizetype bytes = 0; // the line's, its line break with it
};
// The line at the start of a file's bytes when it is the key line of the file's name: a key
// that fileNameForKey turns into that name.
std::optional<KeyLine> keyLineOf(const QString &name, QByteArrayView bytes);

enum class NameKind {
    Note, // a note's file: key is its key
    Hashed, // a "%%-" name: its file's first line, the records or the store's keys tell the key
    Conflict, // a copy the carrier made of two versions: original is the original file's name
    Foreign, // a name no key is written under (such as "%x"): skipped
    Ignored, // hidden, temporary or backup files, and the folder's own
    NotUtf8, // a name that is no valid UTF-8: skipped
    NotNfc, // a name no key is written under, as the carrier renames it soon: skipped
};

struct NameMeaning
{
    NameKind kind = NameKind::Ignored;
    QString key; // for a conflict copy: its time and device, "YYYYMMDD-HHMMSS DEVICE"
    QString original; // for a conflict copy: the original file's name
};

// What a name read from the folder stands for. An escaped name turns back into its key; so that
// each file has one note and each note one file, only a name that fileNameForKey gives is a note.
NameMeaning meaningOf(const QByteArray &name);
// The key of the note a conflict copy becomes, the same on every computer that sees the copy:
// the original's key with the copy's time and device.
QString conflictNoteKey(const QString &key, const QString &copyStamp);

} // namespace tavrin::notesFolder
