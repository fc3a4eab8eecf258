#include "historywindow.h"

#include "messages.h"
#include "session/session.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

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
{
    m_putBack = new QPushButton(QStringLiteral("放回(&P)"), this);
    m_putBack->setObjectName(QStringLiteral("historyPutBack"));
    m_putBack->setAccessibleName(QStringLiteral("放回"));
    m_putBack->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_putBack);
    buttons->addStretch(1);
    layout()->addLayout(buttons);
    connect(m_putBack, &QPushButton::clicked, this, [this] {
        if (currentRow() >= 0)
            choose(currentRow());
    });
    // A save adds a version and changes the note the newest one is compared with.
    follow(session.store(), { "allfiles", "tavrin_versions" });
}

void HistoryWindow::refill()
{
    const QString key = m_session.editing().curFile();
    m_key = key;
    if (key.isEmpty()) {
        model().setVersions({});
        m_putBack->setEnabled(false);
        setNote(NoNote);
        return;
    }
    const Result<std::vector<NoteVersion>> versions = m_session.store().listVersions(key);
    if (!versions) {
        model().setVersions({});
        m_putBack->setEnabled(false);
        const messages::Message m = messages::error(versions.error().as(Error::Kind::HistoryRead));
        setNote(m.text, m.details);
        return;
    }
    // Each version against the next newer text: the one before it here, the stored note for the
    // newest.
    const Result<std::optional<QString>> stored = m_session.store().readNoteText(key);
    model().setVersions(*versions, stored ? stored->value_or(QString()) : QString(),
                        [this](qint64 id) { return textOf(id); });
    m_putBack->setEnabled(!versions->empty());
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
