#include "modpub.h"

#include "caption.h"
#include "clock.h"
#include "dialogs.h"
#include "notelistlink.h"
#include "store/notestore.h"
#include "textops/editor.h"
#include "textops/keycodes.h"

namespace tavrin {

namespace {

// The caption's fixed parts, as the program has always shown them.
const auto CaptionPrefix = QStringLiteral("当前文档 - ");
const auto CaptionSeparator = QStringLiteral(" : ");

} // namespace

ModPub::ModPub(NoteStore &store, Editor &editor, Caption &caption, Dialogs &dialogs,
               const Clock &clock)
    : m_store(store)
    , m_editor(editor)
    , m_caption(caption)
    , m_dialogs(dialogs)
    , m_clock(clock)
{ }

void ModPub::attach(NoteListLink &list)
{
    m_list = &list;
}

void ModPub::noteLoaded(const NoteBase &loaded)
{
    m_curFile = loaded.key;
    m_baseRowid = loaded.rowid;
    m_baseText = loaded.text;
    m_isDirty = false;
}

bool ModPub::SaveCurrentNote()
{
    Q_ASSERT(m_list);
    if (!m_isDirty)
        return true;
    if (m_editor.length() == 0)
        return true;

    const QString text = m_editor.text();
    // The store checks that the row still holds what this window last saw, and reads the row
    // back before it commits; a new note's key is adopted only once its row exists.
    const Result<SavedNote> saved
        = m_store.SaveNote({ m_curFile, m_baseRowid, m_baseText }, text, m_clock.now());
    if (!saved) {
        m_dialogs.report(saved.error().as(Error::Kind::NoteSave));
        return false;
    }
    const QString oldKey = m_curFile;
    m_curFile = saved->base.key;
    m_baseRowid = saved->base.rowid;
    m_baseText = saved->base.text;
    const QString &title = saved->title;
    m_list->setCurTitle(title);

    // The text is stored even if the reload fails; the old rows stay.
    reload();
    if (saved->asNewNote) {
        Error savedAsNew(Error::Kind::SavedAsNewNote, m_store.path(), m_curFile);
        savedAsNew.note = oldKey;
        m_dialogs.report(savedAsNew);
    }
    return true;
}

void ModPub::reload()
{
    if (const Result<> r = m_list->Refresh(); !r)
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
}

void ModPub::UpdateCaption()
{
    Q_ASSERT(m_list);
    QString caption = CaptionPrefix + m_curFile;
    caption += CaptionSeparator;
    if (m_list)
        caption += m_list->curTitle();
    if (m_isDirty && !caption.contains(u'*'))
        caption += u'*';
    m_caption.setCaption(caption);
}

void ModPub::OnChange()
{
    m_isDirty = true;
    UpdateCaption();
}

void ModPub::OnKeyPress(int charCode)
{
    if (charCode == KeyCode::CtrlS)
        SaveCommand();
}

void ModPub::NewCommand()
{
    m_curFile.clear();
    m_baseRowid = 0;
    m_baseText.clear();
    m_editor.setText(QString());
    m_list->clearCurrent();
    UpdateCaption();
}

void ModPub::SaveCommand()
{
    // A refused save leaves the note marked as changed, so it is not taken for saved.
    if (SaveCurrentNote())
        m_isDirty = false;
    UpdateCaption();
}

void ModPub::DeleteCommand()
{
    if (m_curFile.isEmpty())
        return;
    if (!m_dialogs.ask(Dialogs::Question::DeleteNote))
        return;
    if (const Result<> r = m_store.DeleteNoteRow(m_curFile, m_baseRowid); !r) {
        m_dialogs.report(r.error().as(Error::Kind::NoteDelete));
        return;
    }
    reload();
    m_curFile.clear();
    m_baseRowid = 0;
    m_baseText.clear();
    m_editor.setText(QString());
    m_list->clearCurrent();
    UpdateCaption();
}

} // namespace tavrin
