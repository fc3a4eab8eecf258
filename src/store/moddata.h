#pragma once
// modData: the note store. One SQLite connection to db.mdb and every statement the program runs
// against the table allfiles; values are always bound, never spliced into SQL.

#include "noterows.h"
#include "status.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

struct NoteRow
{
    QString key;
    QString title;
};

// The title of a text: the title rule of modStr's FirstLineOf.
QString NoteTitle(const QString &text);

class ModData
{
public:
    inline static const QString FileName = QStringLiteral("db.mdb");

    struct OpenOptions
    {
        int busyTimeoutMs = 2000;
        QString vfs; // an SQLite VFS by name, for fault-injection tests
    };

    // Opens the store at path read-write. It is never created: a missing file, a file that is not
    // a database, a store locked by another writer or one without a usable allfiles fails with a
    // message naming db.mdb and its folder, and nothing is written.
    static std::unique_ptr<ModData> OpenStore(const QString &path, QString *error,
                                              const OpenOptions &options);
    static std::unique_ptr<ModData> OpenStore(const QString &path, QString *error);
    ~ModData();
    ModData(const ModData &) = delete;
    ModData &operator=(const ModData &) = delete;

    QString path() const { return m_path; }
    // The Qt SQL connection name, for code that needs the driver's handle.
    QString connectionName() const { return m_connection; }

    // Every note's key and title, higher f_istop first, then newest key first. Space for the
    // rows of the hint is taken at once.
    Status ListNotes(NoteRows &rows, const NoteRows *sizeHint = nullptr) const;
    Status ListNotes(std::vector<NoteRow> &rows) const;
    // The text of the first note with that key; nullopt when there is none.
    Status ReadNoteText(const QString &key, std::optional<QString> &text) const;
    Status KeyExists(const QString &key, bool &exists) const;

    // Insert and update store the text with its title; storedTitle gets the title as the store
    // now holds it.
    Status InsertNote(const QString &key, const QString &text, QString *storedTitle);
    // rowsChanged, when given, gets how many notes had the key.
    Status UpdateNote(const QString &key, const QString &text, QString *storedTitle,
                      int *rowsChanged = nullptr);
    // Inserts a row whose title and text the caller has already made (the folder import).
    Status InsertRow(const QString &key, const QString &title, const QString &text);
    Status DeleteNote(const QString &key);
    Status DeleteAll();

    // The clock key for `now`, moved on a second at a time while a note already has it.
    Status NewClockKey(const QDateTime &now, QString &key) const;

private:
    ModData(QString path, QString connection);
    Status exec(const QString &sql, std::initializer_list<QString> values,
                int *rowsChanged = nullptr) const;

    QString m_path;
    QString m_connection;
};

} // namespace tavrin
