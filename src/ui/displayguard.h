#pragma once
// The start without a display. QApplication ends the process with Qt's fatal error (status 134)
// and several lines from Qt and the display libraries when it cannot reach one; the program
// says so in one line of its own and ends with status 1 instead. Meanwhile stderr goes to a
// scratch file, shown once QApplication is up, so a start that works loses none of it.

#include <QByteArray>
#include <QString>
#include <functional>

namespace tavrin {

class DisplayGuard
{
public:
    // Before QApplication; line gives what stderr gets without a display, from Qt's own fatal
    // message (which names the platform plugins it found). One at a time.
    explicit DisplayGuard(std::function<QByteArray(const QString &qtMessage)> line);
    // Also where passed() was not called: stderr back as it was.
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard &) = delete;
    DisplayGuard &operator=(const DisplayGuard &) = delete;

    // After QApplication: stderr back, with what was written to it meanwhile.
    void passed();
};

} // namespace tavrin
