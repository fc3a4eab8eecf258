#include "modpub.h"

#include "caption.h"
#include "clock.h"
#include "dialogs.h"
#include "notelistlink.h"
#include "statusline.h"
#include "store/notestore.h"
#include "store/title.h"
#include "textops/editor.h"
#include "textops/keycodes.h"
#include "unsavedwatch.h"

#include <QTextBoundaryFinder>

namespace tavrin {

namespace {

// The caption's fixed parts, as the program has always shown them.
const auto CaptionPrefix = QStringLiteral("当前文档 - ");
const auto CaptionSeparator = QStringLiteral(" : ");
// A title longer than a title bar can hold is cut: X refuses a caption of many megabytes and
// the program dies with it.
constexpr qsizetype MaxCaptionTitle = 300;

QString captionTitle(const QString &title)
{
    if (title.size() <= MaxCaptionTitle)
        return title;
    // Cut where a character ends, so no half of a pair or of an accented letter is left. Only
    // the start is looked at: the title may be a whole line of megabytes, and the caption is
    // set again at every key.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme,
                                  QStringView(title).left(MaxCaptionTitle + 32));
    graphemes.setPosition(MaxCaptionTitle);
    qsizetype cut = graphemes.isAtBoundary() ? MaxCaptionTitle : graphemes.toPreviousBoundary();
    if (cut <= 0)
        cut = MaxCaptionTitle;
    return title.left(cut) + u'…';
}

// Where a caret at `caret` in `before` belongs in `after`: in the part before the first change
// it stays, in the part after the last change it keeps its distance from the end.
qsizetype followedCaret(const QString &before, const QString &after, qsizetype caret)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    if (caret <= head)
        return caret;
    qsizetype tail = 0;
    while (tail < shorter - head
           && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    if (caret >= before.size() - tail)
        return after.size() - (before.size() - caret);
    return std::min(caret, after.size());
}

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

void ModPub::loadNote(const NoteBase &loaded)
{
    m_loading = true;
    m_editor.setText(loaded.text);
    m_loading = false;
    noteLoaded(loaded);
}

void ModPub::noteLoaded(const NoteBase &loaded)
{
    m_curFile = loaded.key;
    m_baseRowid = loaded.rowid;
    m_baseText = loaded.text;
    m_isDirty = false;
    settled();
}

bool ModPub::SaveCurrentNote()
{
    std::optional<Error> asNew;
    if (const Result<> stored = storeCurrentNote(&asNew); !stored) {
        m_dialogs.report(stored.error());
        return false;
    }
    if (asNew)
        m_dialogs.report(*asNew);
    return true;
}

Result<> ModPub::storeCurrentNote(std::optional<Error> *asNew)
{
    Q_ASSERT(m_list);
    if (!m_isDirty)
        return {};
    if (m_editor.length() == 0) {
        settled();
        return {};
    }

    const QString text = m_editor.text();
    // The store checks that the row still holds what this window last saw, and reads the row
    // back before it commits; a new note's key is adopted only once its row exists.
    const Result<SavedNote> saved
        = m_store.SaveNote({ m_curFile, m_baseRowid, m_baseText }, text, m_clock.now());
    if (!saved)
        return saved.error().as(Error::Kind::NoteSave);
    const QString oldKey = m_curFile;
    m_curFile = saved->base.key;
    m_baseRowid = saved->base.rowid;
    m_baseText = saved->base.text;
    const QString &title = saved->title;
    settled();
    tellKept(false);
    m_list->setCurTitle(title);

    // The text is stored even if the reload fails; the old rows stay.
    if (const Result<> r = m_list->RefreshAfterSave(m_curFile, title); !r)
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
    if (saved->asNewNote && asNew) {
        Error savedAsNew(Error::Kind::SavedAsNewNote, m_store.path(), m_curFile);
        savedAsNew.note = oldKey;
        *asNew = savedAsNew;
    }
    return {};
}

void ModPub::reload()
{
    if (const Result<> r = m_list->Refresh(); !r)
        m_dialogs.report(r.error().as(Error::Kind::ListRead));
}

void ModPub::unload()
{
    m_curFile.clear();
    m_baseRowid = 0;
    m_baseText.clear();
    m_loading = true;
    m_editor.setText(QString());
    m_loading = false;
    settled();
    m_list->clearCurrent();
    UpdateCaption();
}

void ModPub::settled()
{
    if (m_watch)
        m_watch->settled();
}

void ModPub::UpdateCaption()
{
    Q_ASSERT(m_list);
    QString caption = CaptionPrefix + m_curFile;
    caption += CaptionSeparator;
    if (m_list) {
        // Cut again only for another title: the caption is set at every key.
        const QString title = m_list->curTitle();
        if (title.constData() != m_captionTitleOf.constData()
            || title.size() != m_captionTitleOf.size()) {
            m_captionTitle = captionTitle(title);
            m_captionTitleOf = title;
        }
        caption += m_captionTitle;
    }
    if (m_isDirty && !caption.contains(u'*'))
        caption += u'*';
    m_caption.setCaption(caption);
}

void ModPub::OnChange()
{
    m_isDirty = true;
    if (m_watch && !m_loading)
        m_watch->changed();
    UpdateCaption();
}

void ModPub::OnKeyPress(int charCode)
{
    if (charCode == KeyCode::CtrlS)
        SaveCommand();
}

void ModPub::NewCommand()
{
    // Nothing is lost when the text is empty or is the loaded note's as stored. Otherwise the
    // text leaves the editor only once the trash holds it: a refused draft (another program
    // holding the store, a trash that cannot keep it) leaves it there, still unsaved.
    bool drafted = false;
    if (m_isDirty && m_editor.length() > 0) {
        const QString text = m_editor.text();
        if (m_curFile.isEmpty() || text != m_baseText) {
            if (const Result<> kept = m_store.KeepDraft(text, m_clock.now()); !kept) {
                m_dialogs.report(kept.error().as(Error::Kind::NoteSave));
                UpdateCaption();
                return;
            }
            drafted = true;
        }
    }
    unload();
    tellKept(drafted);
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
    const std::optional<QString> unsaved
        = m_isDirty ? std::optional<QString>(m_editor.text()) : std::nullopt;
    Result<> r = m_store.DeleteNoteRow(m_curFile, m_baseRowid, m_clock.now(),
                                       unsaved ? &*unsaved : nullptr);
    // The trash could not keep it, so nothing went: the user may still want it gone.
    const bool forGood = !r && r.error().kind == Error::Kind::TrashNotKept;
    if (forGood) {
        if (!m_dialogs.askAfter(Dialogs::Question::DeleteForGood, r.error()))
            return;
        r = m_store.DeleteNoteRow(m_curFile, m_baseRowid, m_clock.now(), nullptr,
                                  NoteStore::Keep::ForGood);
    }
    if (!r) {
        m_dialogs.report(r.error().as(Error::Kind::NoteDelete));
        return;
    }
    reload();
    unload();
    if (!forGood)
        tellKept(true);
}

void ModPub::putBack(const QString &text)
{
    m_editor.setText(text);
    // setText reports the change; an equal text reports none but is still the user's choice.
    if (!m_isDirty)
        OnChange();
}

bool ModPub::followStore()
{
    if (m_curFile.isEmpty() || m_isDirty)
        return false;
    // A refused read or a row gone leaves the editor as it is: its text is still the note's.
    const Result<std::optional<NoteBase>> row = m_store.readNote(m_curFile, m_baseRowid);
    if (!row || !*row || (*row)->text == m_baseText)
        return false;
    const NoteBase now = **row;
    const qsizetype caret = followedCaret(m_baseText, now.text, m_editor.caret());
    loadNote(now);
    m_editor.setCaret(std::min(caret, m_editor.length()));
    if (m_list)
        m_list->setCurTitle(storedTitle(now.text));
    UpdateCaption();
    if (m_status)
        m_status->say(StatusLine::Note::FollowedStore);
    return true;
}

void ModPub::tellKept(bool movedToTrash)
{
    if (m_store.takeKeepFailure()) {
        if (m_status && !m_toldNothingKept)
            m_status->say(StatusLine::Note::NothingKept);
        m_toldNothingKept = true;
        return;
    }
    if (movedToTrash && m_status)
        m_status->say(StatusLine::Note::MovedToTrash);
}

} // namespace tavrin
