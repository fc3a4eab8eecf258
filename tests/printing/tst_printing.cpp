// A note's PDF read back as text by pdftotext: its title, its key's date and every line of its
// text, Chinese included, so the glyphs went in as text, each page numbered; and a PDF that
// cannot be written.

#include "printing/pdfexport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
using namespace Qt::StringLiterals;

namespace {

// The PDF's text as pdftotext reads it, the pages' numbers (the last line of each page) and
// white space dropped (it breaks and spaces lines its own way); the pages counted in *pages.
QString PdfText(const QString &path, int *pages)
{
    QProcess p;
    p.start(u"pdftotext"_s, { u"-enc"_s, u"UTF-8"_s, path, u"-"_s });
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("pdftotext: %s", p.readAllStandardError().constData());
        return {};
    }
    QString text;
    *pages = 0;
    for (const QString &page : QString::fromUtf8(p.readAllStandardOutput()).split(u'\f')) {
        QStringList lines = page.trimmed().split(u'\n');
        if (lines.size() < 2 || lines.last().trimmed() != QString::number(*pages + 1))
            continue;
        ++*pages;
        lines.removeLast();
        text += lines.join(QString());
    }
    return text.remove(QRegularExpression(u"\\s"_s));
}

QString Squeezed(QString s)
{
    return s.remove(QRegularExpression(u"\\s"_s));
}

} // namespace

class TestPrinting : public QObject
{
    Q_OBJECT
private slots:
    void dateOfKey_data();
    void dateOfKey();
    void pdfReadsBack();
    void unwritablePdf();
};

void TestPrinting::dateOfKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("date");
    QTest::newRow("clock key") << u"2009-06-21-12-46-24.txt"_s << u"2009年6月21日 12:46:24"_s;
    QTest::newRow("imported name") << u"购物清单.txt"_s << QString();
    QTest::newRow("no such day") << u"2009-02-30-12-46-24.txt"_s << QString();
    QTest::newRow("new note") << QString() << QString();
}

void TestPrinting::dateOfKey()
{
    QFETCH(QString, key);
    QFETCH(QString, date);
    QCOMPARE(printedDate(key), date);
}

void TestPrinting::pdfReadsBack()
{
    QTemporaryDir dir;
    // Long enough for a second page.
    QString text = u"周会记录\r\n下周一上午十点开会，讨论 Tavrin 的发布。\r\n"_s;
    for (int i = 1; i <= 80; ++i)
        text += u"第%1行：会议纪要，English words 和数字 %1。\r\n"_s.arg(i);
    text += u"最后一行"_s;
    const PrintedNote note { u"周会记录"_s, u"2009-06-21-12-46-24.txt"_s, text };
    const QString path = dir.filePath(u"周会.pdf"_s);
    const Result<> written = exportPdf(note, path);
    QVERIFY2(written, qPrintable(written.error().detail));
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                 | QFileDevice::WriteUser);
    int pages = 0;
    const QString read = PdfText(path, &pages);
    QCOMPARE(pages, 2);
    QCOMPARE(read, u"周会记录2009年6月21日12:46:24"_s + Squeezed(text));
}

void TestPrinting::unwritablePdf()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"no-such-folder/note.pdf"_s);
    const Result<> written = exportPdf({ u"t"_s, {}, u"t"_s }, path);
    QVERIFY(!written);
    QCOMPARE(written.error().kind, Error::Kind::PdfUnwritable);
    QCOMPARE(written.error().path, path);
    QVERIFY(!written.error().detail.isEmpty());
}

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
