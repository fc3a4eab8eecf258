#include "form2.h"

#include "layout/twips.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

namespace tavrin {

QString Form2::aboutText()
{
    // Line 25 ends in four spaces before its line break.
    return QStringLiteral("Tavrin\r\n"
                          "\r\n"
                          "    Tavrin主要功能：\r\n"
                          "    1、自动保存\r\n"
                          "    2、支持数字列表\r\n"
                          "\r\n"
                          "v0.5 2009.6.21\r\n"
                          "    放弃文本文件的保存方式\r\n"
                          "    增加版本显示\r\n"
                          "\r\n"
                          "v0.4 2008.12.12\r\n"
                          "    增加了对单引号的支持\r\n"
                          "\r\n"
                          "v0.3 2008.12.7\r\n"
                          "    增加数字列表功能\r\n"
                          "    自动处理数字列表填写\r\n"
                          "    标题只保存一行\r\n"
                          "    增加手动保存功能\r\n"
                          "    快捷键保存\r\n"
                          "\r\n"
                          "v0.2 2008.9.30\r\n"
                          "    通过数据库来管理文件。\r\n"
                          "    自动保存。\r\n"
                          "    可以前后浏览。\r\n"
                          "    界面处理若干。    \r\n"
                          "\r\n"
                          "v0.1 退出时，自动保存到程序所在位置。\r\n");
}

QString Form2::labelText()
{
    return QStringLiteral("更多个人效率工具请访问") + QString::fromUtf16(WebAddress);
}

Form2::Form2()
    : QWidget(nullptr,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("关于.."));
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window, not with this box.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(pixelsOf(4755), pixelsOf(2835));

    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("Text1"));
    text->setAccessibleName(QStringLiteral("关于"));
    text->verticalScrollBar()->setAccessibleName(QStringLiteral("垂直滚动条"));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // setPlainText makes one line break of each CR LF.
    text->setPlainText(aboutText());
    text->setGeometry(pixelsOf(120), pixelsOf(120), pixelsOf(4455), pixelsOf(2175));

    auto *label = new QLabel(labelText(), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The address is ours and longer than the design's room: the label keeps its right edge
    // and grows to the left, no further than the text box's left edge.
    const int right = pixelsOf(1680 + 2895);
    const int width = qBound(pixelsOf(2895), label->sizeHint().width(), right - pixelsOf(120));
    label->setGeometry(right - width, pixelsOf(2520), width, pixelsOf(255));

    setTabOrder(text, label);
    text->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                 screen->availableGeometry())
                 .topLeft());
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tavrin
