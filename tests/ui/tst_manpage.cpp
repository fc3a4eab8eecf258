// The man page against the program itself: every option --help prints and every shortcut of
// the window's menus is in it, read from the program, so that the two cannot drift apart.

#include "ui/commandline.h"
#include "windowtest.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace Qt::StringLiterals;

namespace {

// The page as a reader sees its words: no font changes, "\-" as "-", "\e" as "\".
QString ManPageText()
{
    QFile file(QStringLiteral(TAVRIN_MANPAGE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QRegularExpression(u"\\\\f[BIRP]"_s));
    text.replace(u"\\-"_s, u"-"_s).replace(u"\\e"_s, u"\\"_s);
    // ".BR Alt+Left \", \" Alt+Right": quotes and macro names are no words.
    text.remove(u'"');
    return text;
}

// A key as the page writes it.
QString Named(const QKeySequence &keys)
{
    QString name = keys.toString(QKeySequence::PortableText);
    static const std::pair<const char16_t *, const char16_t *> Words[]
        = { { u"Del", u"Delete" },
            { u"PgUp", u"Page Up" },
            { u"PgDown", u"Page Down" },
            { u"Ins", u"Insert" } };
    for (const auto &[qt, page] : Words)
        name.replace(QRegularExpression(u"\\b"_s + QString::fromUtf16(qt) + u"$"_s),
                     QString::fromUtf16(page));
    return name;
}

} // namespace

class TestManPage : public WindowTest
{
    Q_OBJECT
private slots:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }
    void everyOption();
    void everyMenuShortcut();
};

void TestManPage::everyOption()
{
    const QString page = ManPageText();
    QVERIFY(!page.isEmpty());
    const QString help = CommandLine({ u"tavrin"_s, u"--help"_s }).output();
    static const QRegularExpression option(u"(?<![\\w-])(--?[a-z][a-z-]*)"_s);
    QStringList options;
    for (const QString &line : help.split(u'\n')) {
        // The table's lines start with two spaces; the prose above names no option of its own.
        if (!line.startsWith(u"  -"_s))
            continue;
        const QString names = line.section(u"  "_s, 1, 1);
        for (auto it = option.globalMatch(names); it.hasNext();)
            options << it.next().captured(1);
    }
    QVERIFY(options.contains(u"--store"_s));
    for (const QString &name : options)
        QVERIFY2(
            page.contains(QRegularExpression(QRegularExpression::escape(name) + u"(?![\\w-])"_s)),
            qPrintable(name + u" is not in the man page"_s));
}

void TestManPage::everyMenuShortcut()
{
    const QString page = ManPageText();
    makeStore({});
    QVERIFY(start());
    QStringList keys;
    for (const QMenu *menu : m_window->findChildren<QMenu *>()) {
        for (const QAction *action : menu->actions()) {
            for (const QKeySequence &sequence : action->shortcuts()) {
                if (!sequence.isEmpty())
                    keys << Named(sequence);
            }
        }
    }
    QVERIFY(keys.contains(u"Ctrl+F"_s));
    for (const QString &key : keys)
        QVERIFY2(page.contains(QRegularExpression(u"(?<![\\w+])"_s + QRegularExpression::escape(key)
                                                  + u"(?![\\w+])"_s)),
                 qPrintable(key + u" is not in the man page"_s));
}

QTEST_MAIN(TestManPage)
#include "tst_manpage.moc"
