#pragma once
// The store's schema, kept in one place: the build's empty-store step and the tests make stores
// from it.

#include "error.h"

#include <QString>

namespace tavrin {

// The statements that make an empty store.
QString SchemaSql();

// Creates an empty store at path when no file is there; never touches an existing one.
Result<> CreateEmptyStore(const QString &path);

} // namespace tavrin
