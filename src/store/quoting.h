#pragma once
// The quoted form of a text (every apostrophe doubled), on which the title rule and the import's
// length cut are defined, and its inverse.

#include <QString>
#include <QStringView>

namespace tavrin {

QString Quoted(QStringView text);
QString Unquoted(QStringView quoted);

} // namespace tavrin
