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

void ModPub::noteLoaded(const QString &key)
{
    m_curFile = key;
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
    QString title;
    if (m_curFile.isEmpty()) {
        // The key is adopted only once its row exists: otherwise the next save would update a
        // row that is not there and store nothing.
        const Result<QString> key = m_store.newClockKey(m_clock.now());
        const Result<StoredNote> stored
            = key ? m_store.InsertNote(*key, text) : Result<StoredNote>(key.error());
        if (!stored) {
            m_dialogs.report(stored.error().as(Error::Kind::NoteSave));
            return false;
        }
        m_curFile = *key;
        title = stored->title;
    } else {
        Result<StoredNote> stored = m_store.UpdateNote(m_curFile, text);
        // The note's row went away behind our back (another program, a second copy of this one):
        // put it back rather than store nothing and drop the text at the next switch.
        if (stored && stored->rowsChanged == 0)
            stored = m_store.InsertNote(m_curFile, text);
        if (!stored) {
            m_dialogs.report(stored.error().as(Error::Kind::NoteSave));
            return false;
        }
        title = stored->title;
    }
    m_list->setCurTitle(title);

    // The text is stored even if the reload fails; the old rows stay.
    reload();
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
    if (const Result<> r = m_store.DeleteNote(m_curFile); !r) {
        m_dialogs.report(r.error().as(Error::Kind::NoteDelete));
        return;
    }
    reload();
    m_curFile.clear();
    m_editor.setText(QString());
    m_list->clearCurrent();
    UpdateCaption();
}

} // namespace tavrin
