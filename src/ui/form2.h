#pragma once
// Form2, the About box: the program's features and version history in a text box, and the web
// address to visit. A tool window of its own, without an owner; it is deleted when closed.

#include <QWidget>

namespace tavrin {

class Form2 : public QWidget
{
    Q_OBJECT
public:
    Form2();

    // The About text, every line ending in CR LF.
    static QString aboutText();
    static QString labelText();
    static constexpr auto WebAddress = u"https://tavrin.example.org";

protected:
    // Esc closes it, as it does a dialog: without a window manager nothing else would.
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace tavrin
