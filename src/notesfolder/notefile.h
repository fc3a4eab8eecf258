#pragma once
// A note's text as a file's bytes and back: the file holds exactly the text as UTF-8 (after the
// key line, for a key too long for a name); a file from elsewhere is decoded by evidence, as the
// import does, and its lone LF or CR made CR LF.

#include "threeway.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::notesFolder {

// Files larger than this are no notes: skipped.
inline constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;

// Hashes kept in the records: a file's bytes, and a note's text (of its UTF-16, not of its file).
Hash bytesHash(QByteArrayView bytes);
Hash textHash(QStringView text);
// The file of the note key under name: its text, after the key line when name is a "%%-" one.
QByteArray fileBytesOf(const QString &name, const QString &key, QStringView text);

// The note a file's bytes hold; nullopt when they are no text (a NUL byte without a UTF-16 mark).
std::optional<QString> noteTextOf(QByteArrayView bytes);

} // namespace tavrin::notesFolder
