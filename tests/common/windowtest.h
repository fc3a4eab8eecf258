#pragma once
// The real program started on a store in a fresh folder, for the tests on real widgets: the
// folder, the fake message boxes, the program and its window, and ways to reach its controls.
// A test class derives from it and calls its three steps from initTestCase, init and cleanup.

#include "fakemessageboxes.h"
#include "ownconnection.h"
#include "store/notestore.h"
#include "store/schema.h"
#include "ui/mainwindow.h"
#include "ui/notelistview.h"
#include "ui/startup.h"
#include "ui/texteditor.h"

#include <QApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

namespace tavrin::test {

// Waits until the started program has read the list, which it does after its first paint.
inline bool ListRead(const Program &program)
{
    return QTest::qWaitFor([&program] { return program.session->listFilled(); });
}

struct Note
{
    QString key;
    QString text;
};

// What the store at path holds, key to text, read on a connection of its own.
inline std::map<QString, QString> StoredNotes(const QString &path)
{
    std::map<QString, QString> notes;
    const bool ok = WithConnection(path, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT f_filename, f_more FROM allfiles")))
            return false;
        while (q.next())
            notes[q.value(0).toString()] = q.value(1).toString();
        return true;
    });
    if (!ok)
        qWarning("could not read the store at %s", qPrintable(path));
    return notes;
}

class WindowTest : public QObject
{
protected:
    // From initTestCase: closing the window in a test must not end the test program.
    void setUpCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        m_home = QDir::currentPath();
    }
    // From init: a fresh folder and fresh boxes.
    void setUp()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
        m_dialogs = FakeMessageBoxes();
    }
    // From cleanup.
    void tearDown()
    {
        m_window = nullptr;
        m_program.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(m_home);
        m_dir.reset();
    }

    QString storePath() const { return m_dir->filePath(NoteStore::FileName); }
    // An empty store holding notes; a failure marks the test failed.
    void makeStore(const QList<Note> &notes)
    {
        const auto made = createEmptyStore(storePath());
        QVERIFY2(made, qPrintable(made.error().detail));
        const auto opened = NoteStore::OpenStore(storePath());
        QVERIFY2(opened, qPrintable(opened.error().detail));
        for (const Note &n : notes) {
            const auto s = (*opened)->InsertNote(n.key, n.text);
            QVERIFY2(s, qPrintable(s.error().detail));
        }
    }
    // Starts the program on the folder's store and shows the window; true once it is active and
    // has read the list, which it does after its first paint.
    bool start()
    {
        m_program = StartUp(m_dialogs, storePath());
        m_window = m_program ? m_program->window.get() : nullptr;
        if (!m_window) {
            qWarning("start-up failed: %s", qPrintable(m_dialogs.messages.join(u'\n')));
            return false;
        }
        m_window->show();
        return QTest::qWaitForWindowActive(m_window) && ListRead(*m_program);
    }

    template<typename T> T *child(const char *name) const
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }
    TextEditor *editor() const { return child<TextEditor>("Text1"); }
    NoteListView *list() const { return child<NoteListView>("ListView1"); }
    // Through the window, so the key goes to whichever control has the focus.
    void keyClick(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(m_window->windowHandle(), key, mods);
    }

    QString m_home;
    std::unique_ptr<QTemporaryDir> m_dir;
    FakeMessageBoxes m_dialogs;
    std::unique_ptr<Program> m_program;
    MainWindow *m_window = nullptr;
};

} // namespace tavrin::test
