#pragma once
// The editing state and the note list wired as the window wires them, with fakes for the editor,
// dialogs, caption, clock and list selection (Wiring); and the same over a real store in a fresh
// folder, with ways to drive it and to read back what the store holds (Harness).

#include "fakedialogs.h"
#include "fakeeditor.h"
#include "fakes.h"
#include "session/session.h"
#include "tempstore.h"
#include "textops/keycodes.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace tavrin::test {

// Each time the list's rows were brought up to the store's: a reload's reset, or a save applied
// to its one row (a row inserted, or a title set).
class ListUpdates : public QObject
{
public:
    explicit ListUpdates(const QAbstractItemModel &model)
    {
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { ++m_count; });
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this] { ++m_count; });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                    m_count += roles.contains(Qt::DisplayRole) ? 1 : 0;
                });
    }
    qsizetype size() const { return m_count; }

private:
    qsizetype m_count = 0;
};

// The session as the start-up builds it, on fakes for the editor, dialogs, caption, clock and
// list selection; pub, lv and store point into it once it is open.
struct Wiring
{
    FakeEditor editor;
    FakeDialogs dialogs;
    FakeCaption caption;
    FakeClock clock;
    FakeSelection selection;
    FakeStatusLine status;
    std::unique_ptr<Session> session;
    ModPub *pub = nullptr;
    CLV *lv = nullptr;

    SessionPorts ports() { return { editor, selection, caption, dialogs, clock }; }

    // Opens the store at path as the start-up does; the list's first fill runs here. On
    // failure the error is returned and nothing is wired.
    std::optional<Error> wire(const QString &path, const NoteStore::OpenOptions &options = {})
    {
        Result<std::unique_ptr<Session>> opened = Session::open(path, ports(), options);
        if (!opened)
            return opened.error();
        session = std::move(*opened);
        session->setStatusLine(&status);
        pub = &session->editing();
        lv = &session->list();
        editor.onChange = [this] { pub->OnChange(); };
        return std::nullopt;
    }
    void unwire()
    {
        editor.onChange = nullptr;
        pub = nullptr;
        lv = nullptr;
        session.reset();
    }
    NoteListModel &model() { return session->model(); }
    const NoteListModel &model() const { return session->model(); }
};

struct Seed
{
    QString key;
    QString text;
};

// Three notes, listed in this order (newest key first), and the key the fake clock gives a new
// note, which lists above them.
inline const QString K1 = QStringLiteral("2009-06-23-08-00-00.txt");
inline const QString K2 = QStringLiteral("2009-06-22-08-00-00.txt");
inline const QString K3 = QStringLiteral("2009-06-21-08-00-00.txt");
inline const QString T1 = QStringLiteral("Third\r\nccc");
inline const QString T2 = QStringLiteral("Second\r\nbbb");
inline const QString T3 = QStringLiteral("First\r\naaa");
inline const QString KN = QStringLiteral("2024-03-05-10-00-00.txt");

inline std::vector<Seed> ThreeNotes()
{
    return { { K1, T1 }, { K2, T2 }, { K3, T3 } };
}

class Harness : public Wiring
{
public:
    // Makes the store, stores the seeds, then builds modPub and CLV on it as the start-up does
    // (unless told to wait, for a test that sets up more first). Null on failure, with the
    // reason in *error.
    static std::unique_ptr<Harness> make(const std::vector<Seed> &seeds, QString *error,
                                         const NoteStore::OpenOptions &options = {},
                                         bool buildNow = true)
    {
        std::unique_ptr<Harness> h(new Harness);
        if (!h->temp.dir.isValid()) {
            *error = h->temp.dir.errorString();
            return nullptr;
        }
        h->options = options;
        h->store = h->temp.create(options);
        if (!h->store) {
            *error = h->temp.lastError;
            return nullptr;
        }
        for (const Seed &seed : seeds) {
            if (const Result<StoredNote> r = h->store->InsertNote(seed.key, seed.text); !r) {
                *error = r.error().detail;
                return nullptr;
            }
        }
        if (buildNow && !h->build()) {
            *error = h->buildError;
            return nullptr;
        }
        return h;
    }

    ~Harness() { unwire(); }

    // The session takes over from the set-up's own connection to the store.
    bool build()
    {
        store = nullptr;
        temp.store.reset();
        if (const std::optional<Error> failed = wire(temp.path(), options)) {
            buildError = failed->detail;
            qWarning("start-up failed: %s", qPrintable(buildError));
            return false;
        }
        store = &session->store();
        resets = std::make_unique<ListUpdates>(model());
        return true;
    }

    void click(int row)
    {
        selection.row = row;
        lv->OnClick();
    }
    void type(const QString &s) { editor.insertText(editor.length(), s); }
    void ctrlS() { pub->OnKeyPress(KeyCode::CtrlS); }

    // Saves the editor's note as the user would: ctrlS, saveCmd, click (onto the third row) or
    // close, the only one whose failure the caller sees.
    bool saveBy(const QString &via)
    {
        if (via == u"close")
            return pub->SaveCurrentNote();
        if (via == u"ctrlS")
            ctrlS();
        else if (via == u"saveCmd")
            pub->SaveCommand();
        else if (via == u"click")
            click(3);
        else if (via == u"new") // the text goes to the trash as a draft
            pub->NewCommand();
        else
            QTest::qFail(qPrintable(QStringLiteral("unknown way to save ") + via), __FILE__,
                         __LINE__);
        return true;
    }

    // Runs steps separated by blanks: click:N type:TEXT erase ctrlS key:N save (or close, which
    // is the same call) saveCmd new delYes delNo back next refresh.
    void run(const QString &steps)
    {
        for (const QString &step : steps.split(u' ', Qt::SkipEmptyParts)) {
            const QString arg = step.section(u':', 1);
            const QString name = step.section(u':', 0, 0);
            if (name == u"click")
                click(arg.toInt());
            else if (name == u"type")
                type(arg);
            else if (name == u"erase")
                editor.setText(QString());
            else if (name == u"ctrlS")
                ctrlS();
            else if (name == u"key")
                pub->OnKeyPress(arg.toInt());
            else if (name == u"save" || name == u"close")
                pub->SaveCurrentNote();
            else if (name == u"saveCmd")
                pub->SaveCommand();
            else if (name == u"new")
                pub->NewCommand();
            else if (name == u"delYes" || name == u"delNo") {
                dialogs.answers << (name == u"delYes");
                pub->DeleteCommand();
            } else if (name == u"back")
                lv->MoveBack();
            else if (name == u"next")
                lv->MoveNext();
            else if (name == u"refresh")
                QVERIFY2(lv->Refresh(), "the reload was refused");
            else
                QTest::qFail(qPrintable(QStringLiteral("unknown step ") + step), __FILE__,
                             __LINE__);
        }
    }

    // What the store holds, read beside the objects under test.
    std::vector<NoteRow> storedRows() const
    {
        Result<std::vector<NoteRow>> rows = test::ListNoteRows(*store);
        if (!rows) {
            qWarning("%s", qPrintable(rows.error().detail));
            return {};
        }
        return std::move(*rows);
    }
    QStringList storedKeys() const
    {
        QStringList keys;
        for (const NoteRow &row : storedRows())
            keys << row.key;
        return keys;
    }
    QString storedText(const QString &key) const
    {
        const Result<std::optional<QString>> text = store->readNoteText(key);
        if (!text)
            return QStringLiteral("<error: ") + text.error().detail + u'>';
        return text->value_or(QStringLiteral("<none>"));
    }

    QStringList listedKeys() const
    {
        QStringList keys;
        for (int row = 1; row <= model().count(); ++row)
            keys << model().key(row);
        return keys;
    }
    QList<int> boldRows() const
    {
        QList<int> rows;
        for (int row = 1; row <= model().count(); ++row) {
            if (model().bold(row))
                rows << row;
        }
        return rows;
    }

    TempStore temp;
    NoteStore::OpenOptions options;
    NoteStore *store = nullptr; // the set-up's connection, then the session's
    QString buildError;
    std::unique_ptr<ListUpdates> resets;

private:
    Harness() = default;
};

// The user's unsaved work, taken before a save that the store will refuse.
struct UnsavedWork
{
    explicit UnsavedWork(const Harness &h)
        : text(h.editor.peek())
        , curFile(h.pub->curFile())
        , listed(h.listedKeys())
    { }

    // After the refused save: the user was told once, with the engine's reason, and the text, its
    // note and the list are as they were, the note still marked changed. A failed check returns
    // early, with the test marked failed.
    void verifyKept(const Harness &h, const QString &engineSays) const
    {
        QCOMPARE(h.dialogs.messages.size(), 1);
        QVERIFY2(h.dialogs.messages.first().contains(engineSays),
                 qPrintable(h.dialogs.messages.first()));
        QCOMPARE(h.editor.peek(), text);
        QVERIFY(h.pub->isDirty());
        QVERIFY(h.caption.caption.endsWith(u'*'));
        QCOMPARE(h.pub->curFile(), curFile);
        QCOMPARE(h.listedKeys(), listed);
    }

    QString text;
    QString curFile;
    QStringList listed;
};

} // namespace tavrin::test
