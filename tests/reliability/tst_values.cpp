// Values the store must carry exactly: very big notes, through the store and through the editing
// state, and keys and texts that are pieces of SQL.

#include "harness.h"
#include "storeprobe.h"

#include <QTest>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Lines of mixed scripts joined by CR LF, `chars` characters in all.
QString LinedText(qsizetype chars)
{
    const QString line = QStringLiteral("第%1行 line with 'quotes', tabs\tand 😀 emoji\r\n");
    QString text;
    text.reserve(chars + 100);
    for (int i = 0; text.size() < chars; ++i)
        text += line.arg(i);
    text.truncate(chars);
    if (text.endsWith(u'\r') || text.back().isHighSurrogate())
        text.back() = u'x';
    return text;
}

QString OneLine(qsizetype chars)
{
    QString text;
    text.reserve(chars);
    for (qsizetype i = 0; i < chars; ++i)
        text += QChar(u'a' + char16_t(i % 26));
    return text;
}

} // namespace

class TestValues : public QObject
{
    Q_OBJECT
private slots:
    void bigNotesRoundTrip_data();
    void bigNotesRoundTrip();
    void sqlFragmentsStayValues_data();
    void sqlFragmentsStayValues();
    void leadingByteOrderMark();
};

void TestValues::bigNotesRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QString lined = LinedText(10 * 1024 * 1024);
    QTest::newRow("10 MB note of many lines") << lined << lined.left(lined.indexOf(u'\r'));
    const QString line = OneLine(1000000);
    QTest::newRow("one line of 1,000,000 characters") << line << line;
}

void TestValues::bigNotesRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    QString error;
    const auto h = Harness::make(ThreeNotes(), &error);
    QVERIFY2(h, qPrintable(error));

    // Straight through the store: insert, read, update with a change at the far end.
    const QString key = QStringLiteral("big.txt");
    const auto inserted = h->store->InsertNote(key, text);
    QVERIFY(inserted);
    QCOMPARE(inserted->title, title);
    QVERIFY(h->storedText(key) == text);
    const QString changed = text.chopped(1) + u'!';
    const auto updated = h->store->UpdateNote(key, changed);
    QVERIFY(updated);
    const QString stored = updated->title;
    QVERIFY(h->storedText(key) == changed);
    bool listed = false;
    for (const NoteRow &row : h->storedRows())
        listed |= row.key == key && row.title == stored;
    QVERIFY(listed);

    // Through the editor: typed into a new note, saved by switching to another note, loaded
    // back by clicking it, changed and saved with Ctrl+S.
    QVERIFY(h->lv->Refresh());
    h->editor.setText(text);
    h->click(4); // K3, below big.txt
    QCOMPARE(h->pub->curFile(), K3);
    QVERIFY(h->dialogs.messages.isEmpty());
    QVERIFY(h->storedText(KN) == text);
    h->click(h->model().findKey(KN));
    QCOMPARE(h->pub->curFile(), KN);
    QVERIFY(h->editor.peek() == text);
    QCOMPARE(h->lv->curTitle(), title);
    h->type(QStringLiteral("\r\nend"));
    h->ctrlS();
    QVERIFY(!h->pub->isDirty());
    QVERIFY(h->storedText(KN) == text + QStringLiteral("\r\nend"));
    QVERIFY(h->dialogs.messages.isEmpty());
}

void TestValues::sqlFragmentsStayValues_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::newRow("closing quote and drop") << QStringLiteral("x'); DROP TABLE allfiles;--");
    QTest::newRow("always true") << QStringLiteral("' OR '1'='1");
    QTest::newRow("double quote and delete") << QStringLiteral("\"; DELETE FROM allfiles; --");
    QTest::newRow("parameter markers") << QStringLiteral("? ?1 :name @p $x");
    QTest::newRow("wildcards") << QStringLiteral("%_%");
    QTest::newRow("doubled quotes and backslash") << QStringLiteral("''\\'' \\");
    QTest::newRow("comment opener") << QStringLiteral("/* x");
    QTest::newRow("NUL inside") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("'b");
}

// The fragment as key and as text in every statement that takes a value; a neighbour note must
// never be touched and the table must stay.
void TestValues::sqlFragmentsStayValues()
{
    QFETCH(QString, fragment);
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QString victim = QStringLiteral("victim.txt");
    QVERIFY(store->InsertNote(victim, QStringLiteral("victim text")));

    // Not there yet: nothing matches, and update and delete change nothing.
    auto exists = store->keyExists(fragment);
    QVERIFY(exists);
    QVERIFY(!*exists);
    auto text = store->readNoteText(fragment);
    QVERIFY(text);
    QVERIFY(!*text);
    QVERIFY(store->UpdateNote(fragment, fragment));
    QVERIFY(store->DeleteNote(fragment));

    const QString body = fragment + QStringLiteral("\r\n") + fragment;
    auto s = store->InsertNote(fragment, body);
    QVERIFY2(s, qPrintable(s.error().detail));
    QCOMPARE(s->title, fragment.size() >= 2 ? fragment : body);
    exists = store->keyExists(fragment);
    QVERIFY(exists && *exists);
    text = store->readNoteText(fragment);
    QVERIFY(text);
    QCOMPARE(text->value_or(QString()), body);

    s = store->UpdateNote(fragment, fragment);
    QVERIFY2(s, qPrintable(s.error().detail));
    text = store->readNoteText(fragment);
    QVERIFY(text);
    QCOMPARE(text->value_or(QString()), fragment);
    text = store->readNoteText(victim);
    QVERIFY(text);
    QCOMPARE(text->value_or(QString()), QStringLiteral("victim text"));

    auto rows = test::ListNoteRows(*store);
    QVERIFY(rows);
    QCOMPARE(rows->size(), size_t(2));
    bool listed = false;
    for (const NoteRow &row : *rows)
        listed |= row.key == fragment && row.title == fragment;
    QVERIFY(listed);

    QVERIFY(store->DeleteNote(fragment));
    exists = store->keyExists(fragment);
    QVERIFY(exists && !*exists);
    rows = test::ListNoteRows(*store);
    QVERIFY(rows);
    QCOMPARE(rows->size(), size_t(1));
    QCOMPARE((*rows)[0].key, victim);
}

// U+FEFF at the start of a key or a text, as another program may have stored it, is text and
// stays: the note opens with it, its save finds its own row instead of making a second note, and
// a text typed with one keeps it. A leading U+FFFE leaves the rest of the text as it was.
void TestValues::leadingByteOrderMark()
{
    const QString mark(QChar(0xFEFF));
    const QString key = mark + QStringLiteral("2009-06-20-10-00-00.txt");
    const QString text = mark + QStringLiteral("title\r\nbody");
    QString error;
    auto h = Harness::make({}, &error, {}, false);
    QVERIFY2(h, qPrintable(error));
    // Past the store's own binding: char() makes the character itself.
    QVERIFY(ExecOn(*h->store,
                   QStringLiteral("INSERT INTO allfiles (f_filename, f_title, f_more) VALUES "
                                  "(char(65279) || '%1', char(65279) || 'title', "
                                  "char(65279) || 'title' || char(13, 10) || 'body')")
                       .arg(key.mid(1))));
    QVERIFY2(h->build(), qPrintable(h->buildError));
    QCOMPARE(h->listedKeys(), QStringList { key });

    h->click(1);
    QCOMPARE(h->editor.peek(), text);
    h->run(QStringLiteral("type:! ctrlS"));
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QCOMPARE(h->storedKeys(), QStringList { key });
    QCOMPARE(h->storedText(key), text + u'!');

    h->run(QStringLiteral("new"));
    h->type(mark + QStringLiteral("typed"));
    h->ctrlS();
    QVERIFY2(h->dialogs.errors.isEmpty(), qPrintable(h->dialogs.messages.join(u'\n')));
    QCOMPARE(h->storedKeys().size(), 2);
    QCOMPARE(h->storedText(h->pub->curFile()), mark + QStringLiteral("typed"));

    const QString reversed = QChar(0xFFFE) + QStringLiteral("其余 rest");
    QVERIFY(h->store->UpdateNote(key, reversed));
    QCOMPARE(h->storedText(key).mid(1), reversed.mid(1));
}

QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
