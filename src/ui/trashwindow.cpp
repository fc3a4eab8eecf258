#include "trashwindow.h"

#include "editing/dialogs.h"
#include "messages.h"
#include "session/session.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tavrin {

namespace {

const auto Empty = QStringLiteral("回收站是空的。删除的文档和新建时丢弃的文本会在这里保留 %1 天。");
const auto Items = QStringLiteral("回收站中有 %1 项，各保留 %2 天。按回车恢复选中的一项，"
                                  "按 Delete 彻底删除它。");

} // namespace

TrashWindow::TrashWindow(Session &session, Dialogs &dialogs, QWidget *parent)
    : KeptWindow(KeptItemsModel::Kind::Trash, QStringLiteral("trashWindow"),
                 QStringLiteral("回收站"), parent)
    , m_session(session)
    , m_dialogs(dialogs)
{
    m_restore = new QPushButton(QStringLiteral("恢复"), this);
    m_restore->setObjectName(QStringLiteral("trashRestore"));
    m_remove = new QPushButton(QStringLiteral("彻底删除"), this);
    m_remove->setObjectName(QStringLiteral("trashRemove"));
    m_empty = new QPushButton(QStringLiteral("清空回收站"), this);
    m_empty->setObjectName(QStringLiteral("trashEmpty"));
    for (QPushButton *b : { m_restore, m_remove, m_empty }) {
        b->setAccessibleName(b->text());
        // The list keeps the keyboard; the buttons are for the mouse.
        b->setFocusPolicy(Qt::ClickFocus);
        b->setAutoDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_restore);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_empty);
    layout()->addLayout(buttons);

    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (currentRow() >= 0)
            choose(currentRow());
    });
    connect(m_remove, &QPushButton::clicked, this, &TrashWindow::removeCurrent);
    connect(m_empty, &QPushButton::clicked, this, &TrashWindow::emptyAll);
}

void TrashWindow::refill()
{
    const Result<std::vector<TrashItem>> items = m_session.store().listTrash();
    if (!items) {
        model().setTrash({});
        const messages::Message m = messages::error(items.error().as(Error::Kind::TrashRead));
        setNote(m.text, m.details);
    } else {
        model().setTrash(*items);
        setNote(items->empty() ? Empty.arg(TrashDays) : Items.arg(items->size()).arg(TrashDays));
    }
    const bool any = model().rowCount() > 0;
    m_restore->setEnabled(any);
    m_remove->setEnabled(any);
    m_empty->setEnabled(any);
}

QString TrashWindow::textOf(qint64 id) const
{
    const Result<std::optional<QString>> text = m_session.store().trashText(id);
    return text ? text->value_or(QString()) : QString();
}

void TrashWindow::choose(int row)
{
    const Result<QString> key = m_session.restoreFromTrash(model().id(row));
    if (!key) {
        m_dialogs.report(key.error());
        refill();
        return;
    }
    close();
    emit restored(*key);
}

bool TrashWindow::extraKey(int key, int row)
{
    if (key != Qt::Key_Delete || row < 0)
        return false;
    removeCurrent();
    return true;
}

void TrashWindow::removeCurrent()
{
    const int row = currentRow();
    if (row < 0 || !m_dialogs.ask(Dialogs::Question::RemoveFromTrash))
        return;
    if (const Result<> r = m_session.store().RemoveFromTrash(model().id(row)); !r)
        m_dialogs.report(r.error().as(Error::Kind::TrashRemove));
    refill();
    if (row < model().rowCount())
        list()->setCurrentIndex(model().index(row, 0));
}

void TrashWindow::emptyAll()
{
    if (model().rowCount() == 0 || !m_dialogs.ask(Dialogs::Question::EmptyTrash))
        return;
    if (const Result<> r = m_session.store().EmptyTrash(); !r)
        m_dialogs.report(r.error().as(Error::Kind::TrashRemove));
    refill();
}

} // namespace tavrin
