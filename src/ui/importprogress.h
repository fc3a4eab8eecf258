#pragma once
// The progress of an import that runs while the window answers: a bar, what is done, and 取消,
// which stops it with what was stored kept.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavrin {

class ImportJob;

class ImportProgress : public QDialog
{
    Q_OBJECT
public:
    // Follows job until it finishes, then closes and deletes itself.
    ImportProgress(ImportJob &job, const QString &title, QWidget *parent);

    QProgressBar *bar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_state = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_finished = false;
};

} // namespace tavrin
