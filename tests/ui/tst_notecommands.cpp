// The everyday commands on the real window and a real store: 置顶 (Ctrl+T) and the list's order
// and mark, back and next after it, and a store that refuses it; 字数 in the status bar; the
// matches of a note that find opened, F3 and Shift+F3 through them and Esc; printing and the PDF.

#include "editing/modpub.h"
#include "ui/findwindow.h"
#include "ui/notesfolderdialog.h"
#include "ui/notesfoldersetting.h"
#include "ui/qttranslations.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace tavrin;
using namespace Qt::StringLiterals;
using tavrin::test::Note;
using tavrin::test::WindowTest;
using tavrin::test::WithConnection;

namespace {

// Characters as typed, one key event each (QTest's own takes Latin-1 only).
void Type(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

const Note Oldest { u"2009-06-19-08-00-00.txt"_s, u"购物\r\n牛奶"_s };
const Note Middle { u"2009-06-20-10-00-00.txt"_s, u"周会\r\n安排"_s };
const Note Newest { u"2009-06-21-12-46-24.txt"_s, u"读书\r\n笔记"_s };

struct Row
{
    qint64 istop;
    QString title;
    QString text;
};

// Each note's row as the store holds it, past the store's code.
std::map<QString, Row> Rows(const QString &path)
{
    std::map<QString, Row> rows;
    WithConnection(path, [&](QSqlDatabase &db) {
        QSqlQuery q(u"SELECT f_filename, f_istop, f_title, f_more FROM allfiles"_s, db);
        while (q.next())
            rows[q.value(0).toString()]
                = { q.value(1).toLongLong(), q.value(2).toString(), q.value(3).toString() };
        return true;
    });
    return rows;
}

} // namespace

class TestNoteCommands : public WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        setUpCase();
        // As the program starts for a user in zh_CN: Qt's own texts in Chinese.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QVERIFY(loadQtTranslations());
    }
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void pinOrdersMarksAndSteps();
    void pinRefusedChangesNothing();
    void countInStatusBar();
    void countPaintedAsItsText_data();
    void countPaintedAsItsText();
    void foundMatchesHighlightedAndStepped();
    void foundMatchesAcrossLongLinePieces();
    void printAndPdf();
    void notesFolderDialog();

private:
    // Finds query through the find window and opens its first result with Return.
    bool openFound(const QString &query)
    {
        keyClick(Qt::Key_F, Qt::ControlModifier);
        FindWindow *find = m_window->findWindow();
        if (!find || !QTest::qWaitForWindowActive(find))
            return false;
        Type(find->field(), query);
        if (!QTest::qWaitFor([find] { return find->results()->model()->rowCount() > 0; }))
            return false;
        QTest::keyClick(find->field(), Qt::Key_Return);
        return QTest::qWaitForWindowActive(m_window);
    }
    // What each highlight covers, as text.
    QStringList highlighted() const
    {
        QStringList out;
        const LinePieces &p = editor()->pieces();
        for (const QTextEdit::ExtraSelection &s : editor()->extraSelections())
            out << p.textRange(p.textPosition(s.cursor.selectionStart()),
                               p.textPosition(s.cursor.selectionEnd()));
        return out;
    }
    QAction *pinItem() const { return child<QAction>("m_pin"); }
    Session &session() const { return *m_program->session; }
    // Opens the list's row as a click does.
    void open(int row)
    {
        list()->selectRow(row);
        session().list().OnClick();
    }
};

void TestNoteCommands::pinOrdersMarksAndSteps()
{
    makeStore({ Oldest, Middle, Newest });
    const std::map<QString, Row> before = Rows(storePath());
    QVERIFY(start());
    NoteListModel &model = session().model();
    QVERIFY(!pinItem()->isEnabled()); // nothing stored in the editor yet

    open(3);
    QCOMPARE(session().editing().curFile(), Oldest.key);
    QVERIFY(pinItem()->isEnabled() && !pinItem()->isChecked());
    editor()->setFocus();
    keyClick(Qt::Key_T, Qt::ControlModifier);

    // Only f_istop moved; the note now heads the list with the pin, still the loaded one.
    std::map<QString, Row> after = Rows(storePath());
    QCOMPARE(after[Oldest.key].istop, 1);
    QCOMPARE(after[Oldest.key].title, before.at(Oldest.key).title);
    QCOMPARE(after[Oldest.key].text, Oldest.text);
    QCOMPARE(after.size(), size_t(3));
    QCOMPARE(model.key(1), Oldest.key);
    QCOMPARE(model.key(2), Newest.key);
    QVERIFY(model.pinned(1) && !model.pinned(2) && !model.pinned(3));
    QVERIFY(!model.data(model.index(0, NoteListModel::TitleColumn), Qt::DecorationRole)
                 .value<QIcon>()
                 .isNull());
    QVERIFY(!model.data(model.index(1, NoteListModel::TitleColumn), Qt::DecorationRole).isValid());
    QCOMPARE(session().list().curidx(), 1);
    QVERIFY(model.bold(1));
    QCOMPARE(list()->selectedRow(), 1);
    QVERIFY(pinItem()->isChecked());
    QVERIFY(m_dialogs.messages.isEmpty());

    // Back and next walk the new order: the pinned note, then the newest.
    keyClick(Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(session().editing().curFile(), Newest.key);
    QVERIFY(!pinItem()->isChecked());
    keyClick(Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(session().editing().curFile(), Oldest.key);

    // A save keeps the pin and the place; a new note lands after the pinned one.
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), u" and bread"_s);
    QVERIFY(session().editing().SaveCurrentNote());
    QCOMPARE(Rows(storePath())[Oldest.key].istop, 1);
    QCOMPARE(model.key(1), Oldest.key);
    QVERIFY(model.pinned(1));
    keyClick(Qt::Key_N, Qt::ControlModifier);
    QTest::keyClicks(editor(), u"fresh"_s);
    QVERIFY(session().editing().SaveCurrentNote());
    QCOMPARE(model.count(), 4);
    QCOMPARE(model.key(1), Oldest.key);
    QVERIFY(model.pinned(1) && !model.pinned(2));
    QCOMPARE(model.title(2), u"fresh"_s);

    // Unpinned, it goes back among the others by its key.
    open(1);
    pinItem()->trigger();
    after = Rows(storePath());
    QCOMPARE(after[Oldest.key].istop, 0);
    QCOMPARE(model.key(4), Oldest.key);
    QVERIFY(!model.pinned(1));
    QCOMPARE(session().list().curidx(), 4);
    QVERIFY(!pinItem()->isChecked());
}

void TestNoteCommands::pinRefusedChangesNothing()
{
    makeStore({ Oldest, Newest });
    // A store that refuses this one write, at once.
    QVERIFY(WithConnection(storePath(), [](QSqlDatabase &db) {
        return QSqlQuery(db).exec(u"CREATE TRIGGER refuse BEFORE UPDATE OF f_istop ON allfiles "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    }));
    QVERIFY(start());
    open(2);
    editor()->setFocus();
    keyClick(Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY2(m_dialogs.messages[0].contains(u"置顶没有改变"_s), qPrintable(m_dialogs.messages[0]));
    QVERIFY(m_dialogs.details[0].contains(u"refused"_s));
    QCOMPARE(Rows(storePath())[Oldest.key].istop, 0);
    QCOMPARE(session().model().key(2), Oldest.key);
    QVERIFY(!session().model().pinned(2));
    QVERIFY(!pinItem()->isChecked());
    QCOMPARE(session().list().curidx(), 2);
}

// What a label said each time a widget painted.
class SeenAtPaint : public QObject
{
public:
    SeenAtPaint(QWidget *painted, const QLabel *label)
        : m_label(label)
    {
        painted->installEventFilter(this);
    }
    QStringList seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            seen << m_label->text();
        return false;
    }

private:
    const QLabel *m_label;
};

void TestNoteCommands::countInStatusBar()
{
    makeStore({ { Newest.key, u"今天 read 3 本书。\r\n第二行"_s } });
    QVERIFY(start());
    auto *count = child<QLabel>("wordCount");
    QVERIFY(count && count->isVisible());
    QCOMPARE(count->text(), u"字数 0"_s);
    open(1);
    // 今 天 read 3 本 书 。 第 二 行
    QTRY_COMPARE(count->text(), u"字数 10"_s);
    editor()->moveCursor(QTextCursor::Start);
    editor()->moveCursor(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    QTRY_COMPARE(count->text(), u"字数 10，已选 7 字"_s);
    keyClick(Qt::Key_End);
    // Brought up to date before the key's paint, once for all of a key's changes.
    SeenAtPaint painted(editor()->viewport(), count);
    QTest::keyClicks(editor(), u" ok"_s);
    QTRY_VERIFY(!painted.seen.isEmpty());
    QCOMPARE(painted.seen.first(), u"字数 11"_s);
    QCOMPARE(count->text(), u"字数 11"_s);
    // Wider and narrower, it keeps its size while the number of digits does not change.
    const QSize size = count->size();
    Type(editor(), u"一二三四五六七八九十"_s);
    QTRY_COMPARE(count->text(), u"字数 21"_s);
    QCOMPARE(count->size(), size);
    Type(editor(), u"一二三四五六七八九十"_s.repeated(8));
    QTRY_COMPARE(count->text(), u"字数 101"_s);
    QTRY_VERIFY(count->width() > size.width());
    keyClick(Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(count->text(), u"字数 0"_s);
}

// Where a label's text leaves ink, against the ground at the end of each row (the text ends well
// before): the columns it spans and how many pixels.
struct Ink
{
    int left = -1;
    int right = -1;
    int pixels = 0;
};

Ink InkOf(QWidget *label)
{
    const QImage image = label->grab().toImage();
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb ground = image.pixel(image.width() - 1, y);
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == ground)
                continue;
            ++ink.pixels;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
        }
    }
    return ink;
}

void TestNoteCommands::countPaintedAsItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("count") << u"字数 10"_s;
    QTest::newRow("long number") << u"字数 1234567890"_s;
    QTest::newRow("selection") << u"字数 105，已选 27 字"_s;
    QTest::newRow("counting") << u"字数 …"_s;
}

// The label paints its text from pieces laid out once; what it shows must be what one label
// laying out the whole text shows, spaces between the pieces included.
void TestNoteCommands::countPaintedAsItsText()
{
    QFETCH(QString, text);
    makeStore({ Newest });
    QVERIFY(start());
    auto *count = child<QLabel>("wordCount");
    QVERIFY(count);
    count->setFixedSize(400, count->height());
    count->setText(text);
    QLabel plain(text, count->parentWidget());
    plain.setFont(count->font());
    plain.setFixedSize(count->size());
    const Ink ours = InkOf(count);
    const Ink whole = InkOf(&plain);
    QVERIFY(whole.pixels > 0);
    QVERIFY2(std::abs(ours.left - whole.left) <= 1 && std::abs(ours.right - whole.right) <= 2,
             qPrintable(u"ink %1–%2 against %3–%4"_s.arg(ours.left)
                            .arg(ours.right)
                            .arg(whole.left)
                            .arg(whole.right)));
    QVERIFY2(std::abs(ours.pixels - whole.pixels) <= whole.pixels / 20,
             qPrintable(u"%1 pixels against %2"_s.arg(ours.pixels).arg(whole.pixels)));
}

void TestNoteCommands::foundMatchesHighlightedAndStepped()
{
    const Note found { u"2009-06-22-09-00-00.txt"_s, u"会议\r\n周一会\r\n议，ＨＩ 会议 hi"_s };
    makeStore({ Oldest, found });
    QVERIFY(start());
    QVERIFY(!child<QAction>("m_nextMatch")->isEnabled());
    QVERIFY(openFound(u"会议"_s));
    QCOMPARE(session().editing().curFile(), found.key);
    QCOMPARE(QApplication::focusWidget(), editor());
    // Every match, the one across the line end included, the caret on the first.
    QCOMPARE(highlighted(), (QStringList { u"会议"_s, u"会\r\n议"_s, u"会议"_s }));
    QCOMPARE(editor()->caret(), 0);
    auto *place = child<QLabel>("foundPlace");
    QCOMPARE(place->text(), u"第 1 处，共 3 处"_s);

    keyClick(Qt::Key_F3);
    QCOMPARE(place->text(), u"第 2 处，共 3 处"_s);
    QCOMPARE(editor()->caret(), found.text.indexOf(u"会\r\n议"_s));
    keyClick(Qt::Key_F3);
    keyClick(Qt::Key_F3);
    QCOMPARE(place->text(), u"第 1 处，共 3 处"_s); // wrapped
    keyClick(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(place->text(), u"第 3 处，共 3 处"_s);
    QCOMPARE(editor()->caret(), found.text.lastIndexOf(u"会议"_s));
    // The current one stands out.
    const QList<QTextEdit::ExtraSelection> shown = editor()->extraSelections();
    QVERIFY(shown[2].format.background() != shown[0].format.background());

    // Typing keeps them where they are; Esc in the editor ends them and F3 does nothing.
    Type(editor(), u"x"_s);
    QCOMPARE(highlighted().size(), 3);
    keyClick(Qt::Key_Escape);
    QVERIFY(editor()->extraSelections().isEmpty());
    QVERIFY(place->text().isEmpty());
    const qsizetype caret = editor()->caret();
    keyClick(Qt::Key_F3);
    QCOMPARE(editor()->caret(), caret);

    // Width and case fold as find's do; another note's text ends them.
    QVERIFY(session().editing().SaveCurrentNote());
    QVERIFY(openFound(u"hi"_s));
    QCOMPARE(highlighted(), (QStringList { u"ＨＩ"_s, u"hi"_s }));
    open(2);
    QVERIFY(editor()->extraSelections().isEmpty());
    QVERIFY(place->text().isEmpty());
}

void TestNoteCommands::foundMatchesAcrossLongLinePieces()
{
    // One line long enough to be held in pieces: some matches cross a join.
    const QString line = u"abcdefg"_s.repeated(11000);
    makeStore({ { Newest.key, line } });
    QVERIFY(start());
    QVERIFY(openFound(u"ABCDEFG"_s));
    QVERIFY(editor()->pieces().hasJoins());
    const QStringList shown = highlighted();
    QCOMPARE(shown.size(), 11000);
    QCOMPARE(shown.count(u"abcdefg"_s), 11000);
    keyClick(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(editor()->caret(), line.size() - 7);
    QCOMPARE(child<QLabel>("foundPlace")->text(), u"第 11000 处，共 11000 处"_s);
}

void TestNoteCommands::printAndPdf()
{
    makeStore({ Oldest, Newest });
    QVERIFY(start());
    open(1);
    editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor(), u" unsaved"_s);

    // Ctrl+P brings Qt's print dialog; cancelled, nothing is printed.
    bool dialogShown = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, m_window, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        watch.stop();
        dialogShown = qobject_cast<QPrintDialog *>(dialog) && dialog->windowTitle() == u"打印"_s;
        static_cast<QDialog *>(dialog)->reject();
    });
    watch.start(50);
    keyClick(Qt::Key_P, Qt::ControlModifier);
    QVERIFY(dialogShown);

    // What the dialog's printer gets, and the PDF: the editor's note, unsaved words too.
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(u"printed.pdf"_s));
    m_window->printNote(printer);
    QVERIFY(m_window->exportPdf(dir.filePath(u"exported.pdf"_s)));
    for (const char *file : { "printed.pdf", "exported.pdf" }) {
        QProcess p;
        p.start(u"pdftotext"_s, { dir.filePath(QString::fromLatin1(file)), u"-"_s });
        QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
        const QString read = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(read.contains(u"2009年6月21日 12:46:24"_s) && read.contains(u"笔记 unsaved"_s),
                 qPrintable(read));
    }

    // A PDF that cannot be written says so.
    QVERIFY(!m_window->exportPdf(dir.filePath(u"no-folder/x.pdf"_s)));
    QCOMPARE(m_dialogs.messages.size(), 1);
    QVERIFY(m_dialogs.messages[0].contains(u"没有导出 PDF"_s));
}

namespace {

// Runs act on the first modal dialog of type T to come up while step runs.
template<typename T>
bool WithModal(const std::function<void()> &step, const std::function<void(T *)> &act)
{
    bool seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        seen = true;
        const QPointer<T> open(dialog);
        act(dialog);
        // A failed check inside act must not leave the dialog's loop running.
        if (open && open->isVisible())
            open->reject();
    });
    watch.start(20);
    step();
    return seen;
}

// The words a dialog shows: its title, labels, buttons, lists and their headers, with
// Latin-letter words (three letters or more) outside paths picked out.
QStringList EnglishIn(QWidget *dialog)
{
    QStringList texts { dialog->windowTitle() };
    for (QLabel *l : dialog->findChildren<QLabel *>())
        texts << l->text();
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        texts << b->text() << b->toolTip();
    for (QAbstractItemView *v : dialog->findChildren<QAbstractItemView *>()) {
        const QAbstractItemModel *m = v->model();
        for (int c = 0; m && c < m->columnCount(v->rootIndex()); ++c) {
            texts << m->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < m->rowCount(v->rootIndex()); ++r)
                // Not the names (column 0), nor the dates, which follow the system's locale.
                if (c > 0 && c < 3)
                    texts << m->index(r, c, v->rootIndex()).data().toString();
        }
    }
    QStringList english;
    static const QRegularExpression word(u"[A-Za-z]{3,}"_s);
    static const QRegularExpression path(u"/\\S*"_s);
    for (const QString &t : texts) {
        for (const QRegularExpressionMatch &m : word.globalMatch(QString(t).remove(path)))
            english << m.captured() + u" in: "_s + t;
    }
    return english;
}

} // namespace

void TestNoteCommands::notesFolderDialog()
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    makeStore({ Newest });
    QVERIFY(start());
    QAction *item = child<QAction>("m_notesfolder");
    const QString folder = m_dir->filePath(u"同步"_s);
    QVERIFY(QDir().mkpath(folder + u"/子文件夹"_s));
    session().setNotesFolder(folder);
    notesFolderSetting::save(storePath(), folder);

    // Cancel keeps the folder on; 停止同步 asks first, No by default, and No keeps it too.
    QVERIFY(WithModal<NotesFolderDialog>(
        [&] { item->trigger(); },
        [&](NotesFolderDialog *d) {
            QCOMPARE(d->windowTitle(), u"同步文件夹"_s);
            QVERIFY(d->folderLabel()->text().contains(folder));
            QVERIFY(d->stopButton()->isEnabled());
            QVERIFY2(EnglishIn(d).isEmpty(), qPrintable(EnglishIn(d).join(u'\n')));
            d->stopButton()->click();
            QCOMPARE(m_dialogs.questions.size(), 1);
            QVERIFY(m_dialogs.questions[0].contains(u"停止同步"_s));
            QCOMPARE(m_dialogs.yesDefaults, QList<bool> { false });
            QVERIFY(d->isVisible());
            QTest::keyClick(d, Qt::Key_Escape);
        }));
    QCOMPARE(session().notesFolder(), folder);
    QCOMPARE(notesFolderSetting::load(storePath()), folder);

    // The chooser is Qt's own, in Chinese; cancelled, it changes nothing either.
    QVERIFY(WithModal<NotesFolderDialog>(
        [&] { item->trigger(); },
        [&](NotesFolderDialog *d) {
            QVERIFY(WithModal<QFileDialog>(
                [&] { d->chooseButton()->click(); },
                [&](QFileDialog *c) {
                    QTRY_VERIFY(c->findChild<QAbstractItemView *>()->model()->rowCount(
                                    c->findChild<QAbstractItemView *>()->rootIndex())
                                > 0);
                    QVERIFY2(EnglishIn(c).isEmpty(), qPrintable(EnglishIn(c).join(u'\n')));
                    c->reject();
                }));
            QVERIFY(d->folderLabel()->text().contains(folder));
            d->reject();
        }));
    QCOMPARE(session().notesFolder(), folder);

    // Yes stops it, for this store from now on.
    m_dialogs.answers = { true };
    QVERIFY(WithModal<NotesFolderDialog>([&] { item->trigger(); },
                                         [&](NotesFolderDialog *d) { d->stopButton()->click(); }));
    QVERIFY(session().notesFolder().isEmpty());
    QVERIFY(notesFolderSetting::load(storePath()).isEmpty());
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_MAIN(TestNoteCommands)
#include "tst_notecommands.moc"
