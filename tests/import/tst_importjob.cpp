// The import that runs while the window answers: a reader on a worker, the writes in short
// transactions between events, 取消 keeping exactly what was written, and the clock keys of
// notes made in the same second.

#include "store/importjob.h"
#include "store/notekey.h"
#include "tempstore.h"

#include <QElapsedTimer>
#include <QTest>

using namespace tavrin;
using tavrin::test::TempStore;

namespace {

ImportReport Wait(ImportJob &job)
{
    std::optional<ImportReport> report;
    QObject::connect(&job, &ImportJob::finished, &job, [&](const ImportReport &r) { report = r; });
    if (!QTest::qWaitFor([&] { return report.has_value(); }, 60000))
        return {};
    return *report;
}

} // namespace

class TestImportJob : public QObject
{
    Q_OBJECT
private slots:
    void cancelKeepsWhatWasWritten();
    void sameSecondTakesTheNextFree();
};

void TestImportJob::cancelKeepsWhatWasWritten()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0));
    ImportJob job(*store, [&](ImportSink &sink) {
        sink.expect(200000);
        for (int i = 0; i < 200000; ++i) {
            if (!sink.note({ {}, base.addSecs(i), {}, QStringLiteral("note %1").arg(i), {} }))
                return;
        }
    });
    qsizetype seen = 0;
    int progressEvents = 0;
    connect(&job, &ImportJob::progress, this, [&](qsizetype written, qsizetype expected) {
        QCOMPARE(expected, 200000);
        seen = written;
        ++progressEvents;
    });
    job.start();
    // The event loop keeps running meanwhile: progress comes in steps.
    QVERIFY(QTest::qWaitFor([&] { return seen > 0; }, 20000));
    job.cancel();
    const ImportReport report = Wait(job);
    QVERIFY(report.cancelled);
    QVERIFY(progressEvents >= 1);
    QVERIFY2(report.imported.size() < 200000, "cancelled too late to tell");
    std::vector<NoteRow> rows;
    QVERIFY(test::ListRows(*store, rows));
    // Exactly what the report says was written, each under its own time.
    QCOMPARE(rows.size(), report.imported.size());
    for (const ImportedNote &n : report.imported) {
        std::optional<QString> text;
        QVERIFY(test::ReadText(*store, n.key, text));
        QVERIFY(text);
        const int i = text->mid(5).toInt();
        QCOMPARE(n.key, NoteKey(base.addSecs(i)));
        QCOMPARE(n.title, *text);
    }
}

void TestImportJob::sameSecondTakesTheNextFree()
{
    TempStore t;
    NoteStore *store = t.create();
    QVERIFY2(store, qPrintable(t.lastError));
    const QDateTime at(QDate(2021, 5, 6), QTime(7, 8, 9));
    // A note already has the second after.
    QVERIFY(store->InsertNote(NoteKey(at.addSecs(1)), QStringLiteral("there")));
    ImportJob job(*store, [&](ImportSink &sink) {
        // Then one made inside the run the first four took, and one more of their second.
        const int made[] = { 0, 0, 0, 0, 3, 0 };
        for (int i = 0; i < 6; ++i)
            sink.note({ {}, at.addSecs(made[i]), {}, QStringLiteral("t%1\r\nline").arg(i), {} });
        sink.skip({ QStringLiteral("odd"), Error(Error::Kind::FileUnreadable) });
    });
    const ImportReport report = job.runHere();
    QVERIFY(!report.cancelled);
    QCOMPARE(report.imported.size(), 6u);
    const int offsets[] = { 0, 2, 3, 4, 5, 6 };
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(report.imported[i].key, NoteKey(at.addSecs(offsets[i])));
        std::optional<QString> text;
        QVERIFY(test::ReadText(*store, report.imported[i].key, text));
        QCOMPARE(*text, QStringLiteral("t%1\r\nline").arg(i));
    }
    QCOMPARE(report.skipped.size(), 1u);
    QCOMPARE(report.skipped[0].name, QStringLiteral("odd"));
}

QTEST_GUILESS_MAIN(TestImportJob)
#include "tst_importjob.moc"
