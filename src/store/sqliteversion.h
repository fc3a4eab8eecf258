#pragma once
// The version of the SQLite library the program runs on, for --version.

#include <QString>

namespace tavrin {

QString sqliteVersion();

} // namespace tavrin
