#pragma once
// ImportJob: an import that never holds the window. Its source is read on a worker thread of its
// own (a reader hands over notes and the items it left out); the notes are written on the
// store's thread, between its events, in short transactions. Cancelled, what was written stays.

#include "error.h"
#include "notestore.h"
#include "worker.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace tavrin {

// A note read from a source. A given key is the folder import's (the file's name: left out when
// a note has it); without one, the note takes the clock key of created, the next free second on
// a clash.
struct IncomingNote
{
    QString key;
    QDateTime created;
    QString title; // as the store holds it; empty: the title rule on text
    QString text;
    QString origin; // where it came from, for the report
};

struct ImportSkip
{
    QString name; // the file or item left out
    Error why;
};

struct ImportedNote
{
    QString key;
    QString title;
};

struct ImportReport
{
    std::vector<ImportedNote> imported;
    qsizetype alreadyThere = 0; // notes whose given key a note had
    std::vector<ImportSkip> skipped;
    bool cancelled = false;
    // A rebuild's clearing: the trash items it made of the notes that were there, in order.
    std::vector<qint64> cleared;
    // The job stopped before every note was moved.
    bool clearCut = false;
    // The clearing stopped on this; nothing was imported.
    std::optional<Error> clearFailure;
    // The store refused a write; what was written before stays.
    std::optional<Error> failure;
    // The source could not be read at all.
    std::optional<Error> unreadable;
};

// What a reader talks to, on the worker thread.
class ImportSink
{
public:
    virtual ~ImportSink() = default;
    // False once the import is cancelled: the reader returns.
    virtual bool note(IncomingNote note) = 0;
    virtual void skip(ImportSkip skip) = 0;
    // How many items the source holds, once known (for the progress).
    virtual void expect(qsizetype items) = 0;
    // The source as a whole could not be read.
    virtual void unreadable(Error why) = 0;
};

using ImportReader = std::function<void(ImportSink &)>;

class ImportJob : public QObject
{
    Q_OBJECT
public:
    // store must outlive the job; the job is made and run on the store's thread.
    ImportJob(NoteStore &store, ImportReader reader);
    ~ImportJob() override;
    ImportJob(const ImportJob &) = delete;
    ImportJob &operator=(const ImportJob &) = delete;

    // Before it reads anything, the job moves every note of the store to the trash, a slice at a
    // time on the store's thread (the rebuild); call before start().
    void clearFirst(const QDateTime &now);
    void start();
    // Stops reading and writing; finished() follows, with what was written until then.
    void cancel();
    bool done() const { return m_done; }
    const ImportReport &report() const { return m_report; }
    // Runs the job to its end on this thread (the command line), without an event loop.
    ImportReport runHere();

signals:
    // On the store's thread: items read and written so far, and the items expected (0: not known).
    void progress(qsizetype written, qsizetype expected);
    // The same while the notes that were there go to the trash.
    void clearing(qsizetype moved, qsizetype total);
    void finished(const tavrin::ImportReport &report);

private:
    class Sink;
    void clearSome();
    // One slice of the clearing; false when the store refused it (clearFailure).
    bool clearSlice(int maxMs);
    void startReading();
    void writeSome();
    void finish();
    // Writes what the reader has handed over, for about maxMs; false when nothing was there.
    bool writeBatch(int maxMs);

    NoteStore &m_store;
    ImportReader m_reader;
    Worker m_worker;
    // Under the worker's lock.
    std::deque<IncomingNote> m_queue;
    std::vector<ImportSkip> m_skips;
    std::optional<Error> m_unreadable;
    qsizetype m_expected = 0;
    bool m_readerDone = false;
    bool m_cancelled = false;
    bool m_writePosted = false;

    // The store's thread only.
    ImportReport m_report;
    qsizetype m_written = 0;
    bool m_done = false;
    std::map<qint64, qint64> m_keyRuns; // the seconds the clock keys given hold (insertRows)
    std::optional<QDateTime> m_clearAt; // the rebuild's time, while it clears
    qint64 m_clearedUpTo = 0; // the last rowid cleared
    qsizetype m_clearTotal = 0;
    qsizetype m_clearedRows = 0;
};

} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::ImportReport)
