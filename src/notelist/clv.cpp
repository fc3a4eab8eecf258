#include "clv.h"

#include "editing/dialogs.h"
#include "editing/modpub.h"
#include "listselection.h"
#include "notelistmodel.h"
#include "store/notestore.h"
#include "textops/editor.h"

namespace tavrin {

CLV::CLV(NoteStore &store, ModPub &editing, Editor &editor, NoteListModel &model,
         ListSelection &selection, Dialogs &dialogs)
    : m_store(store)
    , m_editing(editing)
    , m_editor(editor)
    , m_model(model)
    , m_selection(selection)
    , m_dialogs(dialogs)
{
    m_model.addColumns();
}

namespace {

// Past this many rows edited in place, the next save reads every row again, which keeps lookups
// among the edits short.
constexpr qsizetype MaxEdits = 256;

} // namespace

Result<> CLV::FillList()
{
    // Stamped before the read: a write that lands in between shows as a change next time.
    Result<ListStamp> stamp = m_store.listStamp();
    // The read comes first, so a refused one leaves the rows as they were.
    Result<NoteRows> rows = m_store.listNotes(&m_model.rows(), &m_spare);
    if (!rows)
        return rows.error().as(Error::Kind::ListRead);
    m_spare = m_model.setRows(std::move(*rows));
    m_stamp = stamp ? std::optional<ListStamp>(*stamp) : std::nullopt;
    ++m_fills;
    m_curidx = 0;
    return {};
}

Result<> CLV::Refresh()
{
    return FillList();
}

Result<> CLV::RefreshKeepingCurrent()
{
    const int selected = m_selection.selectedRow();
    const bool hasRow = selected >= 1 && selected <= m_model.count();
    const QString selectedKey = hasRow ? m_model.key(selected) : QString();
    const qint64 selectedRowid = hasRow ? m_model.rowid(selected) : 0;
    if (const Result<> filled = FillList(); !filled)
        return filled;
    if (const QString current = m_editing.curFile(); !current.isEmpty()) {
        m_curidx = m_model.findRow(current, m_editing.baseRowid());
        if (m_curidx > 0)
            m_model.setBold(m_curidx, true);
    }
    if (hasRow)
        m_selection.selectRow(m_model.findRow(selectedKey, selectedRowid));
    return {};
}

Result<> CLV::RefreshAfterSave(const QString &key, const QString &title)
{
    if (!applySave(key, title))
        return FillList();
    ++m_fills;
    m_curidx = 0;
    return {};
}

bool CLV::applySave(const QString &key, const QString &title)
{
    if (!applyOwnWrite(key, title))
        return false;
    m_model.clearBold();
    return true;
}

Result<> CLV::RefreshAfterAdd(const QString &key, const QString &title)
{
    const int selected = m_selection.selectedRow();
    const std::optional<std::pair<int, bool>> applied = applyOwnWrite(key, title);
    if (!applied || !applied->second)
        return RefreshKeepingCurrent();
    // The loaded note's mark moved with its row in the model; the rest follows.
    const int row = applied->first;
    ++m_fills;
    if (m_curidx >= row)
        ++m_curidx;
    if (selected >= row)
        m_selection.selectRow(selected + 1);
    return {};
}

std::optional<std::pair<int, bool>> CLV::applyOwnWrite(const QString &key, const QString &title)
{
    // Rows told apart by rowid (keys that may repeat) are always read again.
    const NoteRows &rows = m_model.rows();
    if (!m_stamp || rows.hasRowids() || rows.edits() >= MaxEdits)
        return std::nullopt;
    // Only that write since the read, and nobody else's.
    const Result<ListStamp> now = m_store.listStamp();
    if (!now || now->dataVersion != m_stamp->dataVersion
        || now->ownWrites != m_stamp->ownWrites + 1)
        return std::nullopt;
    const Result<std::optional<qsizetype>> place = m_store.listPlace(key);
    if (!place || !*place || **place > rows.size())
        return std::nullopt;
    // Keys are unique here: the row at that place either is the note's (an update) or comes
    // after it (a new note).
    const qsizetype at = **place; // 0-based
    const bool inserted = !(at < rows.size() && rows.keyEquals(at, key));
    if (inserted)
        m_model.insertRow(int(at) + 1, key, title);
    else
        m_model.setTitle(int(at) + 1, title);
    m_stamp = *now;
    return std::pair { int(at) + 1, inserted };
}

void CLV::OnClick()
{
    const int selected = m_selection.selectedRow();
    const bool hasRow = selected >= 1 && selected <= m_model.count();
    const QString key = hasRow ? m_model.key(selected) : QString();
    const qint64 rowid = hasRow ? m_model.rowid(selected) : 0;
    const quint64 fillsBefore = m_fills;

    // Read before touching anything, so that a refused read, or a row another program deleted
    // since the rows were read, leaves the editor, its note and its unsaved text alone. By its
    // rowid: two rows may share the key.
    Result<std::optional<NoteBase>> text = std::optional<NoteBase>();
    if (hasRow && !readClicked(key, rowid, text))
        return;
    const bool saving = m_editing.isDirty();

    // Unsaved text that the store refused must not be overwritten by the clicked note; the
    // highlight goes back to the note the editor still holds.
    if (!m_editing.SaveCurrentNote()) {
        m_selection.selectRow(m_curidx);
        return;
    }
    if (!hasRow)
        return;
    // Only the save can have changed the clicked note (the loaded one clicked again), or it
    // can have gone meanwhile.
    if (saving && !readClicked(key, rowid, text))
        return;

    if (m_curidx > 0)
        m_model.setBold(m_curidx, false);
    m_editing.loadNote(**text);

    m_curidx = m_fills == fillsBefore ? selected : m_model.findRow(key, m_editing.baseRowid());
    if (m_curidx > 0) {
        m_model.setBold(m_curidx, true);
        // A reload in the save cleared the highlight: it goes back on the loaded row, so the
        // keyboard steps on from there.
        if (m_selection.selectedRow() != m_curidx)
            m_selection.selectRow(m_curidx);
        m_selection.repaintNow();
        m_curTitle = m_model.title(m_curidx);
    }
    m_editing.UpdateCaption();
}

bool CLV::readClicked(const QString &key, qint64 rowid, Result<std::optional<NoteBase>> &text)
{
    text = m_store.readNote(key, rowid);
    if (!text) {
        m_dialogs.report(text.error().as(Error::Kind::NoteRead));
        m_selection.selectRow(m_curidx);
        return false;
    }
    if (*text)
        return true;
    Error gone(Error::Kind::NoteGone, m_store.path());
    gone.note = key;
    m_dialogs.report(gone);
    // The rows as the store now holds them, the editor's note marked among them again.
    if (const Result<> filled = FillList(); !filled) {
        m_dialogs.report(filled.error());
    } else if (const QString current = m_editing.curFile(); !current.isEmpty()) {
        m_curidx = m_model.findRow(current, m_editing.baseRowid());
        if (m_curidx > 0)
            m_model.setBold(m_curidx, true);
    }
    m_selection.selectRow(m_curidx);
    m_selection.repaintNow();
    return false;
}

Result<> CLV::Pin(bool pinned)
{
    const QString key = m_editing.curFile();
    if (key.isEmpty())
        return {};
    if (const Result<> set = m_store.setPinned(key, m_editing.baseRowid(), pinned); !set)
        return set.error().as(Error::Kind::NotePin);
    if (Result<> filled = FillList(); !filled)
        return filled;
    m_curidx = m_model.findRow(key, m_editing.baseRowid());
    if (m_curidx > 0) {
        m_model.setBold(m_curidx, true);
        m_curTitle = m_model.title(m_curidx);
    }
    m_selection.selectRow(m_curidx);
    m_selection.repaintNow();
    return {};
}

bool CLV::curPinned() const
{
    return m_curidx > 0 && m_model.pinned(m_curidx);
}

void CLV::MoveBack()
{
    if (m_curidx < m_model.count()) {
        m_selection.selectRow(m_curidx + 1);
        OnClick();
    }
}

void CLV::MoveNext()
{
    if (m_curidx >= 2) {
        m_selection.selectRow(m_curidx - 1);
        OnClick();
    }
}

} // namespace tavrin
