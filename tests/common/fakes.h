#pragma once
// Stand-ins for the caption, the clock, the status line and the list's selection, for tests and
// benchmarks that run the session without a window.

#include "editing/caption.h"
#include "editing/clock.h"
#include "editing/statusline.h"
#include "notelist/listselection.h"

#include <QList>

namespace tavrin::test {

class FakeCaption : public Caption
{
public:
    QString caption;
    int sets = 0;
    void setCaption(const QString &text) override
    {
        caption = text;
        ++sets;
    }
};

class FakeClock : public Clock
{
public:
    QDateTime time { QDate(2024, 3, 5), QTime(10, 0, 0) };
    QDateTime now() const override { return time; }
};

class FakeStatusLine : public StatusLine
{
public:
    QList<Note> shown;
    QList<Error::Refusal> why; // each note's
    void say(Note note, const Error &error) override
    {
        shown << note;
        why << error.refusal;
    }
};

class FakeSelection : public ListSelection
{
public:
    int row = 0;
    int repaints = 0;
    int selectedRow() const override { return row; }
    void selectRow(int r) override { row = r; }
    void repaintNow() override { ++repaints; }
};

} // namespace tavrin::test
