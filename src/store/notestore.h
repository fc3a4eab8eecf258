#pragma once
// NoteStore (the spec's modData): one SQLite connection to the store file and every statement the
// program runs against the table allfiles; values are always bound, never spliced into SQL.

#include "error.h"
#include "noterows.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QSqlError;

namespace tavrin {

struct NoteRow
{
    QString key;
    QString title;
};

// What a save left in the store.
struct StoredNote
{
    QString title; // the title as the store now holds it
    int rowsChanged = 0; // how many rows had the key (an update of a removed row changes none)
};

struct StoreOpenOptions
{
    int busyTimeoutMs = 2000;
    QString vfs; // an SQLite VFS by name, for fault-injection tests
};

class NoteStore
{
public:
    inline static const QString FileName = QStringLiteral("db.mdb");

    using OpenOptions = StoreOpenOptions;

    // Opens the store at path read-write. It is never created: a missing file, a file that is not
    // a database, a store locked by another writer or one without a usable allfiles fails, and
    // nothing is written.
    static Result<std::unique_ptr<NoteStore>> OpenStore(const QString &path,
                                                        const OpenOptions &options = {});
    ~NoteStore();
    NoteStore(const NoteStore &) = delete;
    NoteStore &operator=(const NoteStore &) = delete;

    QString path() const { return m_path; }
    // The Qt SQL connection name, for code that needs the driver's handle.
    QString connectionName() const { return m_connection; }

    // Every note's key and title, higher f_istop first, then newest key first. Space for the
    // rows of the hint is taken at once.
    Result<NoteRows> listNotes(const NoteRows *sizeHint = nullptr) const;
    Result<std::vector<NoteRow>> listNoteRows() const;
    // The text of the first note with that key; nullopt when there is none.
    Result<std::optional<QString>> readNoteText(const QString &key) const;
    Result<bool> keyExists(const QString &key) const;

    // Insert and update store the text with its title.
    Result<StoredNote> InsertNote(const QString &key, const QString &text);
    Result<StoredNote> UpdateNote(const QString &key, const QString &text);
    // Inserts a row whose title and text the caller has already made (the folder import).
    Result<> insertRow(const QString &key, const QString &title, const QString &text);
    Result<> DeleteNote(const QString &key);
    Result<> deleteAll();

    // The clock key for `now`, moved on a second at a time while a note already has it.
    Result<QString> newClockKey(const QDateTime &now) const;

private:
    NoteStore(QString path, QString connection);
    Result<int> exec(const QString &sql, std::initializer_list<QString> values) const;
    Error statementError(const QString &engineText,
                         Error::Refusal why = Error::Refusal::Other) const;
    Error statementError(const QSqlError &error) const;

    QString m_path;
    QString m_connection;
};

} // namespace tavrin
