#include "notedocument.h"

#include "store/notekey.h"

#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace tavrin {

namespace {

// TrueType faces first: Qt's PDF writer embeds those as text that reads back, where it may draw
// the glyphs of a CFF face as shapes.
QFont PageFont(qreal points)
{
    QFont font;
    font.setFamilies({ QStringLiteral("SimSun"), QStringLiteral("宋体"),
                       QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL SungtiL GB"),
                       QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Serif CJK SC"),
                       QStringLiteral("Source Han Serif SC"), QStringLiteral("Noto Sans CJK SC") });
    font.setStyleHint(QFont::Serif);
    font.setPointSizeF(points);
    return font;
}

} // namespace

QString printedDate(const QString &key)
{
    const std::optional<QDateTime> at = NoteKeyTime(key);
    if (!at)
        return {};
    return at->toString(QStringLiteral("yyyy年M月d日 HH:mm:ss"));
}

std::unique_ptr<QTextDocument> noteDocument(const PrintedNote &note)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDefaultFont(PageFont(10.5));
    doc->setUndoRedoEnabled(false);
    QTextCursor c(doc.get());

    QTextCharFormat heading;
    heading.setFont(PageFont(16));
    heading.setFontWeight(QFont::Bold);
    QTextBlockFormat headingBlock;
    headingBlock.setBottomMargin(4);
    c.setBlockFormat(headingBlock);
    c.insertText(note.title, heading);

    if (const QString date = printedDate(note.key); !date.isEmpty()) {
        QTextCharFormat dated;
        dated.setFont(PageFont(9));
        dated.setForeground(Qt::darkGray);
        QTextBlockFormat dateBlock;
        dateBlock.setBottomMargin(12);
        c.insertBlock(dateBlock, dated);
        c.insertText(date, dated);
    }

    QTextCharFormat body;
    body.setFont(PageFont(10.5));
    QTextBlockFormat bodyBlock;
    bodyBlock.setTopMargin(0);
    // Each line of the text its own paragraph; CR LF, CR and LF all end one.
    QString text = note.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    for (const QStringView line : QStringView(text).split(u'\n')) {
        c.insertBlock(bodyBlock, body);
        c.insertText(line.toString(), body);
    }
    return doc;
}

} // namespace tavrin
