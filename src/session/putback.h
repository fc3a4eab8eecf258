#pragma once
// PutBack: 撤销导入 and a rebuild's 放回 between the window's events: the imported notes to the
// trash, then the trash items back as notes, each step a short transaction, so that the window
// answers while many notes move.

#include "store/importjob.h"
#include "store/notestore.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <vector>

namespace tavrin {

class PutBack : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const Result<> &)>;
    // store must outlive the job, which runs on the store's thread.
    PutBack(NoteStore &store, const std::vector<ImportedNote> &toTrash,
            std::vector<qint64> toRestore, const QDateTime &now);

    // done runs once, when everything moved or a step failed (what moved before stays moved).
    void start(Done done);
    bool done() const { return m_done; }

private:
    void step();
    void finish(const Result<> &outcome);

    NoteStore &m_store;
    std::vector<CheckedChange> m_trash;
    std::vector<qint64> m_restore;
    size_t m_trashed = 0;
    size_t m_restored = 0;
    QDateTime m_now;
    Done m_onDone;
    bool m_done = false;
};

} // namespace tavrin
