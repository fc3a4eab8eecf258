#include "findwindow.h"

#include "centre.h"
#include "find/findresultsmodel.h"
#include "find/findservice.h"
#include "findresultdelegate.h"
#include "messages.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

namespace tavrin {

namespace {

const auto Count = QStringLiteral("共 %1 篇");
const auto Building = QStringLiteral("正在读取全部文档，请稍候…");

} // namespace

FindWindow::FindWindow(FindService &service, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_service(service)
{
    setObjectName(QStringLiteral("findWindow"));
    setWindowTitle(QStringLiteral("查找"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findText"));
    m_field->setAccessibleName(QStringLiteral("查找内容"));
    m_field->setClearButtonEnabled(true);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    m_count->setWordWrap(true);

    m_model = new FindResultsModel(this);
    m_results = new QListView(this);
    m_results->setObjectName(QStringLiteral("findResults"));
    m_results->setAccessibleName(QStringLiteral("查找结果"));
    m_results->setModel(m_model);
    m_results->setItemDelegate(new FindResultDelegate(m_results));
    m_results->setUniformItemSizes(true);
    // A row is as wide as the list: what does not fit is cut with "…", nothing scrolls sideways.
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    // The field keeps the focus; the arrows reach the list through it.
    m_results->setFocusPolicy(Qt::ClickFocus);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_field);
    layout->addWidget(m_count);
    layout->addWidget(m_results, 1);
    resize(460, 400);

    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, &m_service, &FindService::find);
    connect(&m_service, &FindService::resultsReady, this, &FindWindow::showResults);
    connect(m_results, &QListView::doubleClicked, this, &FindWindow::openCurrent);
}

void FindWindow::open()
{
    if (!isVisible() && parentWidget())
        centreOver(*this, *parentWidget());
    show();
    raise();
    activateWindow();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    m_service.find(m_field->text());
}

void FindWindow::showResults(const FindResults &results)
{
    if (results.building) {
        m_count->setText(Building);
        return;
    }
    m_model->setResults(results.rows);
    if (results.error.kind != Error::Kind::None) {
        const messages::Message m = messages::error(results.error);
        m_count->setText(m.text);
        m_count->setToolTip(m.details);
        return;
    }
    m_count->setToolTip(QString());
    m_count->setText(results.query.isEmpty() ? QString() : Count.arg(results.count));
    if (m_model->rowCount() > 0)
        m_results->setCurrentIndex(m_model->index(0));
}

void FindWindow::move(int rows)
{
    const int n = m_model->rowCount();
    if (n == 0)
        return;
    const int row = std::clamp(m_results->currentIndex().row() + rows, 0, n - 1);
    m_results->setCurrentIndex(m_model->index(row));
}

void FindWindow::openCurrent()
{
    const QString key = m_model->key(m_results->currentIndex().row());
    if (!key.isEmpty())
        emit openRequested(key);
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            move(1);
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_PageDown:
            move(10);
            return true;
        case Qt::Key_PageUp:
            move(-10);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openCurrent();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openCurrent();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tavrin
