#pragma once
// The editing state and the note list wired as the window wires them, over a real store in a
// fresh folder, with fakes for the editor, dialogs, caption, clock and list selection; plus ways
// to make the store refuse for real.

#include "editing/caption.h"
#include "editing/clock.h"
#include "editing/dialogs.h"
#include "editing/modpub.h"
#include "fakeeditor.h"
#include "notelist/clv.h"
#include "notelist/listselection.h"
#include "notelist/notelistmodel.h"
#include "tempstore.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace tavrin::test {

class FakeDialogs : public Dialogs
{
public:
    // Answers for the questions to come, in order; an unscripted question is answered No.
    QList<bool> answers;
    QStringList questions;
    QStringList messages;
    int unscripted = 0;

    bool askYesNo(const QString &prompt) override
    {
        questions << prompt;
        if (answers.isEmpty()) {
            ++unscripted;
            return false;
        }
        return answers.takeFirst();
    }
    void inform(const QString &message) override { messages << message; }
};

class FakeCaption : public Caption
{
public:
    QString caption;
    int sets = 0;
    void setCaption(const QString &text) override
    {
        caption = text;
        ++sets;
    }
};

class FakeClock : public Clock
{
public:
    QDateTime time { QDate(2024, 3, 5), QTime(10, 0, 0) };
    QDateTime now() const override { return time; }
};

class FakeSelection : public ListSelection
{
public:
    int row = 0;
    int repaints = 0;
    int selectedRow() const override { return row; }
    void selectRow(int r) override { row = r; }
    void repaintNow() override { ++repaints; }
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

class Harness
{
public:
    // Makes the store, stores the seeds, then builds modPub and CLV on it as the start-up does
    // (unless told to wait, for a test that sets up more first). Null on failure, with the
    // reason in *error.
    static std::unique_ptr<Harness> make(const std::vector<Seed> &seeds, QString *error,
                                         const ModData::OpenOptions &options = {},
                                         bool buildNow = true)
    {
        std::unique_ptr<Harness> h(new Harness);
        if (!h->temp.dir.isValid()) {
            *error = h->temp.dir.errorString();
            return nullptr;
        }
        h->store = h->temp.create(options);
        if (!h->store) {
            *error = h->temp.lastError;
            return nullptr;
        }
        for (const Seed &seed : seeds) {
            if (const Status s = h->store->InsertNote(seed.key, seed.text, nullptr); !s) {
                *error = s.message;
                return nullptr;
            }
        }
        if (buildNow)
            h->build();
        return h;
    }

    void build()
    {
        pub = std::make_unique<ModPub>(*store, editor, caption, dialogs, clock);
        editor.onChange = [this] { pub->OnChange(); };
        lv = std::make_unique<CLV>(*store, *pub, editor, model, selection, dialogs);
        resets = std::make_unique<QSignalSpy>(&model, &QAbstractItemModel::modelReset);
    }

    void click(int row)
    {
        selection.row = row;
        lv->OnClick();
    }
    void type(const QString &s) { editor.insertText(editor.length(), s); }
    void ctrlS() { pub->OnKeyPress(ModPub::KeyCodeCtrlS); }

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
                lv->Refresh();
            else
                QTest::qFail(qPrintable(QStringLiteral("unknown step ") + step), __FILE__,
                             __LINE__);
        }
    }

    // What the store holds, read beside the objects under test.
    std::vector<NoteRow> storedRows() const
    {
        std::vector<NoteRow> rows;
        if (const Status s = store->ListNotes(rows); !s)
            qWarning("%s", qPrintable(s.message));
        return rows;
    }
    QString storedText(const QString &key) const
    {
        std::optional<QString> text;
        if (const Status s = store->ReadNoteText(key, text); !s)
            return QStringLiteral("<error: ") + s.message + u'>';
        return text.value_or(QStringLiteral("<none>"));
    }

    QStringList listedKeys() const
    {
        QStringList keys;
        for (int row = 1; row <= model.count(); ++row)
            keys << model.key(row);
        return keys;
    }
    QList<int> boldRows() const
    {
        QList<int> rows;
        for (int row = 1; row <= model.count(); ++row) {
            if (model.bold(row))
                rows << row;
        }
        return rows;
    }

    TempStore temp;
    ModData *store = nullptr;
    FakeEditor editor;
    FakeDialogs dialogs;
    FakeCaption caption;
    FakeClock clock;
    FakeSelection selection;
    NoteListModel model;
    std::unique_ptr<ModPub> pub;
    std::unique_ptr<CLV> lv;
    std::unique_ptr<QSignalSpy> resets;

private:
    Harness() = default;
};

// A second connection to the same file holding a lock, as another program would:
// IMMEDIATE keeps writers out, EXCLUSIVE readers too.
class StoreLock
{
public:
    StoreLock(const QString &path, const QString &mode)
        : m_name(QStringLiteral("lock-") + QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open()) {
            error = db.lastError().text();
            return;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("BEGIN ") + mode))
            error = q.lastError().text();
        else
            held = true;
    }
    ~StoreLock() { release(); }

    void release()
    {
        if (m_name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (held)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
        held = false;
    }

    bool held = false;
    QString error;

private:
    QString m_name;
};

// Makes the engine refuse to read allfiles.f_title on the store's own connection, which only
// the list's read does.
class TitleReadDenied
{
public:
    explicit TitleReadDenied(const ModData &store)
        : m_db(Handle(store))
    {
        if (m_db)
            sqlite3_set_authorizer(m_db, &Deny, nullptr);
    }
    ~TitleReadDenied() { lift(); }
    void lift()
    {
        if (m_db)
            sqlite3_set_authorizer(m_db, nullptr, nullptr);
        m_db = nullptr;
    }
    bool active() const { return m_db != nullptr; }

private:
    static sqlite3 *Handle(const ModData &store)
    {
        const QVariant v = QSqlDatabase::database(store.connectionName(), false).driver()->handle();
        if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3 *const *>(v.constData());
    }
    static int Deny(void *, int action, const char *table, const char *column, const char *,
                    const char *)
    {
        const bool title = action == SQLITE_READ && qstrcmp(table, "allfiles") == 0
            && qstrcmp(column, "f_title") == 0;
        return title ? SQLITE_DENY : SQLITE_OK;
    }

    sqlite3 *m_db = nullptr;
};

} // namespace tavrin::test
