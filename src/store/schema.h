#pragma once
// The store's schema, kept in one place: the build's empty-store step and the tests make stores
// from it.

#include "error.h"

#include <QString>

namespace tavrin {

// The statements that make an empty store.
QString schemaSql();

// Creates an empty store at path when no file is there; never touches an existing one.
Result<> createEmptyStore(const QString &path);

// Runs the schema on the database at path, which is empty or missing (SQLite then makes it).
Result<> writeSchema(const QString &path);

} // namespace tavrin
