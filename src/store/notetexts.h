#pragma once
// Every note's key and text, read on a read-only connection of its own (for a worker thread) a
// few thousand rows per statement, so that no read holds the store against a save for long.

#include "engine.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class NoteTexts
{
public:
    static Result<std::unique_ptr<NoteTexts>> open(const StoreAddress &address);
    ~NoteTexts();
    NoteTexts(const NoteTexts &) = delete;
    NoteTexts &operator=(const NoteTexts &) = delete;

    // each(key, text) for every note in key order; of a duplicated key only its first row.
    Result<> forEach(const std::function<void(QStringView key, QStringView text)> &each) const;
    // The text of the first note with key; nullopt when there is none.
    Result<std::optional<QString>> text(const QString &key) const;
    // The key of the row with that rowid; nullopt when there is none (it was deleted).
    Result<std::optional<QString>> keyOfRow(qint64 rowid) const;
    // every key, through the key's index when there is one, without the texts.
    Result<> forEachKey(const std::function<void(QStringView key)> &each) const;

private:
    NoteTexts(QString path, ReadConnection db, bool keysIndexed);
    Error failure(const Statement &s) const
    {
        return s.error(Error::Kind::NotesFolderStoreUnreadable, m_path);
    }

    QString m_path;
    ReadConnection m_db;
    bool m_keysIndexed;
};

} // namespace tavrin
