/*
 * Shows the job's signals as a bar and a line of text, and turns the button, Esc and the close box
 * into the same cancel request. The button's enabled state doubles as the flag for a cancel under
 * way: once it is off, counts still move the bar but no longer replace the text.
 */
#include "importprogress.h"

#include "store/importjob.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

ImportProgress::ImportProgress(ImportJob &job, const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("importProgress"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    // The window stays usable while the import runs.
    setModal(false);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("importBar"));
    m_bar->setAccessibleName(QStringLiteral("导入进度"));
    // An empty range shows a busy bar until a total is known.
    m_bar->setRange(0, 0);
    m_state = new QLabel(QStringLiteral("正在读取……"), this);
    m_state->setObjectName(QStringLiteral("importState"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("importCancel"));
    m_cancel->setAccessibleName(m_cancel->text());
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_state);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    setMinimumWidth(360);

    // The button goes off before job.cancel(), so a signal emitted during that call can't
    // overwrite the cancelling text.
    connect(m_cancel, &QPushButton::clicked, this, [this, &job] {
        m_cancel->setEnabled(false);
        m_state->setText(QStringLiteral("正在取消，已经导入的文档会保留……"));
        job.cancel();
    });
    // Without an expected count the bar keeps its range and the text gives only the number
    // written. If more is written than expected, say 12 of 10, the bar stops at 10 while the text
    // says 12.
    connect(&job, &ImportJob::progress, this, [this](qsizetype written, qsizetype expected) {
        if (expected > 0) {
            m_bar->setRange(0, int(std::min<qsizetype>(expected, INT_MAX)));
            m_bar->setValue(int(std::min(written, expected)));
        }
        if (m_cancel->isEnabled())
            m_state->setText(
                expected > 0 ? QStringLiteral("已导入 %1 篇，共 %2 项").arg(written).arg(expected)
                             : QStringLiteral("已导入 %1 篇").arg(written));
    });
    connect(&job, &ImportJob::clearing, this, [this](qsizetype moved, qsizetype total) {
        m_bar->setRange(0, int(std::min<qsizetype>(total, INT_MAX)));
        m_bar->setValue(int(std::min(moved, total)));
        if (m_cancel->isEnabled())
            m_state->setText(
                QStringLiteral("正在把原有的文档移到回收站：%1 / %2 篇").arg(moved).arg(total));
    });
    connect(&job, &ImportJob::finished, this, [this] {
        // Must come before close(): closing a visible QDialog rejects it, and the handler below
        // would then cancel a job that has already finished.
        m_finished = true;
        close();
    });
    // Esc, or the close box, is 取消: a running import is never out of sight.
    connect(this, &QDialog::rejected, this, [this] {
        // click() does nothing on a disabled button, so closing the dialog after 取消 sends no
        // second cancel.
        if (!m_finished)
            m_cancel->click();
    });
}

} // namespace tavrin
