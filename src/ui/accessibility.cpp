#include "accessibility.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QToolButton>

namespace tavrin {

namespace {

// A toolbar button: pressing or toggling it is a click, so the command runs and a check
// button's action keeps its state; its key is its action's.
class ToolBarButtonAccessible final : public QAccessibleWidget
{
public:
    explicit ToolBarButtonAccessible(QToolButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    { }

    // Asked each time: the interface may be made before the button takes its action.
    QAccessible::Role role() const override
    {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Accelerator)
            return shortcut();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return {};
        return { commandAction() };
    }

    void doAction(const QString &name) override
    {
        if (widget()->isEnabled() && (name == pressAction() || name == toggleAction()))
            button()->click();
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        const QString key = shortcut();
        if (name != commandAction() || key.isEmpty())
            return {};
        return { key };
    }

private:
    QToolButton *button() const { return static_cast<QToolButton *>(widget()); }
    QString commandAction() const
    {
        return button()->isCheckable() ? toggleAction() : pressAction();
    }
    QString shortcut() const
    {
        const QAction *action = button()->defaultAction();
        return action ? action->shortcut().toString(QKeySequence::NativeText) : QString();
    }
};

QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    // Qt takes each interface into its cache and deletes it with the widget.
    if (className == u"tavrin::ToolBarButton")
        return new ToolBarButtonAccessible(static_cast<QToolButton *>(widget));
    if (className == u"tavrin::ToolBar")
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    if (className == u"tavrin::SplitterBar")
        return new QAccessibleWidget(widget, QAccessible::Splitter);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tavrin
