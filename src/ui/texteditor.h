#pragma once
// The editor widget Text1: a plain-text edit that speaks the editor interface of the core (CR LF
// line breaks, a caret counted in them) and reports Ctrl+S and Enter's key-up.

#include "textops/editor.h"

#include <QPlainTextEdit>

class QTextBlock;

namespace tavrin {

class TextEditor : public QPlainTextEdit, public Editor
{
    Q_OBJECT
public:
    explicit TextEditor(QWidget *parent = nullptr);

    QString text() const override;
    QString snapshot() const override;
    void setText(const QString &text) override;
    qsizetype length() const override;
    qsizetype caret() const override;
    void setCaret(qsizetype pos) override;
    void insertText(qsizetype pos, const QString &text) override;
    QString textRange(qsizetype from, qsizetype to) const override;
    qsizetype lineStartAbove(qsizetype pos, int linesUp) const override;

    // The families tried in turn for the editor's text: the Song face first, then free ones.
    static QFont editorFont();

signals:
    // A character key, before it reaches the text; Ctrl+S comes as 19 and puts nothing in.
    void keyPressed(int charCode);
    // A key let go, as its key code (Enter is 13).
    void keyReleased(int keyCode);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    // The block holding a caret position, a position between a CR and its LF counting to the
    // block the CR ends.
    QTextBlock blockAt(qsizetype pos) const;
    int documentPosition(qsizetype pos) const;
};

} // namespace tavrin
