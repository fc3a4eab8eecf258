#include "wordeddialogs.h"

#include "messageboxes.h"
#include "messages.h"

namespace tavrin {

bool WordedDialogs::ask(Question question)
{
    return m_boxes.askYesNo(messages::question(question), yesByDefault(question));
}

bool WordedDialogs::askAfter(Question question, const Error &why)
{
    const messages::Message m = messages::error(why);
    QString prompt = m.text + QStringLiteral("\n\n") + messages::question(question);
    if (!m.details.isEmpty())
        prompt += QStringLiteral("\n\n（") + m.details + u'）';
    return m_boxes.askYesNo(prompt, yesByDefault(question));
}

void WordedDialogs::tell(Notice notice)
{
    m_boxes.inform(messages::notice(notice), {});
}

void WordedDialogs::report(const Error &error)
{
    const messages::Message m = messages::error(error);
    m_boxes.inform(m.text, m.details);
}

bool WordedDialogs::choose(const Error &error)
{
    const messages::Message m = messages::error(error);
    return m_boxes.askYesNo(m.text, true);
}

void WordedDialogs::reportImport(const modData::SyncReport &report)
{
    const messages::Message m = messages::importDone(report);
    m_boxes.inform(m.text, m.details);
}

bool WordedDialogs::reportRebuild(const ImportReport &report)
{
    const messages::Message m = messages::rebuildDone(report);
    if (report.cleared.empty()) {
        m_boxes.inform(m.text, m.details);
        return false;
    }
    return m_boxes.askYesNo(m.text, false);
}

bool WordedDialogs::reportImportFrom(const ImportReport &report)
{
    const messages::Message m = messages::importFromDone(report);
    if (report.imported.empty()) {
        m_boxes.inform(m.text, m.details);
        return false;
    }
    return m_boxes.askYesNo(m.text, false);
}

void WordedDialogs::reportRestore(qint64 notes, const QString &undoStamp)
{
    const messages::Message m = messages::backupRestored(notes, undoStamp);
    m_boxes.inform(m.text, m.details);
}

} // namespace tavrin
