#pragma once
// What the history and trash windows share: a modeless window above the main one with a line
// saying what it holds, one row per item (newest first) with the keyboard focus, and a preview of
// the highlighted item's text. Esc closes it; Return or a double click chooses the item.

#include "kept/keptitemsmodel.h"
#include "store/changefeed.h"

#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QTreeView;
class QVBoxLayout;

namespace tavrin {

class KeptWindow : public QWidget
{
    Q_OBJECT
public:
    // Reads the items again and shows the window centred over the main one, the first row
    // highlighted.
    void open();

    QTreeView *list() const { return m_list; }
    QPlainTextEdit *preview() const { return m_preview; }
    QLabel *note() const { return m_note; }
    KeptItemsModel &model() const { return *m_model; }

protected:
    KeptWindow(KeptItemsModel::Kind kind, const QString &objectName, const QString &title,
               QWidget *parent);

    // Fills the model; the line above the list says what it holds (or why nothing).
    virtual void refill() = 0;
    // The full text of the item with that id, for the preview.
    virtual QString textOf(qint64 id) const = 0;
    // Return or a double click on the row.
    virtual void choose(int row) = 0;
    // Keys of the window's own beyond Esc and Return; true when taken.
    virtual bool extraKey(int key, int row)
    {
        Q_UNUSED(key);
        Q_UNUSED(row);
        return false;
    }

    // While the window is up, a write of the store's own connection to one of tables reads the
    // items again soon after, the highlighted item kept; through the store's change feed, so
    // nothing runs while nothing changes.
    void follow(NoteStore &store, std::vector<std::string> tables);
    // refill, the highlighted item kept where it is still there.
    void refillKeepingPlace();

    void setNote(const QString &text, const QString &details = {});
    int currentRow() const;
    // After a refill: the first row highlighted and previewed.
    void highlightFirst();
    QVBoxLayout *layout() const { return m_layout; }

    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showPreview();

    QLabel *m_note = nullptr;
    QTreeView *m_list = nullptr;
    QPlainTextEdit *m_preview = nullptr;
    KeptItemsModel *m_model = nullptr;
    QVBoxLayout *m_layout = nullptr;
    NoteStore *m_store = nullptr;
    std::vector<std::string> m_tables;
    std::vector<std::unique_ptr<ChangeFeed::Subscription>> m_changes;
    QTimer m_changed;
};

} // namespace tavrin
