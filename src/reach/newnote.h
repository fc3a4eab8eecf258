#pragma once
// A new note from outside the window (--new, the capture window): its text made as the editor
// makes it, and stored straight into a store no window has open.

#include "handover.h"
#include "store/error.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace tavrin {

// Every line end (CR LF, a lone LF, a lone CR) as CR LF, the store's own.
QString withStoreLineEnds(QStringView text);

// bytes as UTF-8; nullopt when they are not (a byte-order mark is dropped).
std::optional<QString> decodeUtf8(QByteArrayView bytes);

// Claims the store as a window would (StoreOpenElsewhere when one has it), stores text as a new
// note under a new clock key with its title, and gives the claim up; the key.
Result<QString> storeNewNote(const QString &storePath, const QString &text,
                             const QDateTime &now = QDateTime::currentDateTime());

// storeNewNote, or, when a window has the store open, that window's own new note (so that its
// list shows it); StoreOpenElsewhere when that window cannot be reached, after waiting up to
// startingWaitMs for one that is still starting.
Result<QString> addNewNote(const QString &storePath, const QString &text,
                           int startingWaitMs = handover::StartingWaitMs);

} // namespace tavrin
