#pragma once
// The find window "查找": a field whose text is searched at every keystroke and the notes found
// beneath it, newest first. Return or a double-click asks to open the highlighted one.

#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;

namespace tavrin {

class FindResultsModel;
class FindService;
struct FindResults;

class FindWindow : public QWidget
{
    Q_OBJECT
public:
    // A window of its own above parent; service must outlive it.
    FindWindow(FindService &service, QWidget *parent);

    // Shows and raises the window with the field focused and its text selected, and searches
    // that text again, since notes may have changed.
    void open();

    QLineEdit *field() const { return m_field; }
    QListView *results() const { return m_results; }
    QLabel *countLabel() const { return m_count; }

signals:
    // The user chose this note.
    void openRequested(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showResults(const FindResults &results);
    void openCurrent();
    void move(int rows);

    FindService &m_service;
    QLineEdit *m_field = nullptr;
    QLabel *m_count = nullptr;
    QListView *m_results = nullptr;
    FindResultsModel *m_model = nullptr;
};

} // namespace tavrin
