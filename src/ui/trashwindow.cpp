#include "trashwindow.h"

#include "editing/dialogs.h"
#include "messages.h"
#include "session/session.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace tavrin {

namespace {

const auto Empty = QStringLiteral("回收站是空的。删除的文档和新建时丢弃的文本会在这里保留 %1 天。");
const auto Items = QStringLiteral("回收站中有 %1 项，各保留 %2 天。按回车恢复选中的项"
                                  "（Shift、Ctrl 或 Ctrl+A 可选多项），按 Delete 彻底删除一项。");

} // namespace

TrashWindow::TrashWindow(Session &session, Dialogs &dialogs, QWidget *parent)
    : KeptWindow(KeptItemsModel::Kind::Trash, QStringLiteral("trashWindow"),
                 QStringLiteral("回收站"), parent)
    , m_session(session)
    , m_dialogs(dialogs)
{
    list()->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Each button has its key (Alt and the letter) and Tab reaches it from the list.
    const std::pair<QPushButton **, const char16_t *> named[]
        = { { &m_restore, u"恢复" }, { &m_remove, u"删除" }, { &m_empty, u"清空回收站" } };
    const char16_t *keys[] = { u"(&R)", u"(&D)", u"(&E)" };
    const char *objects[] = { "trashRestore", "trashRemove", "trashEmpty" };
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromUtf16(named[i].second);
        QPushButton *b = new QPushButton(name + QString::fromUtf16(keys[i]), this);
        *named[i].first = b;
        b->setObjectName(QString::fromLatin1(objects[i]));
        b->setAccessibleName(name);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
    }
    m_remove->setToolTip(QStringLiteral("从回收站彻底删除选中的一项（Delete）"));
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
    follow(session.store(), { "tavrin_trash" });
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
    // The selected rows, in the list's order; the current one when none is selected.
    std::vector<int> rows;
    for (const QModelIndex &i : list()->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    if (rows.empty())
        rows.push_back(row);
    std::vector<qint64> ids;
    for (const int r : rows)
        ids.push_back(model().id(r));
    const Session::Restored done = m_session.restoreFromTrash(ids);
    // The keys each item came back under where it is not its own: a draft's, or one taken.
    QStringList newKeys;
    for (size_t i = 0; i < done.keys.size(); ++i) {
        if (model().draft(rows[i]) || done.keys[i] != model().key(rows[i]))
            newKeys << done.keys[i];
    }
    if (!done.keys.empty())
        emit restoredLine(messages::restored(qsizetype(done.keys.size()), newKeys));
    if (done.error) {
        m_dialogs.report(*done.error);
        refill();
        return;
    }
    close();
    emit restored(done.keys.front());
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
