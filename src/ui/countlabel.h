#pragma once
// The status bar's 字数: the editor's count and, while there is a selection, the selection's.
// Brought up to date once an event-loop turn, after the changes of a key and before its paint
// (the paint is a posted event of lower priority). Its size is held fixed while the text keeps
// its shape (the number of digits), so a new count repaints the label alone instead of laying
// out the status bar again. It paints its text from laid-out pieces kept between paints (each
// digit, and the words around the numbers), so a key's new count costs no text layout.

#include <QHash>
#include <QLabel>
#include <QStaticText>

namespace tavrin {

class TextEditor;

class CountLabel : public QLabel
{
public:
    CountLabel(const TextEditor &editor, QWidget *parent);

    // The text for the editor's count and selection now.
    QString countText() const;
    // Shows countText() now; one is already asked for whenever the count or selection changes.
    void refresh();

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshSoon();
    const QStaticText &piece(QStringView text);

    const TextEditor &m_editor;
    bool m_pending = false;
    QString m_shape; // of the text the size was taken for: each digit the widest
    QChar m_widestDigit;
    QHash<QString, QStaticText> m_pieces;
};

} // namespace tavrin
