#include "historywindow.h"

#include "messages.h"
#include "session/session.h"

namespace tavrin {

namespace {

const auto NoNote = QStringLiteral("没有打开的文档。打开一篇已保存的文档，再看它的历史版本。");
const auto NoVersions
    = QStringLiteral("这篇文档还没有历史版本：每次保存都会把被替换的文本留在这里。");
const auto Versions = QStringLiteral("文档 %1 的 %2 个历史版本。按回车把选中的版本放回编辑框"
                                     "（保存后才替换文档）。");

} // namespace

HistoryWindow::HistoryWindow(Session &session, QWidget *parent)
    : KeptWindow(KeptItemsModel::Kind::History, QStringLiteral("historyWindow"),
                 QStringLiteral("历史版本"), parent)
    , m_session(session)
{ }

void HistoryWindow::refill()
{
    const QString key = m_session.editing().curFile();
    m_key = key;
    if (key.isEmpty()) {
        model().setVersions({});
        setNote(NoNote);
        return;
    }
    const Result<std::vector<NoteVersion>> versions = m_session.store().listVersions(key);
    if (!versions) {
        model().setVersions({});
        const messages::Message m = messages::error(versions.error().as(Error::Kind::HistoryRead));
        setNote(m.text, m.details);
        return;
    }
    model().setVersions(*versions);
    setNote(versions->empty() ? NoVersions : Versions.arg(key).arg(versions->size()));
}

QString HistoryWindow::textOf(qint64 id) const
{
    const Result<std::optional<QString>> text = m_session.store().versionText(id);
    return text ? text->value_or(QString()) : QString();
}

void HistoryWindow::choose(int row)
{
    // Another note was opened while the window stayed up: its own versions are shown instead.
    if (m_session.editing().curFile() != m_key) {
        refill();
        return;
    }
    const Result<std::optional<QString>> text = m_session.store().versionText(model().id(row));
    if (!text) {
        const messages::Message m = messages::error(text.error().as(Error::Kind::HistoryRead));
        setNote(m.text, m.details);
        return;
    }
    if (!*text) {
        refill();
        return;
    }
    m_session.editing().putBack(**text);
    close();
    emit versionChosen();
}

} // namespace tavrin
