#pragma once
// The fingerprint by which the crash test and its child process agree on a note's exact text.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

namespace tavrin::test {

inline QByteArray TextHash(const QString &text)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

} // namespace tavrin::test
