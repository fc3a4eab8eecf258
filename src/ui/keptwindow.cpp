#include "keptwindow.h"

#include "centre.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace tavrin {

KeptWindow::KeptWindow(KeptItemsModel::Kind kind, const QString &objectName, const QString &title,
                       QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(objectName);
    setWindowTitle(title);
    setAccessibleName(title);
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_note = new QLabel(this);
    m_note->setObjectName(objectName + QStringLiteral("Note"));
    m_note->setWordWrap(true);

    m_model = new KeptItemsModel(kind, this);
    m_list = new QTreeView(this);
    m_list->setObjectName(objectName + QStringLiteral("List"));
    m_list->setAccessibleName(title + QStringLiteral("列表"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Fixed widths: measuring every row's text would read them all.
    m_list->header()->setStretchLastSection(true);
    if (kind == KeptItemsModel::Kind::Trash) {
        m_list->setColumnWidth(0, 150);
        m_list->setColumnWidth(1, 280);
    } else {
        m_list->setColumnWidth(0, 150);
        m_list->setColumnWidth(1, 110);
    }

    m_preview = new QPlainTextEdit(this);
    m_preview->setObjectName(objectName + QStringLiteral("Preview"));
    m_preview->setAccessibleName(QStringLiteral("预览"));
    m_preview->setReadOnly(true);
    m_preview->setFocusPolicy(Qt::ClickFocus);

    m_layout = new QVBoxLayout(this);
    m_layout->addWidget(m_note);
    m_layout->addWidget(m_list, 3);
    m_layout->addWidget(m_preview, 2);
    resize(520, 480);

    m_list->installEventFilter(this);
    connect(m_list, &QTreeView::doubleClicked, this,
            [this](const QModelIndex &index) { choose(index.row()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &KeptWindow::highlightFirst);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &KeptWindow::showPreview);
}

void KeptWindow::open()
{
    refill();
    if (!isVisible() && parentWidget())
        centreOver(*this, *parentWidget());
    show();
    raise();
    activateWindow();
    m_list->setFocus(Qt::ShortcutFocusReason);
}

void KeptWindow::follow(NoteStore &store, std::vector<std::string> tables)
{
    m_store = &store;
    m_tables = std::move(tables);
    m_changed.setSingleShot(true);
    m_changed.setInterval(100);
    connect(&m_changed, &QTimer::timeout, this, [this] {
        for (const auto &c : m_changes)
            c->take();
        refillKeepingPlace();
    });
}

void KeptWindow::showEvent(QShowEvent *event)
{
    if (m_store && m_changes.empty()) {
        for (const std::string &table : m_tables) {
            m_changes.push_back(m_store->changeFeed().subscribe(table));
            // Inside the engine's statement: only a timer may start here.
            m_changes.back()->onChange([this] {
                if (!m_changed.isActive())
                    m_changed.start();
            });
        }
    }
    QWidget::showEvent(event);
}

void KeptWindow::hideEvent(QHideEvent *event)
{
    m_changes.clear();
    m_changed.stop();
    QWidget::hideEvent(event);
}

void KeptWindow::refillKeepingPlace()
{
    const int was = currentRow();
    const qint64 id = m_model->id(was);
    refill();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->id(row) == id) {
            m_list->setCurrentIndex(m_model->index(row, 0));
            return;
        }
    }
    if (was >= 0 && m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(std::min(was, m_model->rowCount() - 1), 0));
}

void KeptWindow::setNote(const QString &text, const QString &details)
{
    m_note->setText(text);
    m_note->setToolTip(details);
    m_note->setVisible(!text.isEmpty());
}

int KeptWindow::currentRow() const
{
    return m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
}

void KeptWindow::highlightFirst()
{
    // A reset leaves no current row, so the first one's preview follows from this.
    if (m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0, 0));
    else
        showPreview();
}

void KeptWindow::showPreview()
{
    const int row = currentRow();
    m_preview->setPlainText(row < 0 ? QString() : textOf(m_model->id(row)));
}

bool KeptWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (currentRow() >= 0)
                    choose(currentRow());
                return true;
            }
            if (extraKey(key->key(), currentRow()))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KeptWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tavrin
