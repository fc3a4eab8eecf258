/*
 * Stores a text as a new note, whether or not another copy has the store open. addNewNote tries
 * storeNewNote first and turns to handover::newNote only when the store is claimed elsewhere,
 * repeating both until one settles it or the deadline passes. Neither calls the text helpers, so
 * text goes on as given.
 */
#include "newnote.h"

#include "claimedstore.h"
#include "handover.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QThread>

namespace tavrin {

QString withStoreLineEnds(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            // In "a\r\nb" the LF is skipped with its CR, so the pair gives one line end, not two.
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += QStringLiteral("\r\n");
        } else if (c == u'\n') {
            out += QStringLiteral("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Converting to QString is what runs the decoder, so hasError means something only after this
    // line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

Result<QString> storeNewNote(const QString &storePath, const QString &text, const QDateTime &now)
{
    const Result<ClaimedStore> claimed = ClaimedStore::open(storePath);
    if (!claimed)
        return claimed.error();
    const Result<SavedNote> saved = claimed->store->SaveNote(NoteBase {}, text, now);
    if (!saved)
        return saved.error().as(Error::Kind::NoteSave);
    return saved->base.key;
}

Result<QString> addNewNote(const QString &storePath, const QString &text, int startingWaitMs)
{
    const QDeadlineTimer deadline(startingWaitMs);
    for (;;) {
        // Again each time: the holder may have ended meanwhile.
        Result<QString> key = storeNewNote(storePath, text);
        if (key || key.error().kind != Error::Kind::StoreOpenElsewhere)
            return key;
        bool reached = false;
        // A refusal counts as an answer too and ends the loop; only nullopt leads to another try.
        if (std::optional<Result<QString>> handed = handover::newNote(storePath, text, &reached))
            return *handed;
        // Once sent, never again: the window may have stored it without answering in time.
        if (reached || deadline.hasExpired())
            return key;
        QThread::msleep(handover::StartingPollMs);
    }
}

} // namespace tavrin
