/*
 * Lists the store's backup copies, makes one on request and puts a chosen one back. Both buttons
 * lead to a request for a copy made by hand; its result arrives later in onFinished, which goes on
 * to the restore when m_restoring holds a path. So a restore starts only after the present notes
 * have been copied. m_waiting counts the requests not yet answered and keeps both buttons off
 * meanwhile. reload() rebuilds the list and brings the label and buttons in line with that state.
 */
#include "backupwindow.h"

#include "editing/clock.h"
#include "session/session.h"
#include "store/backupcopy.h"
#include "wordeddialogs.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tavrin {

namespace {

// The copy's path is kept on the row's first column under this role; restoreChosen reads it back
// from there.
constexpr int PathRole = Qt::UserRole;

QString shownDate(const backups::Copy &copy)
{
    // 2027-01-04, or 2027-01-04 10:30:00 for one made by hand.
    QString shown = copy.stamp.left(10);
    // Seventeen characters are the date's ten, one separator that is skipped, and six digits of
    // time: 103000 from index 11 on becomes 10:30:00.
    if (copy.stamp.size() == 17)
        shown += u' ' + copy.stamp.mid(11, 2) + u':' + copy.stamp.mid(13, 2) + u':'
            + copy.stamp.mid(15, 2);
    return shown;
}

} // namespace

BackupWindow::BackupWindow(Session &session, WordedDialogs &dialogs, const Clock &clock,
                           QWidget *parent)
    : QDialog(parent)
    , m_session(session)
    , m_dialogs(dialogs)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("backupWindow"));
    setWindowTitle(QStringLiteral("备份"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("backupList"));
    m_list->setAccessibleName(QStringLiteral("备份列表"));
    m_list->setHeaderLabels(
        { QStringLiteral("日期"), QStringLiteral("文档数"), QStringLiteral("大小") });
    m_list->setRootIsDecorated(false);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("backupState"));
    m_state->setWordWrap(true);
    m_backupNow = new QPushButton(QStringLiteral("立即备份"), this);
    m_backupNow->setObjectName(QStringLiteral("backupNow"));
    m_restore = new QPushButton(QStringLiteral("恢复"), this);
    m_restore->setObjectName(QStringLiteral("backupRestore"));
    for (QPushButton *b : { m_backupNow, m_restore }) {
        b->setAccessibleName(b->text());
        // Push buttons in a QDialog are auto-default otherwise, and Enter in the list would press
        // one of them besides activating the row.
        b->setAutoDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_backupNow);
    buttons->addStretch(1);
    buttons->addWidget(m_restore);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_state);
    layout->addLayout(buttons);
    resize(440, 360);

    connect(m_backupNow, &QPushButton::clicked, this, &BackupWindow::backupNow);
    connect(m_restore, &QPushButton::clicked, this, &BackupWindow::restoreChosen);
    connect(m_list, &QTreeWidget::itemActivated, this, &BackupWindow::restoreChosen);
    // This signal also reports copies not asked for here; onFinished tells them apart.
    connect(&m_session.backups(), &DailyBackup::finished, this, &BackupWindow::onFinished);
}

void BackupWindow::open()
{
    reload();
    show();
    raise();
    activateWindow();
}

void BackupWindow::reload()
{
    m_list->clear();
    const QLocale locale;
    const std::vector<backups::Copy> copies = backups::listCopies(m_session.backups().folder());
    for (const backups::Copy &copy : copies) {
        // A negative count means there is no number to show, and the row gets a question mark.
        const qint64 notes = backups::noteCount(copy.path);
        auto *item = new QTreeWidgetItem(
            m_list,
            { shownDate(copy), notes < 0 ? QStringLiteral("?") : QString::number(notes),
              locale.formattedDataSize(copy.bytes, 1, QLocale::DataSizeTraditionalFormat) });
        item->setData(0, PathRole, copy.path);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // While a request is pending the label belongs to setBusy, so a reload in between does not
    // overwrite the progress text.
    if (m_waiting == 0)
        m_state->setText(copies.empty() ? QStringLiteral("还没有备份。Tavrin 每天自动备份一次。")
                                        : QStringLiteral("共 %1 份备份，保存在 %2")
                                              .arg(copies.size())
                                              .arg(m_session.backups().folder()));
    setBusy(m_waiting > 0);
}

// Restoring also needs a current row, so an empty list leaves that button off. Only the busy text
// is set here; reload() writes the idle one.
void BackupWindow::setBusy(bool busy)
{
    m_backupNow->setEnabled(!busy);
    m_restore->setEnabled(!busy && m_list->currentItem());
    if (busy)
        m_state->setText(m_restoring.isEmpty() ? QStringLiteral("正在备份……")
                                               : QStringLiteral("正在先备份现在的文档……"));
}

void BackupWindow::backupNow()
{
    // Raised before the request, because onFinished takes a result for its own only while this is
    // above 0.
    ++m_waiting;
    m_session.backups().request(BackupOutcome::Why::ByHand, m_clock.now());
    setBusy(true);
}

void BackupWindow::restoreChosen()
{
    const QTreeWidgetItem *item = m_list->currentItem();
    if (!item || m_waiting > 0 || !m_dialogs.ask(Dialogs::Question::RestoreBackup))
        return;
    // Set before backupNow(), whose call to setBusy picks its text by it, and kept until
    // onFinished takes it.
    m_restoring = item->data(0, PathRole).toString();
    backupNow();
}

void BackupWindow::onFinished(const BackupOutcome &outcome)
{
    // A copy made for another reason only refreshes the list; a pending request and its restore
    // stay as they are.
    if (outcome.why != BackupOutcome::Why::ByHand || m_waiting == 0) {
        reload();
        return;
    }
    --m_waiting;
    // Taken and cleared at once, so that after a failure the next plain backup does not set off
    // this restore.
    const QString restoring = std::exchange(m_restoring, QString());
    if (outcome.error) {
        // Without the store's own copy first, nothing is put back.
        m_dialogs.report(*outcome.error);
        reload();
        return;
    }
    if (!restoring.isEmpty()) {
        const Result<qint64> notes = m_session.restoreBackup(restoring);
        if (!notes)
            m_dialogs.report(notes.error());
        else
            m_dialogs.reportRestore(*notes, outcome.copy ? shownDate(*outcome.copy) : QString());
        if (notes)
            emit restored();
    }
    // Shows the new copy and, with m_waiting back at 0, turns the buttons on again.
    reload();
}

} // namespace tavrin
