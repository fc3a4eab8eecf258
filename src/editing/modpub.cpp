#include "modpub.h"

#include "caption.h"
#include "clock.h"
#include "dialogs.h"
#include "notelist/clv.h"
#include "store/moddata.h"
#include "textops/editor.h"

namespace tavrin {

namespace {

const auto CaptionPrefix = QStringLiteral("当前文档 - ");
const auto CaptionSeparator = QStringLiteral(" : ");
const auto DeletePrompt = QStringLiteral("是否真要删除当前文本？");
const auto SaveFailed = QStringLiteral("当前文本没有保存：%1");
const auto DeleteFailed = QStringLiteral("当前文本没有删除：%1");
const auto ReloadFailed = QStringLiteral("文档列表没有刷新：%1");

} // namespace

ModPub::ModPub(ModData &store, Editor &editor, Caption &caption, Dialogs &dialogs,
               const Clock &clock)
    : m_store(store)
    , m_editor(editor)
    , m_caption(caption)
    , m_dialogs(dialogs)
    , m_clock(clock)
{ }

void ModPub::attach(CLV &list)
{
    m_list = &list;
}

bool ModPub::SaveCurrentNote()
{
    Q_ASSERT(m_list);
    if (!isDirty)
        return true;
    if (m_editor.length() == 0)
        return true;

    const QString text = m_editor.text();
    QString title;
    if (curFile.isEmpty()) {
        // The key is adopted only once its row exists: otherwise the next save would update a
        // row that is not there and store nothing.
        QString key;
        Status s = m_store.NewClockKey(m_clock.now(), key);
        if (s)
            s = m_store.InsertNote(key, text, &title);
        if (!s) {
            m_dialogs.inform(SaveFailed.arg(s.message));
            return false;
        }
        curFile = key;
    } else {
        int changed = 0;
        Status s = m_store.UpdateNote(curFile, text, &title, &changed);
        // The note's row went away behind our back (another program, a second copy of this one):
        // put it back rather than store nothing and drop the text at the next switch.
        if (s && changed == 0)
            s = m_store.InsertNote(curFile, text, &title);
        if (!s) {
            m_dialogs.inform(SaveFailed.arg(s.message));
            return false;
        }
    }
    m_list->curTitle = title;

    // The text is stored even if the reload fails; the old rows stay.
    if (QString why; !m_list->Refresh(&why))
        m_dialogs.inform(ReloadFailed.arg(why));
    return true;
}

void ModPub::UpdateCaption()
{
    Q_ASSERT(m_list);
    QString caption = CaptionPrefix + curFile;
    caption += CaptionSeparator;
    if (m_list)
        caption += m_list->curTitle;
    if (isDirty && !caption.contains(u'*'))
        caption += u'*';
    m_caption.setCaption(caption);
}

void ModPub::OnChange()
{
    isDirty = true;
    UpdateCaption();
}

void ModPub::OnKeyPress(int charCode)
{
    if (charCode == KeyCodeCtrlS)
        SaveCommand();
}

void ModPub::NewCommand()
{
    curFile.clear();
    m_editor.setText(QString());
    m_list->curidx = 0;
    UpdateCaption();
}

void ModPub::SaveCommand()
{
    // A refused save leaves the note marked as changed, so it is not taken for saved.
    if (SaveCurrentNote())
        isDirty = false;
    UpdateCaption();
}

void ModPub::DeleteCommand()
{
    if (curFile.isEmpty())
        return;
    if (!m_dialogs.askYesNo(DeletePrompt))
        return;
    if (const Status s = m_store.DeleteNote(curFile); !s) {
        m_dialogs.inform(DeleteFailed.arg(s.message));
        return;
    }
    if (QString why; !m_list->Refresh(&why))
        m_dialogs.inform(ReloadFailed.arg(why));
    curFile.clear();
    m_editor.setText(QString());
    m_list->curidx = 0;
    UpdateCaption();
}

} // namespace tavrin
