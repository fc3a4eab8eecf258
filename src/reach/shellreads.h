#pragma once
// The store read from a shell (--list, --find, --cat): a read-only connection of its own, no
// window, nothing written, so a running window on the same store is not disturbed.

#include "store/error.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <functional>

namespace tavrin::shell {

// Where the lines go, UTF-8.
using Output = std::function<void(QByteArrayView)>;

// A key or title as one field of a line: tab, line feed, carriage return and backslash written
// \t, \n, \r and \\.
QString escaped(QStringView field);

// One line a note in the list's order: the key, a tab, the title.
Result<> listNotes(const QString &storePath, const Output &out);
// The same lines for the notes find finds for query (its folding and matching), in the list's
// order.
Result<> findNotes(const QString &storePath, const QString &query, const Output &out);
// The note's text exactly, CR LF written as LF; false when no note has the key.
Result<bool> catNote(const QString &storePath, const QString &key, const Output &out);

} // namespace tavrin::shell
