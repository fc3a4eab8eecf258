#include "clv.h"

#include "editing/dialogs.h"
#include "editing/modpub.h"
#include "listselection.h"
#include "notelistmodel.h"
#include "store/moddata.h"
#include "textops/editor.h"

namespace tavrin {

namespace {

const auto ReadFailed = QStringLiteral("无法读取所选文本：%1");

} // namespace

CLV::CLV(ModData &store, ModPub &editing, Editor &editor, NoteListModel &model,
         ListSelection &selection, Dialogs &dialogs)
    : m_store(store)
    , m_editing(editing)
    , m_editor(editor)
    , m_model(model)
    , m_selection(selection)
    , m_dialogs(dialogs)
{
    m_editing.attach(*this);
    m_model.addColumns();
    FillList(&m_error);
}

bool CLV::FillList(QString *error)
{
    // The read comes first, so a refused one leaves the rows as they were.
    NoteRows rows;
    if (const Status s = m_store.ListNotes(rows, &m_model.rows()); !s) {
        if (error)
            *error = s.message;
        return false;
    }
    m_model.setRows(std::move(rows));
    ++m_fills;
    curidx = 0;
    return true;
}

bool CLV::Refresh(QString *error)
{
    return FillList(error);
}

void CLV::OnClick()
{
    const int selected = m_selection.selectedRow();
    const bool hasRow = selected >= 1 && selected <= m_model.count();
    const QString key = hasRow ? m_model.key(selected) : QString();
    const quint64 fillsBefore = m_fills;

    // Unsaved text that the store refused must not be overwritten by the clicked note.
    if (!m_editing.SaveCurrentNote())
        return;
    if (!hasRow)
        return;

    // Read before touching anything, so that a refused read leaves the editor and mark alone.
    std::optional<QString> text;
    if (const Status s = m_store.ReadNoteText(key, text); !s) {
        m_dialogs.inform(ReadFailed.arg(s.message));
        return;
    }

    if (curidx > 0)
        m_model.setBold(curidx, false);
    if (text)
        m_editor.setText(*text);
    m_editing.curFile = key;
    m_editing.isDirty = false;

    curidx = m_fills == fillsBefore ? selected : m_model.findKey(key);
    if (curidx > 0) {
        m_model.setBold(curidx, true);
        m_selection.repaintNow();
        curTitle = m_model.title(curidx);
    }
    m_editing.UpdateCaption();
}

void CLV::MoveBack()
{
    if (curidx < m_model.count()) {
        m_selection.selectRow(curidx + 1);
        OnClick();
    }
}

void CLV::MoveNext()
{
    if (curidx >= 2) {
        m_selection.selectRow(curidx - 1);
        OnClick();
    }
}

} // namespace tavrin
